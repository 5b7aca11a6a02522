# One library per folder, its tests beside it in one GoogleTest binary.
#
#   norvo_library(<name> [QT] [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# QT marks a view library under app/: moc and rcc run on its files (*.qrc
# included) and its tests start from a QApplication (norvo_app_testing).
# builds `norvo_<name>` from the folder's *.cpp files (tests, fuzzers and
# mains excluded), and `<name>_test` from its *_test.cpp files. Test suites
# whose name contains "Integration" carry the ctest label `integration`;
# every other test is labelled `unit`. Test names start with the folder's
# top-level area and the binary ("engine.term_test.unit",
# "core.e2e_test.PagesHereIntegration.ThePageCommand…") so that `make asan`
# can pick areas with -R.
# *_fuzz.cpp files become libFuzzer targets when NORVO_FUZZ is on.

set(NORVO_TEST_TIMEOUT 180 CACHE STRING "seconds before ctest kills one test")
set(NORVO_UNIT_TIMEOUT 1200 CACHE STRING "seconds before ctest kills a binary's unit suites")

# A cold build pays mostly for parsing headers and generating the same inline
# code in file after file; two mechanisms cut that, and every target made by
# norvo_library or norvo_test_binary gets both.
#
# Unity builds: a target's files are compiled a batch at a time as one
# translation unit. Names with internal linkage (anonymous namespaces,
# statics) are then shared by the batch; a file that cannot live with its
# neighbours (or that includes headers defining macros, like X11's) is
# compiled alone, named in its folder's CMakeLists.txt:
#   norvo_compile_alone(x.cpp y_test.cpp)
option(NORVO_UNITY "compile each library's and test binary's files in batches" ON)
# One batch a target: each batch parses and instantiates the shared headers
# again, so two batches cost a target 10-30% more processor time than one, and
# CI's two cores gain nothing from more, smaller batches. A developer who
# rebuilds one file often may configure a smaller batch (e.g. 8).
set(NORVO_UNITY_BATCH 0 CACHE STRING "files per unity batch (0: the whole target)")

function(norvo_compile_alone)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Precompiled headers, one per kind of target (plain library, test, Qt view
# library, Qt view test), built once by a target of their own and reused by
# every target of that kind. They hold only headers nearly every file of the
# kind includes: a header that only some files need costs the others more than
# it saves. g++ uses a precompiled header only where the flags that shape it
# (-fPIC, the macros it was made with) match, and warns otherwise (an error in
# make test's build); clang refuses outright, so its builds go without.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  option(NORVO_PCH "precompile the headers shared by each kind of target" ON)
else()
  set(NORVO_PCH OFF)
endif()
set(norvo_pch_std <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <utility> <vector>)
set(norvo_pch_qt <QApplication> <QHBoxLayout> <QLabel> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>)
set(NORVO_PCH_HEADERS_lib ${norvo_pch_std} CACHE INTERNAL "")
set(NORVO_PCH_HEADERS_test ${norvo_pch_std} <gtest/gtest.h> CACHE INTERNAL "")
set(NORVO_PCH_HEADERS_qt ${norvo_pch_std} ${norvo_pch_qt} CACHE INTERNAL "")
# Not QTest: its macros hold each test binary's own folder.
set(NORVO_PCH_HEADERS_qt_test ${norvo_pch_std} ${norvo_pch_qt} <gtest/gtest.h> CACHE INTERNAL "")
# What the owner of each kind's header links: only the libraries whose flags
# every target of the kind shares.
set(NORVO_PCH_LINKS_lib "" CACHE INTERNAL "")
set(NORVO_PCH_LINKS_test GTest::gtest CACHE INTERNAL "")
set(NORVO_PCH_LINKS_qt Qt6::Widgets CACHE INTERNAL "")
set(NORVO_PCH_LINKS_qt_test Qt6::Widgets GTest::gtest CACHE INTERNAL "")

# norvo_build_cost(<target> <kind>): a kind is lib, test, qt or qt_test; an
# empty kind gets no precompiled header.
function(norvo_build_cost target kind)
  if(NORVO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NORVO_UNITY_BATCH})
  endif()
  if(NOT NORVO_PCH OR NOT kind)
    return()
  endif()
  # Some libraries' flags bring -pthread and its macro, others' do not; a
  # header precompiled with either would not serve the other.
  target_compile_options(${target} PRIVATE -pthread)
  set(owner norvo_pch_${kind})
  if(NOT TARGET ${owner})
    set(stub ${PROJECT_BINARY_DIR}/norvo_pch_stub.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "")
    endif()
    add_library(${owner} OBJECT ${stub})
    target_link_libraries(${owner} PRIVATE ${NORVO_PCH_LINKS_${kind}})
    target_compile_options(${owner} PRIVATE -pthread)
    if(kind MATCHES "test")
      norvo_test_options(${owner})
    endif()
    target_precompile_headers(${owner} PRIVATE ${NORVO_PCH_HEADERS_${kind}})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# The tests' own files are compiled far more often than they run, and their
# work is mostly waiting on the libraries they test, which keep the
# optimisation they ship with: unoptimised, a test batch compiles in about a
# fifth less time than at -O1.
function(norvo_test_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O0>)
endfunction()

