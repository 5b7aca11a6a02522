norvo_benchmark(desks_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/desks_bench.cpp DEPS norvo_desks)
