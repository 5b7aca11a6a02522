norvo_benchmark(frames_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frames_bench.cpp DEPS norvo_termhost norvo_proto norvo_corebridge)
