# The console tests that install or run the real service need it built.
foreach(t client_actions_qtest console_service_qtest client_programs_qtest)
  if(TARGET ${t} AND TARGET Stendar4)
    add_dependencies(${t} Stendar4)
  endif()
endforeach()

# The client-program tests upload the PE images the lib tests build.
if(TARGET client_programs_qtest)
  target_compile_definitions(client_programs_qtest PRIVATE
    STENDAR_PE_DIR="${CMAKE_CURRENT_BINARY_DIR}/pe")
  function(_console_pe_dependency)
    if(TARGET pe_fixtures)
      add_dependencies(client_programs_qtest pe_fixtures)
    endif()
  endfunction()
  cmake_language(DEFER CALL _console_pe_dependency)
endif()
