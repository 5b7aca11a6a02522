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
# top-level area and the binary ("engine.term_test.Parser.Utf8") so that
# `make asan` can pick areas with -R.
# *_fuzz.cpp files become libFuzzer targets when NORVO_FUZZ is on.

set(NORVO_TEST_TIMEOUT 180 CACHE STRING "seconds before ctest kills one test")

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
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  if(test_sources)
    if(ARG_QT)
      norvo_test_binary(${name}_test ${target} SOURCES ${test_sources} DEPS ${ARG_TEST_DEPS}
        MAIN norvo_app_testing)
      set_target_properties(${name}_test PROPERTIES AUTOMOC ON)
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

# A GoogleTest binary registered twice with ctest: once for unit suites and
# once for integration suites, so labels can select either.
function(norvo_test_binary test_target lib_target)
  cmake_parse_arguments(ARG "" "MAIN" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  add_executable(${test_target} ${ARG_SOURCES})
  # The tests' own files are compiled far more often than they run; the
  # libraries they test keep the optimisation they ship with.
  target_compile_options(${test_target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  target_link_libraries(${test_target} PRIVATE ${lib_target} ${ARG_DEPS} GTest::gmock ${ARG_MAIN})
  target_compile_definitions(${test_target} PRIVATE
    NORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NORVO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    NORVO_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" area ${rel})
  gtest_discover_tests(${test_target}
    TEST_FILTER "-*Integration*"
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${area}.${test_target}."
    PROPERTIES LABELS unit TIMEOUT ${NORVO_TEST_TIMEOUT})
  gtest_discover_tests(${test_target}
    TEST_FILTER "*Integration*"
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${area}.${test_target}."
    PROPERTIES LABELS integration TIMEOUT ${NORVO_TEST_TIMEOUT})
endfunction()
