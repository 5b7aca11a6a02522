# The help page showing a 500-block document with a 20 x 10 table, beside one
# QTextBrowser showing cmark-gfm's HTML of it. Its source lives with the views.
norvo_benchmark(help_view_bench SOURCES ${PROJECT_SOURCE_DIR}/app/help/bench/help_view_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                DEPS norvo_app_help)
