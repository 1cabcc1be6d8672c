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

# Stands in for the launcher in scratch installations: runs the launch sequence.
add_executable(launch_host WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/launch_host.cpp)
target_link_libraries(launch_host PRIVATE orv_shell)
target_compile_options(launch_host PRIVATE ${ORV_WARNINGS})
target_link_options(launch_host PRIVATE -municode)

orv_add_win_test(launch_sequence_win_test ${CMAKE_CURRENT_SOURCE_DIR}/launch_sequence_win_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/deploy_testing.cpp)
add_dependencies(launch_sequence_win_test launch_host sample_editor)
target_compile_definitions(launch_sequence_win_test PRIVATE
  LAUNCH_HOST_EXE=L"$<TARGET_FILE_NAME:launch_host>"
  SAMPLE_EDITOR_EXE=L"$<TARGET_FILE_NAME:sample_editor>")
