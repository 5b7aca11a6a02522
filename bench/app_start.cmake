norvo_benchmark(app_start_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_start_bench.cpp
  DEPS norvo_norvocore norvo_corebridge norvo_bus norvo_hostkeeper norvo_keeper norvo_layout norvo_platform fmt::fmt-header-only)
add_dependencies(app_start_bench tovrel-keeper norvo)
