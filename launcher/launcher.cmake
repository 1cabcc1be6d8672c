# The launcher itself: a windowed program with its manifest, icon and splash
# picture. The second build lacks the picture, to show that the launch does
# not depend on it.
enable_language(RC)

# The version resource's numbers and the manifest's assembly version, from the
# project's one version (four parts: a missing tweak is 0).
set(ORV_VERSION_TWEAK 0)
if(NOT PROJECT_VERSION_TWEAK STREQUAL "")
  set(ORV_VERSION_TWEAK ${PROJECT_VERSION_TWEAK})
endif()
set(ORV_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${ORV_VERSION_TWEAK})
configure_file(${CMAKE_SOURCE_DIR}/res/version.h.in ${CMAKE_BINARY_DIR}/generated/res/version.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/res/launcher.manifest.in ${CMAKE_BINARY_DIR}/generated/res/launcher.manifest @ONLY)

# User and GDI for the splash window; GDI+ is loaded at run time.
target_link_libraries(orv_shell PUBLIC gdi32)

function(orv_add_launcher name)
  add_executable(${name} WIN32 ${CMAKE_SOURCE_DIR}/launcher/main_win.cpp ${CMAKE_SOURCE_DIR}/res/launcher.rc)
  target_link_libraries(${name} PRIVATE orv_shell)
  target_link_options(${name} PRIVATE -municode)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/res/launcher.rc APPEND PROPERTY OBJECT_DEPENDS
    ${CMAKE_BINARY_DIR}/generated/res/launcher.manifest ${CMAKE_BINARY_DIR}/generated/res/settings.h
    ${CMAKE_SOURCE_DIR}/res/version_info.rc
    ${CMAKE_SOURCE_DIR}/res/orv.ico ${CMAKE_SOURCE_DIR}/res/splash.bmp)
endfunction()

function(orv_keep_log_file name)
  if(ORV_LOG_FILE)
    target_compile_definitions(${name} PRIVATE ORV_LOG_FILE)
  endif()
endfunction()

orv_add_launcher(launcher)
orv_keep_log_file(launcher)
orv_add_launcher(launcher_nosplash)
orv_keep_log_file(launcher_nosplash)
target_compile_definitions(launcher_nosplash PRIVATE ORV_NO_SPLASH_PICTURE)
# Never keeps a log file: the launch-cost benchmark's yardstick for it.
orv_add_launcher(launcher_nologfile)
# The launcher with its steps' stamps written beside it at its end
# ("launcher_trace.exe.trace"): the launch-cost benchmark's trace of a start.
orv_add_launcher(launcher_trace)
orv_keep_log_file(launcher_trace)
target_sources(launcher_trace PRIVATE ${CMAKE_SOURCE_DIR}/launcher/step_trace_win.cpp)
target_compile_definitions(launcher_trace PRIVATE ORV_STEP_TRACE)
