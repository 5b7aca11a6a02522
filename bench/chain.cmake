norvo_benchmark(chain_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/chain_bench.cpp DEPS norvo_sshc)
