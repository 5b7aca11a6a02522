norvo_benchmark(corebridge_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/corebridge_bench.cpp DEPS norvo_corebridge norvo_keeper)
add_dependencies(corebridge_bench tovrel-keeper)
