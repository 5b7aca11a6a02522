# A files pane's shown entries: 10,000 and 100,000 entries under each sort
# key, with the sort keys made anew and kept, beside half a 60 Hz frame.
norvo_benchmark(filebrowser_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/filebrowser_bench.cpp DEPS norvo_filebrowser)
