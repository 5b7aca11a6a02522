norvo_benchmark(connect_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/connect_bench.cpp DEPS norvo_connect)
