# The hosts page's Running section rebuilt and repainted for 200 shells in 20
# groups with 10 desks, beside one 60 Hz frame. Its source lives with the Qt views.
norvo_benchmark(running_section_bench SOURCES ${PROJECT_SOURCE_DIR}/app/hosts/bench/running_section_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/one_frame_bench.cpp
                DEPS norvo_app_hosts)
