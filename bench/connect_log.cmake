# The connection log sheet: opening a 10,000-line log and scrolling to its
# end, beside one 60 Hz frame. Its source lives with the Qt views.
norvo_benchmark(connect_log_bench SOURCES ${PROJECT_SOURCE_DIR}/app/connect/bench/connect_log_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/one_frame_bench.cpp
                DEPS norvo_app_connect)
