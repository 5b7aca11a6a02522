norvo_benchmark(running_shells_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/running_shells_bench.cpp DEPS norvo_session)
