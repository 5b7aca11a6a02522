# The terminal's row renderer beside QPainter's own drawText of the same screen.
norvo_benchmark(terminal_render_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/terminal_render_bench.cpp
                DEPS norvo_app_terminal)
