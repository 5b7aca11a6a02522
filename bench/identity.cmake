norvo_benchmark(identity_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/identity_bench.cpp DEPS norvo_identity norvo_hosts)
