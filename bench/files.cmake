norvo_benchmark(files_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/files_bench.cpp DEPS norvo_files)
