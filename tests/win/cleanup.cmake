# Editor state channel and stale-process cleanup, with real leftover processes.
add_executable(cleanup_host ${CMAKE_CURRENT_SOURCE_DIR}/cleanup_host.cpp)
target_link_libraries(cleanup_host PRIVATE orv_shell)
target_compile_options(cleanup_host PRIVATE ${ORV_WARNINGS})
target_link_options(cleanup_host PRIVATE -municode)

orv_add_win_test(cleanup_win_test ${CMAKE_CURRENT_SOURCE_DIR}/cleanup_win_test.cpp)
add_dependencies(cleanup_win_test cleanup_host sample_editor)
target_compile_definitions(cleanup_win_test PRIVATE
  CLEANUP_HOST_EXE=L"$<TARGET_FILE_NAME:cleanup_host>"
  SAMPLE_EDITOR_EXE=L"$<TARGET_FILE_NAME:sample_editor>")
