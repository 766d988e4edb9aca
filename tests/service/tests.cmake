# The program tests start the real Stendar4: build it with the tests.
if(TARGET tests_service AND TARGET Stendar4)
  add_dependencies(tests_service Stendar4)
endif()
