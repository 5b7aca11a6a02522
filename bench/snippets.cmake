# The snippet library: a save of a 1,000-snippet book beside a bare JSON
# dump and write, a Snippets menu rebuild and the Snippets page's sections
# for one keystroke of search over 5,000 snippets, beside one 60 Hz frame. Its
# source lives with the Qt views.
norvo_benchmark(snippets_bench SOURCES ${PROJECT_SOURCE_DIR}/app/snippets/bench/snippets_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/one_frame_bench.cpp
                DEPS norvo_app_snippets)
