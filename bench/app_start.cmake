# Drawn on an X server of its own, watched through X's damage extension and
# driven through its test extension.
pkg_check_modules(XSCREEN REQUIRED IMPORTED_TARGET x11 xdamage xtst)
norvo_benchmark(app_start_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_start_bench.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/screen_watch.cpp
  DEPS norvo_norvocore norvo_corebridge norvo_bus norvo_hostkeeper norvo_keeper norvo_layout norvo_platform
       fmt::fmt-header-only PkgConfig::XSCREEN)
add_dependencies(app_start_bench tovrel-keeper norvo)
# The floor beside them: a bare Qt Widgets program drawing the same prompt
# mark, to tell what any Qt program pays from what norvo adds.
add_executable(norvo_start_floor ${PROJECT_SOURCE_DIR}/app/testing/bench/start_floor.cpp
               ${PROJECT_SOURCE_DIR}/app/windows/start_times.cpp)
target_include_directories(norvo_start_floor PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(norvo_start_floor PRIVATE Qt6::Widgets fmt::fmt-header-only)
add_dependencies(app_start_bench norvo_start_floor)
target_compile_definitions(app_start_bench PRIVATE NORVO_START_FLOOR="$<TARGET_FILE:norvo_start_floor>")
