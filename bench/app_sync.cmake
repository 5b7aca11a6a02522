norvo_benchmark(app_sync_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_sync_bench.cpp DEPS norvo_appsync)
