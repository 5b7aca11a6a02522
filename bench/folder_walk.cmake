norvo_benchmark(folder_walk_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/folder_walk_bench.cpp
  DEPS norvo_files norvo_sshc GTest::gtest)
