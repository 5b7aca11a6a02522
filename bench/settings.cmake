norvo_benchmark(settings_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/settings_bench.cpp DEPS norvo_settings)
