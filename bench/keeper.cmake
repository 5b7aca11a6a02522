norvo_benchmark(keeper_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/keeper_bench.cpp DEPS norvo_keeper)
add_dependencies(keeper_bench tovrel-keeper)
