norvo_benchmark(session_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_bench.cpp DEPS norvo_session norvo_keeper)
add_dependencies(session_bench tovrel-keeper)
