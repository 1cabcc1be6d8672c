# The Win32 shell, the launcher, the tools and the Win32 tests. Tests run
# under Wine through scripts/wine-exec.sh (ctest's cross-compiling emulator).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-exec.sh)

add_library(orv_shell STATIC ${ORV_SHELL_SOURCES})
# ntdll: the file-system layer asks NtQueryInformationFile what it knows of an entry in one call,
# and the cleanup asks NtQuerySystemInformation for the process list;
# version: the stager reads the settings in a launcher's version resource.
target_link_libraries(orv_shell PUBLIC orv_core ntdll version)
include(${CMAKE_SOURCE_DIR}/launcher/launcher.cmake)

add_subdirectory(tools)

enable_testing()
add_subdirectory(tests/win)
