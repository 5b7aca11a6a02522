if(TARGET norvo-server)
  norvo_benchmark(server_sync_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/server_sync_bench.cpp
    DEPS norvo_server norvo_clouddb norvo_platform PkgConfig::SQLITE3)
  add_dependencies(server_sync_bench norvo-server)
  target_compile_definitions(server_sync_bench PRIVATE NORVO_SERVER_PROGRAM="$<TARGET_FILE:norvo-server>")
endif()
