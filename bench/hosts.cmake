norvo_benchmark(hosts_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hosts_bench.cpp DEPS norvo_hosts)
