# Deployment benchmark: MirrorDirectory against xcopy (scripts/bench-deploy.sh).
add_executable(deploy_bench ${CMAKE_CURRENT_SOURCE_DIR}/deploy_bench.cpp)
target_link_libraries(deploy_bench PRIVATE orv_shell)
target_compile_options(deploy_bench PRIVATE ${ORV_WARNINGS})
target_link_options(deploy_bench PRIVATE -municode)
