# The console's benchmarks run the real window (offscreen), so they link
# console_core; their sources are not bench_*.cpp for that reason.
if(STENDAR_BUILD_CONSOLE)
  add_executable(bench_console_refresh ${CMAKE_CURRENT_SOURCE_DIR}/console_refresh.cpp)
  target_link_libraries(bench_console_refresh PRIVATE console_core benchmark::benchmark)
  add_executable(bench_console_log ${CMAKE_CURRENT_SOURCE_DIR}/console_log.cpp)
  target_link_libraries(bench_console_log PRIVATE console_core benchmark::benchmark)
endif()

# Service control and row actions at scale, against the fake systemctl of the tests.
if(STENDAR_BUILD_CONSOLE)
  add_executable(bench_console_service ${CMAKE_CURRENT_SOURCE_DIR}/console_service.cpp)
  target_link_libraries(bench_console_service PRIVATE console_core benchmark::benchmark)
  target_compile_definitions(bench_console_service PRIVATE
    STENDAR_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
endif()

# The pipe server's round trips and the about box's download.
if(STENDAR_BUILD_CONSOLE)
  add_executable(bench_console_pipes_download ${CMAKE_CURRENT_SOURCE_DIR}/console_pipes_download.cpp)
  target_link_libraries(bench_console_pipes_download PRIVATE console_core benchmark::benchmark)
  target_compile_definitions(bench_console_pipes_download PRIVATE
    STENDAR_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
endif()
