norvo_benchmark(sync_ledger_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sync_ledger_bench.cpp DEPS norvo_sync)
