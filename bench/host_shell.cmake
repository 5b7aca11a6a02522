norvo_benchmark(host_shell_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host_shell_bench.cpp DEPS norvo_norvocore norvo_corebridge norvo_sshc norvo_keeper)
add_dependencies(host_shell_bench tovrel-keeper host_keepers)
target_compile_definitions(host_shell_bench PRIVATE NORVO_HOST_KEEPERS="${NORVO_HOST_KEEPERS_DIR}")
