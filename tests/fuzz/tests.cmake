# The component text reader's fuzz target. With g++ it runs its own bounded
# mutation driver as a test; with clang (when found) the same entry point is
# also built as a real libFuzzer target and run for a bounded time.
add_executable(dfm_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/dfm_fuzz.cpp)
target_link_libraries(dfm_fuzz PRIVATE lib_core test_support)
target_compile_options(dfm_fuzz PRIVATE ${STENDAR_WARNINGS})
add_test(NAME dfm_fuzz COMMAND dfm_fuzz --seconds 20 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/dfm)
set_tests_properties(dfm_fuzz PROPERTIES TIMEOUT 120)

find_program(STENDAR_CLANGXX NAMES clang++-14 clang++)
if(STENDAR_CLANGXX AND STENDAR_SANITIZE)
  add_test(NAME dfm_libfuzzer
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_libfuzzer.sh ${STENDAR_CLANGXX}
            ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} 15)
  set_tests_properties(dfm_libfuzzer PROPERTIES TIMEOUT 180)
endif()

# The app conversion road's fuzz target (component text -> document ->
# terminal text), with its own bounded driver.
add_executable(appfile_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/appfile_fuzz.cpp)
target_link_libraries(appfile_fuzz PRIVATE appfile test_support)
target_compile_options(appfile_fuzz PRIVATE ${STENDAR_WARNINGS})
add_test(NAME appfile_fuzz COMMAND appfile_fuzz --seconds 20 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/app)
set_tests_properties(appfile_fuzz PROPERTIES TIMEOUT 120)
