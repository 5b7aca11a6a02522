norvo_benchmark(sync_records_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sync_records_bench.cpp DEPS norvo_sync)
