# The program tests start the real Stendar4: build it with the tests.
if(TARGET tests_service AND TARGET Stendar4)
  add_dependencies(tests_service Stendar4)
endif()

# The installed service under a real systemd booted in a container; skipped
# (exit 77) where no container can boot. The second ends the first with
# SIGKILL, SIGTERM and SIGINT at several points, and runs two at once, and
# checks that nothing of them is left on the machine. One at a time: each
# boots containers, heavy on a loaded machine.
if(TARGET Stendar4)
  add_test(NAME systemd_container_test
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/systemd_container_test.sh $<TARGET_FILE:Stendar4>)
  add_test(NAME systemd_container_killed_test
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/systemd_container_killed_test.sh $<TARGET_FILE:Stendar4>)
  set_tests_properties(systemd_container_test systemd_container_killed_test PROPERTIES
    SKIP_RETURN_CODE 77 RESOURCE_LOCK systemd_container)
  set_tests_properties(systemd_container_test PROPERTIES TIMEOUT 400)
  set_tests_properties(systemd_container_killed_test PROPERTIES TIMEOUT 400)
endif()