# moc runs only for test binaries whose files declare meta-objects: for the
# others its scan and the compilation of its empty output cost a cold build
# some ten seconds a binary. The files are read when the build is configured,
# so a test file that gains its first Q_OBJECT needs `cmake .` once.
function(norvo_automoc_where_needed target)
  foreach(file IN LISTS ARGN)
    if(EXISTS ${file} AND NOT IS_DIRECTORY ${file})
      file(STRINGS ${file} declares REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
      if(declares)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# A Qt view file whose header declares meta-objects ends with
# `#include "moc_<name>.cpp"`: moc's output is then compiled in the file's own
# batch, where the classes' headers are already parsed, instead of in a
# separate file per target that parses them all again (some eight seconds a
# target). Without the include the build still works, at that cost; the
# configure step names such files.
function(norvo_moc_in_batches)
  foreach(header IN LISTS ARGN)
    file(STRINGS ${header} declares REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
    if(NOT declares)
      continue()
    endif()
    get_filename_component(stem ${header} NAME_WE)
    string(REGEX REPLACE "\\.h$" ".cpp" source ${header})
    set(included "")
    if(EXISTS ${source})
      file(STRINGS ${source} included REGEX "#include \"moc_${stem}\\.cpp\"" LIMIT_COUNT 1)
    endif()
    if(NOT included)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${header})
      message(WARNING "${rel} declares meta-objects: end ${stem}.cpp with #include \"moc_${stem}.cpp\"")
    endif()
  endforeach()
endfunction()

function(norvo_library name)
  cmake_parse_arguments(ARG "QT" "" "DEPS;TEST_DEPS;SOURCES" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources ${ARG_SOURCES})
  if(ARG_QT)
    file(GLOB qrc_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    list(APPEND lib_sources ${qrc_sources})
  endif()
  set(test_sources "")
  set(fuzz_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${src})
    elseif(NOT src MATCHES "(^|/)main\\.cpp$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  set(target norvo_${name})
  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    if(ARG_QT)
      set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
      file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
      norvo_moc_in_batches(${headers})
    endif()
    if(ARG_QT AND (ARG_DEPS MATCHES "Qt6::Widgets|norvo_app_"))
      norvo_build_cost(${target} qt)
    elseif(ARG_QT)
      # The views' header holds QtWidgets, which this library does without.
      norvo_build_cost(${target} "")
    else()
      norvo_build_cost(${target} lib)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  if(test_sources AND NOT NORVO_KEEPER_ONLY)
    if(ARG_QT)
      norvo_test_binary(${name}_test ${target} SOURCES ${test_sources} DEPS ${ARG_TEST_DEPS}
        MAIN norvo_app_testing)
      set(test_headers ${test_sources})
      list(TRANSFORM test_headers REPLACE "\\.cpp$" ".h")
      norvo_automoc_where_needed(${name}_test ${test_sources} ${test_headers})
    else()
      norvo_test_binary(${name}_test ${target} SOURCES ${test_sources} DEPS ${ARG_TEST_DEPS})
    endif()
  endif()

  if(NORVO_FUZZ)
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(fuzz_name ${src} NAME_WE)
      add_executable(${fuzz_name} ${src})
      target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_libraries(${fuzz_name} PRIVATE ${target})
    endforeach()
  endif()
endfunction()

# A GoogleTest binary registered with ctest in three parts. Its unit suites
# run as one test, all in one process: started once for each of its ~3,000
# cases, the binaries spent most of the suite's processor time starting (on
# two cores, about as long as the cases themselves). Screenshot suites and
# integration suites stay one ctest test a case, so that `make screenshots`
# picks them by name and the slow cases run side by side.
function(norvo_test_binary test_target lib_target)
  cmake_parse_arguments(ARG "" "MAIN" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  add_executable(${test_target} ${ARG_SOURCES})
  norvo_test_options(${test_target})
  if(ARG_MAIN STREQUAL "norvo_app_testing")
    norvo_build_cost(${test_target} qt_test)
  else()
    norvo_build_cost(${test_target} test)
  endif()
  target_link_libraries(${test_target} PRIVATE ${lib_target} ${ARG_DEPS} GTest::gmock ${ARG_MAIN})
  target_compile_definitions(${test_target} PRIVATE
    NORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NORVO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    NORVO_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" area ${rel})
  # COST puts the binaries, the longest tests of a cold run, at its start.
  add_test(NAME ${area}.${test_target}.unit COMMAND ${test_target} "--gtest_filter=-*Integration*:*Screenshot*")
  set_tests_properties(${area}.${test_target}.unit PROPERTIES LABELS unit TIMEOUT ${NORVO_UNIT_TIMEOUT} COST 1000)
  gtest_discover_tests(${test_target}
    TEST_FILTER "*Screenshot*-*Integration*"
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${area}.${test_target}."
    PROPERTIES LABELS unit TIMEOUT ${NORVO_TEST_TIMEOUT})
  gtest_discover_tests(${test_target}
    TEST_FILTER "*Integration*"
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${area}.${test_target}."
    PROPERTIES LABELS integration TIMEOUT ${NORVO_TEST_TIMEOUT})
endfunction()
