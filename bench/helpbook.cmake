norvo_benchmark(helpbook_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/helpbook_bench.cpp DEPS norvo_helpbook)
