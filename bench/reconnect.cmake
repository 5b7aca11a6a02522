norvo_benchmark(reconnect_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/reconnect_bench.cpp DEPS norvo_norvocore norvo_sshc)
add_dependencies(reconnect_bench tovrel-keeper host_keepers)
target_compile_definitions(reconnect_bench PRIVATE NORVO_HOST_KEEPERS="${NORVO_HOST_KEEPERS_DIR}")
