# The sample editor the launcher starts in tests and in the demo: ORVGame.exe.
add_executable(sample_editor WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/sample_editor.cpp)
set_target_properties(sample_editor PROPERTIES OUTPUT_NAME ${ORV_EDITOR_EXE_NAME})
target_include_directories(sample_editor PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(sample_editor PRIVATE orv_core)
target_link_options(sample_editor PRIVATE -municode)
