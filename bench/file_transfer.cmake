norvo_benchmark(file_transfer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/file_transfer_bench.cpp DEPS norvo_norvocore)
