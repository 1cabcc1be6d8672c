# Deployment benchmark: the launcher, its deployment, the previous one and
# xcopy + rmdir on the same trees (scripts/bench-deploy.sh, scripts/perf.sh).
add_executable(deploy_bench ${CMAKE_CURRENT_SOURCE_DIR}/deploy_bench.cpp)
# The plain mirroring and the tree removal come from the tests' tree helpers.
# psapi: the launcher's peak working set.
target_link_libraries(deploy_bench PRIVATE orv_shell orv_tree_testing orv_dbwin psapi)
target_link_options(deploy_bench PRIVATE -municode)
add_dependencies(deploy_bench launcher sample_editor stage_update)
