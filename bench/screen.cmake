# The design-time panel's painting, offscreen; links Qt, so its source is
# not a bench_*.cpp.
if(STENDAR_BUILD_CONSOLE)
  add_executable(bench_screen_paint ${CMAKE_CURRENT_SOURCE_DIR}/screen_paint.cpp)
  target_link_libraries(bench_screen_paint PRIVATE appfile_gui benchmark::benchmark)
endif()
