# The attention tracker: events through statusChanged, commandFinished and
# bell over 500 panes, each followed by its launcher recount, beside the same
# events with the count off, against one 60 Hz frame.
norvo_benchmark(attention_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/attention_bench.cpp DEPS norvo_attention)
