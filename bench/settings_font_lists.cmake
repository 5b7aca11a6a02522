norvo_benchmark(settings_font_lists_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_font_lists_bench.cpp
  DEPS norvo_app_settings)
