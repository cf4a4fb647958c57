# Settings that keep a full build short without changing what is built: a fast linker and
# precompiled third-party headers. Included by the top-level CMakeLists.txt before the modules;
# `tyvo_precompile_libraries()` runs after them.
include(CheckLinkerFlag)

# The linker: mold when the compiler can use it, else lld, else the compiler's own default.
# Linking dominates the many small test programs; both are several times faster than ld.bfd.
set(TYVO_LINKER "" CACHE STRING "Linker for -fuse-ld= (empty: mold, else lld, else the default; 'default' keeps the compiler's)")
set(linker "${TYVO_LINKER}")
if(linker STREQUAL "")
  foreach(candidate IN ITEMS mold lld)
    string(MAKE_C_IDENTIFIER "TYVO_HAVE_LD_${candidate}" have)
    check_linker_flag(CXX -fuse-ld=${candidate} ${have})
    if(${have})
      set(linker ${candidate})
      break()
    endif()
  endforeach()
endif()
if(linker AND NOT linker STREQUAL "default")
  add_link_options(-fuse-ld=${linker})
  message(STATUS "Linker: ${linker}")
endif()

# Precompiled headers: the standard library, GoogleTest, GoogleMock and nlohmann-json are parsed
# once per configuration instead of once per file. gcc only (the fuzz build with clang is small,
# and clang rejects a header precompiled under other macros). Off by default when a compiler
# launcher such as ccache is set: ccache does not cache files built with a precompiled header
# unless told to be sloppy, and a warm cache is faster still.
set(pch_default OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND
   "$ENV{CMAKE_CXX_COMPILER_LAUNCHER}" STREQUAL "")
  set(pch_default ON)
endif()
option(TYVO_PCH "Precompile the heavy third-party headers (gcc)" ${pch_default})
if(TYVO_PCH AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(STATUS "TYVO_PCH needs gcc: precompiled headers are off")
  set(TYVO_PCH OFF)
endif()

if(TYVO_PCH)
  find_package(nlohmann_json REQUIRED)
  # A header precompiled under other settings is skipped with this warning; it costs time,
  # never correctness, so it must not fail the build.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-error=invalid-pch>)
  set(TYVO_PCH_STD_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
    <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
  # gcc uses a precompiled header only under the same -fPIC/-fPIE setting, so there is one
  # host for executables (test programs) and one for libraries.
  file(WRITE ${PROJECT_BINARY_DIR}/tyvo_pch/host.cpp "// Hosts a precompiled header.\n")
  file(WRITE ${PROJECT_BINARY_DIR}/tyvo_pch/test_host.cpp "int main() { return 0; }\n")
  add_executable(tyvo_pch_test ${PROJECT_BINARY_DIR}/tyvo_pch/test_host.cpp)
  target_link_libraries(tyvo_pch_test PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  target_precompile_headers(tyvo_pch_test PRIVATE
    ${TYVO_PCH_STD_HEADERS} <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
  add_library(tyvo_pch_lib STATIC ${PROJECT_BINARY_DIR}/tyvo_pch/host.cpp)
  target_link_libraries(tyvo_pch_lib PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(tyvo_pch_lib PRIVATE ${TYVO_PCH_STD_HEADERS} <nlohmann/json.hpp>)
endif()

# Gives a test program the test host's precompiled header (called by tyvo_add_test).
function(tyvo_precompile_test name)
  if(TYVO_PCH)
    target_precompile_headers(${name} REUSE_FROM tyvo_pch_test)
  endif()
endfunction()

# Gives every C++ library of the tree below <dir> the library host's precompiled header.
# Libraries with C sources or their own precompiled headers are left alone.
function(tyvo_precompile_libraries dir)
  if(NOT TYVO_PCH)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$" OR target STREQUAL "tyvo_pch_lib")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(own OR reused OR sources)
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM tyvo_pch_lib)
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    tyvo_precompile_libraries(${child})
  endforeach()
endfunction()
