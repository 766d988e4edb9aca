# Extras of tests_lib: PE images with a version resource, built with the
# mingw binutils (32-bit PE32 and 64-bit PE32+), and a probe program that the
# process and single-instance tests start.

add_executable(routines_probe ${CMAKE_CURRENT_LIST_DIR}/routines_probe.cpp)
target_link_libraries(routines_probe PRIVATE lib_core)
target_compile_options(routines_probe PRIVATE ${STENDAR_WARNINGS})
add_dependencies(tests_lib routines_probe)
target_compile_definitions(tests_lib PRIVATE ROUTINES_PROBE="$<TARGET_FILE:routines_probe>")

set(_pe_src ${PROJECT_SOURCE_DIR}/tests/fixtures/pe)
set(_pe_out ${CMAKE_CURRENT_BINARY_DIR}/pe)
find_program(STENDAR_CPP cpp)
set(_pe_images)
foreach(_arch x86_64 i686)
  find_program(STENDAR_WINDRES_${_arch} ${_arch}-w64-mingw32-windres)
  find_program(STENDAR_AS_${_arch} ${_arch}-w64-mingw32-as)
  find_program(STENDAR_LD_${_arch} ${_arch}-w64-mingw32-ld)
  if(STENDAR_CPP AND STENDAR_WINDRES_${_arch} AND STENDAR_AS_${_arch} AND STENDAR_LD_${_arch})
    set(_exe ${_pe_out}/client_${_arch}.exe)
    add_custom_command(OUTPUT ${_exe}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_pe_out}
      COMMAND ${STENDAR_WINDRES_${_arch}} --preprocessor=${STENDAR_CPP} ${_pe_src}/version.rc
              -O coff -o ${_pe_out}/version_${_arch}.o
      COMMAND ${STENDAR_AS_${_arch}} ${_pe_src}/start.s -o ${_pe_out}/start_${_arch}.o
      COMMAND ${STENDAR_LD_${_arch}} -s -e start ${_pe_out}/start_${_arch}.o
              ${_pe_out}/version_${_arch}.o -o ${_exe}
      DEPENDS ${_pe_src}/version.rc ${_pe_src}/start.s
      VERBATIM)
    list(APPEND _pe_images ${_exe})
  endif()
endforeach()
if(_pe_images)
  add_custom_target(pe_fixtures DEPENDS ${_pe_images})
  add_dependencies(tests_lib pe_fixtures)
  target_compile_definitions(tests_lib PRIVATE STENDAR_PE_DIR="${_pe_out}")
endif()
