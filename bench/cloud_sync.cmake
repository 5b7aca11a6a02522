norvo_benchmark(cloud_sync_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cloud_sync_bench.cpp DEPS norvo_sync)
if(TARGET norvo-server)
  # The edit-to-apply figure runs two devices against the real server.
  add_dependencies(cloud_sync_bench norvo-server)
  target_compile_definitions(cloud_sync_bench PRIVATE NORVO_SERVER_PROGRAM="$<TARGET_FILE:norvo-server>")
endif()
if(TARGET norvo-server)
  # A full catch-up from the real server beside a query of its database.
  norvo_benchmark(catch_up_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/catch_up_bench.cpp
    DEPS norvo_sync PkgConfig::SQLITE3)
  add_dependencies(catch_up_bench norvo-server)
  target_compile_definitions(catch_up_bench PRIVATE NORVO_SERVER_PROGRAM="$<TARGET_FILE:norvo-server>")
endif()
