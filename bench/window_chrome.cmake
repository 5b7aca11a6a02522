# The window's chrome: a strip of 100 desks (tile look and marks per pill)
# and the Known Hosts list of 1,000 trusted keys over a book of 2,000 hosts,
# each beside one 60 Hz frame.
norvo_benchmark(window_chrome_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window_chrome_bench.cpp DEPS norvo_desks)
