# The files list: applying listings of 10,000 and 100,000 entries (unchanged
# and changed) and one type-to-select key at 100,000, each until painted
# offscreen, beside a QStandardItemModel reset of the same rows and one 60 Hz
# frame. Its source lives with the Qt views.
norvo_benchmark(files_table_bench SOURCES ${PROJECT_SOURCE_DIR}/app/files/bench/files_table_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/one_frame_bench.cpp
                DEPS norvo_app_files Qt6::Test)
