# A divider move in a desk of 16 places and a desk's marks over 50 shells,
# beside one 60 Hz frame. Its source lives with the Qt views.
norvo_benchmark(pane_tree_bench SOURCES ${PROJECT_SOURCE_DIR}/app/panes/bench/pane_tree_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                DEPS norvo_app_panes)
