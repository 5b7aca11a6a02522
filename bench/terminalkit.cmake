# The app's terminal model beside libvterm, which term.cmake finds.
if(NOT TARGET PkgConfig::VTERM)
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
endif()
norvo_benchmark(terminalkit_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/terminalkit_bench.cpp
                DEPS norvo_terminalkit norvo_termhost PkgConfig::VTERM)
