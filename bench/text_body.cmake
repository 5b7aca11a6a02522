# The text viewer's body on the main thread, for an 8 MiB log of some
# 200,000 spans: full swap, 64 KiB append, recolour paint, the line starts
# after a keystroke and a ruler draw, each beside one 60 Hz frame. Its source
# lives with the Qt views.
norvo_benchmark(text_body_bench SOURCES ${PROJECT_SOURCE_DIR}/app/textviewer/bench/text_body_bench.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/widgets_bench_main.cpp
                        ${PROJECT_SOURCE_DIR}/app/testing/bench/one_frame_bench.cpp
                DEPS norvo_app_textviewer)
