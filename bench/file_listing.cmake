norvo_benchmark(file_listing_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/file_listing_bench.cpp DEPS norvo_norvocore norvo_files)
