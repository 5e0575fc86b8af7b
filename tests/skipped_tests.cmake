# Prints each test that the last ctest run skipped, with the reason it gave,
# and each that ran but skipped some of its cases for want of a tool or a
# capability, with each such reason; read from the results that the test
# presets have ctest write (JUnit, RESULTS). A skipped test's reason is the
# last line of its output that begins with "skipped: ", or else its last
# line; a part's, each line that begins with "skipped in part: " (as
# tests/emulation.py writes them). ctest's own summary names a skipped
# test alone.
#
# Usage: cmake -DRESULTS=FILE -P tests/skipped_tests.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${RESULTS}")
  message(FATAL_ERROR "${RESULTS}: no results of a run of the tests")
endif()
file(READ "${RESULTS}" results)
file(TIMESTAMP "${RESULTS}" written "%Y-%m-%d %H:%M:%S")

# `text` as it reads, without XML's escapes.
function(unescape variable text)
  string(REPLACE "&lt;" "<" text "${text}")
  string(REPLACE "&gt;" ">" text "${text}")
  string(REPLACE "&quot;" "\"" text "${text}")
  string(REPLACE "&apos;" "'" text "${text}")
  string(REPLACE "&amp;" "&" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

set(skipped "")
set(in_part "")
while(TRUE)
  string(FIND "${results}" "<testcase " start)
  if(start LESS 0)
    break()
  endif()
  string(SUBSTRING "${results}" ${start} -1 results)
  string(FIND "${results}" "</testcase>" end)
  string(SUBSTRING "${results}" 0 ${end} case)
  string(SUBSTRING "${results}" ${end} -1 results)
  string(REGEX MATCH "name=\"([^\"]*)\"" name "${case}")
  unescape(name "${CMAKE_MATCH_1}")
  set(output "")
  if(case MATCHES "<system-out>(.*)</system-out>")
    set(output "${CMAKE_MATCH_1}")
  endif()
  # One line per list item (the output's own semicolons kept apart).
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(reason "")
  set(said OFF)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^skipped in part: (.+)")
      unescape(part "${CMAKE_MATCH_1}")
      string(APPEND in_part "partly skipped test ${name}: ${part}\n")
    elseif(line MATCHES "^skipped: (.+)")
      set(reason "${CMAKE_MATCH_1}")
      set(said ON)
    elseif(NOT line STREQUAL "" AND NOT said)
      set(reason "${line}")
    endif()
  endforeach()
  if(case MATCHES "<skipped ")
    if(reason STREQUAL "")
      set(reason "(it said nothing)")
    endif()
    unescape(reason "${reason}")
    string(APPEND skipped "skipped test ${name}: ${reason}\n")
  endif()
endwhile()
if(skipped STREQUAL "" AND in_part STREQUAL "")
  message("Nothing was skipped in the run of ${written} (${RESULTS}).")
else()
  message("Skipped in the run of ${written} (${RESULTS}), each with its reason:\n"
          "${skipped}${in_part}")
endif()
