# The Win32 shell, the launcher, the tools and the Win32 tests. Tests run
# under Wine through scripts/wine-exec.sh (ctest's cross-compiling emulator).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-exec.sh)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

add_library(orv_shell STATIC ${ORV_SHELL_SOURCES})
target_link_libraries(orv_shell PUBLIC orv_core)
target_compile_options(orv_shell PRIVATE ${ORV_WARNINGS})
include(${CMAKE_SOURCE_DIR}/launcher/launcher.cmake)

add_subdirectory(tools)

# GoogleTest from Debian's sources, built for the Windows target.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

enable_testing()
add_subdirectory(tests/win)
