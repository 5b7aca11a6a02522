norvo_benchmark(local_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/local_bench.cpp DEPS norvo_norvocore norvo_corebridge norvo_keeper)
add_dependencies(local_bench tovrel-keeper)
