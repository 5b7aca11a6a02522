if(TARGET norvo-server)
  norvo_benchmark(push_relay_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/push_relay_bench.cpp
    DEPS norvo_server norvo_push_component norvo_platform)
  add_dependencies(push_relay_bench norvo-server)
  target_compile_definitions(push_relay_bench PRIVATE NORVO_SERVER_PROGRAM="$<TARGET_FILE:norvo-server>")
endif()
