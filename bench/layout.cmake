norvo_benchmark(layout_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/layout_bench.cpp DEPS norvo_layout)
