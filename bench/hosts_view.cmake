# The hosts page: one keystroke in its search field over a large book,
# beside one 60 Hz frame. Its source lives with the Qt views.
norvo_benchmark(hosts_view_bench SOURCES ${PROJECT_SOURCE_DIR}/app/hosts/bench/hosts_view_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/one_frame_bench.cpp
                DEPS norvo_app_hosts Qt6::Test)
