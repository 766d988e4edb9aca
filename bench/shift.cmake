# The morning rush client for bench/shift_start (a plain program).
add_executable(stendar_shift ${CMAKE_CURRENT_LIST_DIR}/shift_client.cpp)
target_link_libraries(stendar_shift PRIVATE service_core appfile lib_core platform Threads::Threads)
