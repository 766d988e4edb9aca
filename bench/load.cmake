# The load client for bench/load_run.sh (a plain program, not a Google Benchmark).
add_executable(stendar_load ${CMAKE_CURRENT_LIST_DIR}/load_client.cpp)
target_link_libraries(stendar_load PRIVATE Boost::headers Threads::Threads)
