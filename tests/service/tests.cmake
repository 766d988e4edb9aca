# The program tests start the real Stendar4: build it with the tests.
if(TARGET tests_service AND TARGET Stendar4)
  add_dependencies(tests_service Stendar4)
endif()

# The installed service under a real systemd booted in a container; skipped
# (exit 77) where no container can boot. The second runs the first and
# SIGKILLs it half-way, as ctest ends a test past its time, and checks that
# nothing of it is left on the machine. One container at a time: nspawn puts
# both in the same cgroups.
if(TARGET Stendar4)
  set(container_test ${CMAKE_CURRENT_LIST_DIR}/systemd_container_test.sh)
  add_test(NAME systemd_container_test COMMAND bash ${container_test} $<TARGET_FILE:Stendar4>)
  add_test(NAME systemd_container_killed_test
    COMMAND bash ${container_test} --killed $<TARGET_FILE:Stendar4>)
  set_tests_properties(systemd_container_test systemd_container_killed_test PROPERTIES
    SKIP_RETURN_CODE 77 RESOURCE_LOCK systemd_container)
  set_tests_properties(systemd_container_test PROPERTIES TIMEOUT 400)
  set_tests_properties(systemd_container_killed_test PROPERTIES TIMEOUT 180)
endif()
