# Small helpers shared by every module's CMakeLists.txt.

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt,
# in name order, so modules can be added without touching their parent's file.
function(tyvo_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tyvo_add_test_support(<name> [SOURCES ...] [HEADERS ...] [LIBS ...])
# Test-only code of a module (fakes, fixtures, helpers in its testing/ folder): a static library
# when it has sources, else a header set. Linked only by tests, benchmarks and fuzz targets.
function(tyvo_add_test_support name)
  cmake_parse_arguments(S "" "" "SOURCES;HEADERS;LIBS" ${ARGN})
  if(S_SOURCES)
    add_library(${name} STATIC ${S_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  if(S_HEADERS)
    target_sources(${name} ${scope} FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${S_HEADERS})
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} ${scope} ${S_LIBS})
endfunction()

# Settings every test program's files compile with.
function(tyvo_test_program_settings name)
  set_target_properties(${name} PROPERTIES TYVO_TEST_PROGRAM ON)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  # Tests find fixtures and built programs through these two texts.
  target_compile_definitions(${name} PRIVATE
    TYVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TYVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# With clang, test programs share a precompiled header of GoogleTest, GoogleMock, nlohmann-json
# and the standard headers most tests use: their files compile at -O0 there, where parsing those
# headers took a quarter to a third of a test file's time. gcc gains nothing from it (see
# TyvoBuildSpeed.cmake) and compiles without it. A header is only used with the settings it was
# built with, so it is built by a program of its own for each symbol visibility that test
# programs are compiled with (libtyvo hides its symbols); tyvo_test_pch(<var>) sets <var> to the
# one for the current folder's settings, adding it on first use.
option(TYVO_TEST_PCH "Test programs use a precompiled header of their heavy headers (clang only)" ON)
function(tyvo_test_pch out)
  set(${out} "" PARENT_SCOPE)
  if(NOT TYVO_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  set(name tyvo_test_pch)
  if(CMAKE_CXX_VISIBILITY_PRESET)
    string(APPEND name _${CMAKE_CXX_VISIBILITY_PRESET})
  endif()
  if(CMAKE_VISIBILITY_INLINES_HIDDEN)
    string(APPEND name _inlines_hidden)
  endif()
  if(NOT TARGET ${name})
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${name}.cpp CONTENT "int main() { return 0; }\n")
    add_executable(${name} ${PROJECT_BINARY_DIR}/${name}.cpp)
    tyvo_test_program_settings(${name})
    target_precompile_headers(${name} PRIVATE
      <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>
      <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <functional> <map>
      <memory> <mutex> <optional> <string> <string_view> <thread> <vector>)
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# tyvo_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [PROPERTIES ...])
# A GoogleTest program; every test case becomes its own ctest test, run in its own process.
function(tyvo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  tyvo_test_program_settings(${name})
  tyvo_test_pch(pch)
  if(pch)
    target_precompile_headers(${name} REUSE_FROM ${pch})
  endif()
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # The test list is read from each program when ctest starts. On a busy two-core machine a
  # sanitised program can take longer than the default 5 s to list its tests, and ctest would
  # then report it as not built.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props} ${T_PROPERTIES})
endfunction()

# tyvo_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program (not a test).
# Built in the unsanitised configurations only: figures from a sanitised build mean nothing.
function(tyvo_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(TYVO_FUZZ OR TYVO_SANITIZE)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# tyvo_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS <folder>])
# The sources define LLVMFuzzerTestOneInput. With TYVO_FUZZ (the asan preset, clang) it is a
# libFuzzer program that ctest runs for TYVO_FUZZ_SECONDS from the seed corpus; in another
# sanitised configuration (tsan) it is linked with a replay driver that feeds it every seed file.
# The unsanitised build skips it: the replay would find nothing there that the sanitised runs
# miss.
if(NOT TARGET tyvo_fuzzers)
  add_custom_target(tyvo_fuzzers)
endif()
function(tyvo_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT TYVO_FUZZ AND NOT TYVO_SANITIZE)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(tyvo_fuzzers ${name})
  set(seeds "")
  if(F_CORPUS)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
  endif()
  if(TYVO_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${name}
      COMMAND $<TARGET_FILE:${name}> -max_total_time=${TYVO_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 ${work} ${seeds})
  else()
    target_link_libraries(${name} PRIVATE tyvo_fuzz_replay)
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}> ${seeds})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
