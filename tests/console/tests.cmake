# The console tests that install or run the real service need it built.
foreach(t client_actions_qtest console_service_qtest client_programs_qtest)
  if(TARGET ${t} AND TARGET Stendar4)
    add_dependencies(${t} Stendar4)
  endif()
endforeach()
