norvo_benchmark(notices_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/notices_bench.cpp DEPS norvo_extension)
