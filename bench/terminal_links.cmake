# The view controller's link lookup under the pointer, which runs on every
# pointer move.
norvo_benchmark(terminal_links_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/terminal_links_bench.cpp
                DEPS norvo_terminalkit)
