# The text viewer's renderings: 8 MiB of shell, JSON and syslog text built
# (decode, tokens, colours, line starts) beside a bare UTF-8 to UTF-16 decode
# of the same bytes and GNU wc -l on the file; and a 64 KiB piece appended to
# an 8 MiB text.
norvo_benchmark(textviewer_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/textviewer_bench.cpp DEPS norvo_textviewer)
