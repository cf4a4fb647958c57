# The build version the programs report: the agent version, the 40-hex-digit source revision and
# the endpoint library's driver version, joined by "+" (00.20.00.1630+<revision>+02.01.2001).
# The revision is read from git when the tree is configured; a tree without git (an unpacked
# archive) names it in TYVO_REVISION.
set(TYVO_AGENT_VERSION "00.20.00.1630" CACHE STRING "Agent version, the first part of the build version")
set(TYVO_REVISION "" CACHE STRING "Source revision (40 hex digits) where the tree has no git; empty: from git")

set(revision "${TYVO_REVISION}")
if(revision STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --verify HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
      set(revision "")
    endif()
  endif()
endif()
if(revision STREQUAL "")
  string(REPEAT "0" 40 revision)
  message(WARNING "No git revision and no TYVO_REVISION: the build version carries ${revision}")
else()
  string(LENGTH "${revision}" length)
  if(NOT length EQUAL 40 OR NOT revision MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "TYVO_REVISION must be 40 lower-case hexadecimal digits, not '${revision}'")
  endif()
endif()

# The driver version is the one the library itself reports.
file(STRINGS ${PROJECT_SOURCE_DIR}/libtyvo/src/version.cpp driver_line REGEX "DRIVER_VERSION\\[\\] = \"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" driver_version "${driver_line}")
if(driver_version STREQUAL "" OR driver_version STREQUAL driver_line)
  message(FATAL_ERROR "cannot read DRIVER_VERSION from libtyvo/src/version.cpp")
endif()

# A normal variable: it also hides the cache entry of the same name that older trees set.
set(TYVO_VERSION "${TYVO_AGENT_VERSION}+${revision}+${driver_version}")
message(STATUS "Build version: ${TYVO_VERSION}")
