# The files pane's icon grid beside QListView in icon mode over the same
# 100,000 items, and one 60 Hz frame. Its source lives with the Qt views.
norvo_benchmark(files_grid_bench SOURCES ${PROJECT_SOURCE_DIR}/app/files/bench/files_grid_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/one_frame_bench.cpp
                DEPS norvo_app_files)
