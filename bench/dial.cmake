norvo_benchmark(dial_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dial_bench.cpp DEPS norvo_sshc)
