if(TARGET norvo-server)
  norvo_benchmark(server_flood_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/server_flood_bench.cpp
    DEPS norvo_server norvo_clouddb norvo_platform)
  add_dependencies(server_flood_bench norvo-server)
  target_compile_definitions(server_flood_bench PRIVATE NORVO_SERVER_PROGRAM="$<TARGET_FILE:norvo-server>")
endif()
