norvo_benchmark(thumbnails_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/thumbnails_bench.cpp
  DEPS norvo_norvocore norvo_files norvo_app_files)
