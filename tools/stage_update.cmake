# The stager: publishes a folder as an installation's staged update in one step.
add_executable(stage_update ${CMAKE_CURRENT_SOURCE_DIR}/stage_update.cpp ${CMAKE_CURRENT_SOURCE_DIR}/stage_update.rc)
target_link_libraries(stage_update PRIVATE orv_shell)
target_link_options(stage_update PRIVATE -municode)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/stage_update.rc APPEND PROPERTY OBJECT_DEPENDS
  ${CMAKE_BINARY_DIR}/generated/res/settings.h ${CMAKE_SOURCE_DIR}/res/version_info.rc)
