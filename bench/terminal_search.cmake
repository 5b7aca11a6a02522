# Find over a terminal's history beside grep over the same text.
norvo_benchmark(terminal_search_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/terminal_search_bench.cpp
                DEPS norvo_terminalkit norvo_termhost)
