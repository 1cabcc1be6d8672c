# The whole launcher under Wine: launch cost, a planted DLL, twenty launchers
# at once, long command lines, and faults during a deployment.
add_library(orv_install_fixture STATIC ${CMAKE_CURRENT_SOURCE_DIR}/install_fixture.cpp)
target_link_libraries(orv_install_fixture PUBLIC orv_win_testing)
target_compile_options(orv_install_fixture PRIVATE ${ORV_WARNINGS})
target_compile_definitions(orv_install_fixture PUBLIC
  LAUNCHER_EXE=L"$<PATH:RELATIVE_PATH,$<TARGET_FILE:launcher>,${CMAKE_BINARY_DIR}>"
  LAUNCHER_NOSPLASH_EXE=L"$<PATH:RELATIVE_PATH,$<TARGET_FILE:launcher_nosplash>,${CMAKE_BINARY_DIR}>"
  SAMPLE_EDITOR_EXE=L"$<PATH:RELATIVE_PATH,$<TARGET_FILE:sample_editor>,${CMAKE_BINARY_DIR}>"
  MINIMAL_STARTER_EXE=L"$<PATH:RELATIVE_PATH,$<TARGET_FILE:minimal_starter>,${CMAKE_BINARY_DIR}>"
  WINDOWED_STARTER_EXE=L"$<PATH:RELATIVE_PATH,$<TARGET_FILE:windowed_starter>,${CMAKE_BINARY_DIR}>"
  PLANT_PROBE_EXE=L"$<PATH:RELATIVE_PATH,$<TARGET_FILE:plant_probe>,${CMAKE_BINARY_DIR}>"
  PLANTED_GDIPLUS_DLL=L"$<PATH:RELATIVE_PATH,$<TARGET_FILE:planted_gdiplus>,${CMAKE_BINARY_DIR}>"
  EDITOR_NAME=L"${ORV_EDITOR_EXE_NAME}"
  SERVER_HOST=L"${ORV_SERVER_HOST}")
add_dependencies(orv_install_fixture launcher launcher_nosplash sample_editor minimal_starter windowed_starter
  plant_probe planted_gdiplus)

foreach(starter minimal_starter windowed_starter)
  add_executable(${starter} WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/minimal_starter.cpp)
  target_include_directories(${starter} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${starter} PRIVATE EDITOR_NAME=L"${ORV_EDITOR_EXE_NAME}")
  target_compile_options(${starter} PRIVATE ${ORV_WARNINGS})
  target_link_options(${starter} PRIVATE -municode)
endforeach()
target_compile_definitions(windowed_starter PRIVATE ORV_WINDOWED)
target_link_libraries(windowed_starter PRIVATE gdi32)

# Kept in a folder of its own: beside the tests it would be planted on them.
add_library(planted_gdiplus SHARED ${CMAKE_CURRENT_SOURCE_DIR}/planted_gdiplus.cpp)
set_target_properties(planted_gdiplus PROPERTIES OUTPUT_NAME gdiplus PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/planted)
target_include_directories(planted_gdiplus PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(planted_gdiplus PRIVATE ${ORV_WARNINGS})
target_link_options(planted_gdiplus PRIVATE -static)

add_executable(plant_probe WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/plant_probe.cpp)
target_include_directories(plant_probe PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(plant_probe PRIVATE ${ORV_WARNINGS})
target_link_options(plant_probe PRIVATE -municode)

# Prints figures; run by scripts/perf.sh, not by ctest.
add_executable(launch_cost_bench ${CMAKE_CURRENT_SOURCE_DIR}/launch_cost_bench.cpp)
target_link_libraries(launch_cost_bench PRIVATE orv_install_fixture orv_dbwin)
target_compile_options(launch_cost_bench PRIVATE ${ORV_WARNINGS})
target_link_options(launch_cost_bench PRIVATE -municode)

orv_add_win_test(hardening_win_test ${CMAKE_CURRENT_SOURCE_DIR}/hardening_win_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/deploy_testing.cpp)
target_link_libraries(hardening_win_test PRIVATE orv_install_fixture)

orv_add_win_test(deployment_faults_win_test ${CMAKE_CURRENT_SOURCE_DIR}/deployment_faults_win_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/deploy_testing.cpp)
target_link_libraries(deployment_faults_win_test PRIVATE orv_install_fixture)

orv_add_win_test(untrusted_input_win_test ${CMAKE_CURRENT_SOURCE_DIR}/untrusted_input_win_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/deploy_testing.cpp)
target_link_libraries(untrusted_input_win_test PRIVATE orv_install_fixture)
