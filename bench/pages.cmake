norvo_benchmark(pages_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/pages_bench.cpp DEPS norvo_bus norvo_sshc norvo_keeperssh norvo_pages)
add_dependencies(pages_bench tovrel-keeper)
