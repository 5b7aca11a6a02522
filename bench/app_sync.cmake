norvo_benchmark(app_sync_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_sync_bench.cpp DEPS norvo_appsync norvo_server)
add_dependencies(app_sync_bench norvo-server)
target_compile_definitions(app_sync_bench PRIVATE NORVO_SERVER_PROGRAM="$<TARGET_FILE:norvo-server>")
