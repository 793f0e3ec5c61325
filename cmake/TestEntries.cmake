# Run as a script (cmake -P) after a test binary is linked: lists its tests
# and writes the CTest entries for them into OUT, one entry per test, and one
# per group of rows for a long table test. Its settings come from PARAMS,
# written when the build is configured (trovanix_test_entries in
# tests/CMakeLists.txt):
#   BINARY      the test binary
#   PREFIX      "<subsystem>.<file>": every entry's name starts with it
#   FILE_BASE   the source file's base name
#   TIMEOUT     seconds
#   ENVIRONMENT the entries' environment (a list of NAME=VALUE)
#   ROW_GROUPS  "<Suite>.<Test>=<n>": that test's rows in n entries
#   COST        the entries' COST, when set
include(${PARAMS})

execute_process(COMMAND ${BINARY} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${result}):\n${errors}")
endif()

function(quoted out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(entries "")
quoted(binary "${BINARY}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  # A comment of a typed or parameterized test follows its name.
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line MATCHES "^([^ ]+\\.)$")
    set(suite "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(NOT line MATCHES "^  ([^ ]+)$" OR suite STREQUAL "")
    continue()
  endif()
  set(full "${suite}${CMAKE_MATCH_1}")
  if(full MATCHES "(^|\\.|/)DISABLED_")
    continue()
  endif()
  if(full MATCHES "^${FILE_BASE}\\.")
    string(REGEX REPLACE "^${FILE_BASE}\\." "${PREFIX}." name "${full}")
  else()
    set(name "${PREFIX}.${full}")
  endif()
  set(groups 1)
  foreach(spec IN LISTS ROW_GROUPS)
    if(spec MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL full)
      set(groups ${CMAKE_MATCH_2})
    endif()
  endforeach()
  foreach(group RANGE 1 ${groups})
    set(env ${ENVIRONMENT})
    set(entry "${name}")
    if(groups GREATER 1)
      list(APPEND env "TROVANIX_TEST_ROWS=${group}/${groups}")
      string(APPEND entry "/rows-${group}-of-${groups}")
    endif()
    quoted(qname "${entry}")
    quoted(qfilter "--gtest_filter=${full}")
    quoted(qenv "${env}")
    string(APPEND entries "add_test(${qname} ${binary} ${qfilter})\n")
    string(APPEND entries "set_tests_properties(${qname} PROPERTIES TIMEOUT ${TIMEOUT}")
    if(env)
      string(APPEND entries " ENVIRONMENT ${qenv}")
    endif()
    if(COST)
      string(APPEND entries " COST ${COST}")
    endif()
    string(APPEND entries ")\n")
  endforeach()
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "${BINARY} lists no test")
endif()
file(WRITE "${OUT}" "${entries}")
