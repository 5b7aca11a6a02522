norvo_benchmark(sshconfig_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sshconfig_bench.cpp DEPS norvo_sshc)
