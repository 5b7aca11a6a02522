norvo_benchmark(paneinfo_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/paneinfo_bench.cpp DEPS norvo_paneinfo)
