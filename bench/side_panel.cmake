# The side panel's history segment: one draw over 10,000 records, 5,000 of
# them the pane's, beside one 60 Hz frame. Its source lives with the views.
norvo_benchmark(side_panel_bench SOURCES ${PROJECT_SOURCE_DIR}/app/panel/bench/side_panel_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/one_frame_bench.cpp
                DEPS norvo_app_panel)
