# Emulator throughput beside libvterm, which only this benchmark links.
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
norvo_benchmark(term_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/term_bench.cpp DEPS norvo_term PkgConfig::VTERM)
