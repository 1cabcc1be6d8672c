# Splash window tests: the real picture in the test's own process.
add_executable(splash_win_test ${CMAKE_CURRENT_SOURCE_DIR}/splash_win_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/splash_picture.rc)
target_link_libraries(splash_win_test PRIVATE orv_win_testing gtest_main)
target_compile_options(splash_win_test PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ORV_WARNINGS}>)
add_test(NAME splash_win_test COMMAND splash_win_test)
target_link_libraries(splash_win_test PRIVATE gdi32)
