# The terminal's row renderer beside QPainter's own drawText of the same screen.
# Its source lives with the Qt views: only app/ includes Qt headers.
norvo_benchmark(terminal_render_bench SOURCES ${PROJECT_SOURCE_DIR}/app/terminal/bench/terminal_render_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/terminal/bench/qt_bench_main.cpp
                DEPS norvo_app_terminal)
