# The terminal view's drawing pass and controller beside QPainter's own
# drawText of the same rows. Its source lives with the Qt views.
norvo_benchmark(terminal_view_bench SOURCES ${PROJECT_SOURCE_DIR}/app/terminal/bench/terminal_view_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/terminal/bench/qt_bench_main.cpp
                DEPS norvo_app_terminal)
