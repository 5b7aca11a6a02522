norvo_benchmark(cloud_sync_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cloud_sync_bench.cpp DEPS norvo_sync)
