# Benchmark of the splash picture's transparency pass (prints figures; not a test).
add_executable(splash_bench ${CMAKE_CURRENT_SOURCE_DIR}/splash_bench.cpp)
target_link_libraries(splash_bench PRIVATE orv_shell gdi32)
target_link_options(splash_bench PRIVATE -municode)
