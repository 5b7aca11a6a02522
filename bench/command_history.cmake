# The command history at its limit of 10,000 records: a record with its
# prune, a save, a load, against one 60 Hz frame.
norvo_benchmark(command_history_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/command_history_bench.cpp DEPS norvo_attention)
