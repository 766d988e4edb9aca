# The load client for bench/load_run.sh (a plain program, not a Google Benchmark).
add_executable(stendar_load ${CMAKE_CURRENT_LIST_DIR}/load_client.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/HttpClient.cpp)
target_include_directories(stendar_load PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(stendar_load PRIVATE Boost::headers Threads::Threads)
