# The console's refresh benchmark runs the real window (offscreen), so it
# links console_core; its source is not a bench_*.cpp for that reason.
if(STENDAR_BUILD_CONSOLE)
  add_executable(bench_console_refresh ${CMAKE_CURRENT_SOURCE_DIR}/console_refresh.cpp)
  target_link_libraries(bench_console_refresh PRIVATE console_core benchmark::benchmark)
endif()
