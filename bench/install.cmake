norvo_benchmark(install_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/install_bench.cpp DEPS norvo_install)
add_dependencies(install_bench tovrel-keeper host_keepers)
target_compile_definitions(install_bench PRIVATE
  NORVO_KEEPER_PROGRAM="$<TARGET_FILE:tovrel-keeper>" NORVO_HOST_KEEPERS="${NORVO_HOST_KEEPERS_DIR}")
