# A cloud group's status line and Refresh button, twenty groups over a GNOME
# Keyring, beside one 60 Hz frame. Its source lives with the Qt views.
norvo_benchmark(cloud_status_bench SOURCES ${PROJECT_SOURCE_DIR}/app/hosts/bench/cloud_status_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/one_frame_bench.cpp
                DEPS norvo_app_hosts)
