# Sample editor, process starter, deployment and launch sequence tests.
orv_add_win_test(sample_editor_win_test ${CMAKE_CURRENT_SOURCE_DIR}/sample_editor_win_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/deploy_testing.cpp)
add_dependencies(sample_editor_win_test sample_editor)
target_compile_definitions(sample_editor_win_test PRIVATE
  SAMPLE_EDITOR_EXE=L"$<TARGET_FILE_NAME:sample_editor>")

orv_add_win_test(process_starter_win_test ${CMAKE_CURRENT_SOURCE_DIR}/process_starter_win_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/deploy_testing.cpp)
add_dependencies(process_starter_win_test sample_editor)
target_compile_definitions(process_starter_win_test PRIVATE
  SAMPLE_EDITOR_EXE=L"$<TARGET_FILE_NAME:sample_editor>")

orv_add_win_test(deploy_win_test ${CMAKE_CURRENT_SOURCE_DIR}/deploy_win_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/deploy_testing.cpp)
