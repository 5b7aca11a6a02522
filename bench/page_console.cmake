# A page logging 10,000 console lines a second for 5 s, with the console
# channel on beside off, under its own Xvfb. Its source lives with the views.
norvo_benchmark(page_console_bench SOURCES ${PROJECT_SOURCE_DIR}/app/pages/bench/page_console_bench.cpp
                DEPS norvo_app_page_engine Qt6::Test)
