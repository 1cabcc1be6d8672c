# End-to-end tests: the real launcher.exe in temporary installations, watched
# through the debug-output monitor and answered as a user would.
orv_add_win_test(e2e_win_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e_win_test.cpp)
add_dependencies(e2e_win_test launcher launcher_nosplash sample_editor dbmon)
target_link_libraries(e2e_win_test PRIVATE orv_install_fixture)
target_compile_definitions(e2e_win_test PRIVATE DBMON_EXE=L"$<TARGET_FILE_NAME:dbmon>")
