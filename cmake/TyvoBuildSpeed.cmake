# Settings that keep a full build short without changing what is built: unity builds and a fast
# linker. Included by the top-level CMakeLists.txt before the modules.
#
# The presets emit line tables only (-g1): sanitizer reports, stack traces and gdb's backtraces
# still name every file and line, and the full debug info took a third of a heavy test file's
# compile time (24.3 s against 15.8 s at -O2, 46.7 s against 33.8 s under ASan at -O1).
#
# The sanitised preset (asan) is clang, and the same build serves the fuzz run, which needed a
# build of its own before. Test programs' own files compile there at -O0: a heavy test file
# took 10.6 s against 33.8 s under gcc's ASan+UBSan at -O1. The code they test stays at -O1,
# where libFuzzer tries three to twenty times more inputs in its time than at -O0.
#
# Most of a file's time goes to what it shares with the other files of its target: parsing
# GoogleTest, GoogleMock, nlohmann-json and the standard library, and instantiating and
# generating the same templates again. A unity build compiles up to TYVO_UNITY_BATCH files of
# a target as one, so that this is done once per batch. Files of one target therefore keep
# their file-local names (anonymous namespaces, statics) distinct. The default, 0, compiles
# each target as one unit, so that a build shows a clash of two such names in one target,
# whichever batch sizes would have kept them apart; the asan and tsan presets build so (the
# asan build of the test command took 9 min 39 s on two cores against 10 min 23 s in batches
# of 8). The default preset keeps batches of 8: at -O2 one unit per target leaves a core idle
# while the largest units compile, and its build took 11 min 45 s on two cores beside the
# sanitised tests against 10 min 24 s. Configure with -DTYVO_UNITY_BATCH=<n> for batches of n
# files, or with -DTYVO_UNITY_BUILD=OFF to compile file by file, e.g. while changing one file
# again and again.
#
# Precompiled headers pay with clang only. With gcc at -O2 most of a file's time goes to code
# generation, and loading a header precompiled with GoogleTest, GoogleMock and nlohmann-json
# cost as much as parsing them saved (a heavy test file took 13.5 s with it, 13.4 s without).
# clang loads such a header lazily: the same file took 7.3 s with it against 9.4 s without in the
# asan preset, so there test programs share one (tyvo_test_pch in TyvoTargets.cmake).
option(TYVO_UNITY_BUILD "Compile the files of each target in batches (CMake unity builds)" ON)
set(TYVO_UNITY_BATCH 0 CACHE STRING "How many files of a target a unity build compiles as one (0: all)")
if(TYVO_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TYVO_UNITY_BATCH})
endif()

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
