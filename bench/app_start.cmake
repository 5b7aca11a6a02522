# Drawn on an X server of its own, watched through X's damage extension and
# driven through its test extension.
pkg_check_modules(XSCREEN REQUIRED IMPORTED_TARGET x11 xdamage xtst)
norvo_benchmark(app_start_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/app_start_bench.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/screen_watch.cpp
  DEPS norvo_norvocore norvo_corebridge norvo_bus norvo_hostkeeper norvo_keeper norvo_layout norvo_platform
       fmt::fmt-header-only PkgConfig::XSCREEN)
add_dependencies(app_start_bench tovrel-keeper norvo)
