norvo_benchmark(console_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/console_bench.cpp DEPS norvo_base)
add_dependencies(console_bench tovrel-keeper)
target_compile_definitions(console_bench PRIVATE TOVREL_KEEPER_PROGRAM="$<TARGET_FILE:tovrel-keeper>")
