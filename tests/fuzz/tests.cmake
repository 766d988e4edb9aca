# The fuzz targets. Each runs its own bounded mutation driver as a test; in a
# build with STENDAR_LIBFUZZER (clang, tests/fuzz/run_libfuzzer.sh) the same
# entry points are libFuzzer targets instead. Seeds: the fixtures and the
# inputs kept in corpus/<name>.
function(stendar_fuzz name seeds)
  add_executable(${name}_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}_fuzz.cpp)
  target_link_libraries(${name}_fuzz PRIVATE ${ARGN} test_support)
  target_compile_options(${name}_fuzz PRIVATE ${STENDAR_WARNINGS})
  if(STENDAR_LIBFUZZER)
    target_compile_definitions(${name}_fuzz PRIVATE STENDAR_LIBFUZZER)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  add_test(NAME ${name}_fuzz COMMAND ${name}_fuzz ${seeds})
  set_tests_properties(${name}_fuzz PROPERTIES TIMEOUT 120)
endfunction()

set(_fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
set(_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
# The component text reader.
stendar_fuzz(dfm "--seconds;20;${_fixtures}/dfm" lib_core)
# The app conversion road (component text -> document -> terminal text).
stendar_fuzz(appfile "--seconds;20;${_fixtures}/app" appfile)
# The expression compiler and evaluator.
stendar_fuzz(expr "--seconds;10;${_fuzz_dir}/expr" lib_core)
# The terminal text reader (read, write, read again).
stendar_fuzz(terminal "--seconds;10;${_fuzz_dir}/terminal" appfile)
# The request reader (a body decoded as the service does, then the JSON reader).
stendar_fuzz(request "--seconds;10;${_fuzz_dir}/request" service_core)

# One short libFuzzer run of the component text reader when clang is there.
find_program(STENDAR_CLANGXX NAMES clang++-14 clang++)
if(STENDAR_CLANGXX AND STENDAR_SANITIZE AND NOT STENDAR_LIBFUZZER)
  add_test(NAME dfm_libfuzzer
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_libfuzzer.sh ${STENDAR_CLANGXX}
            ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} 15 dfm)
  set_tests_properties(dfm_libfuzzer PROPERTIES TIMEOUT 300)
endif()
