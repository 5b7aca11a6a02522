norvo_benchmark(file_copy_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/file_copy_bench.cpp DEPS norvo_files)
