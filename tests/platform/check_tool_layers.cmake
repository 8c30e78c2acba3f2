# The rooms of tools/ and the rooms each may include from: a room includes
# only from itself and the rooms below it, so the layering shows in the
# includes alone. main.cpp, above them all, may include any.
#
#   cmake -DTOOLS=DIR [-DEXTRA=FILE>HEADER] -P check_tool_layers.cmake
#
# EXTRA: an include to pretend FILE has, FILE one more source (to see the
# check fail).
cmake_minimum_required(VERSION 3.25)
if(NOT TOOLS)
  message(FATAL_ERROR "usage: cmake -DTOOLS=DIR -P check_tool_layers.cmake")
endif()

set(below_base "")
# report/ holds the page's own script and style, built into the tool, and
# includes nothing of tools/; commands/report_page.cpp alone takes them.
set(below_report "")
set(below_output base)
set(below_core output base)
set(below_layers core output base)
set(below_view core output base)
set(below_lint layers core output base)
set(below_commands lint layers view core output base report)
set(below_cli core output base)
set(rooms base report output core layers view lint commands cli)
set(allowed)

set(includes)
file(GLOB_RECURSE sources RELATIVE "${TOOLS}" "${TOOLS}/*.h" "${TOOLS}/*.cpp")
foreach(source IN LISTS sources)
  file(STRINGS "${TOOLS}/${source}" lines REGEX "^#include \"[a-z_]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    list(APPEND includes "${source}|${header}")
  endforeach()
endforeach()
if(EXTRA)
  string(REPLACE ">" "|" extra "${EXTRA}")
  list(APPEND includes "${extra}")
  string(REGEX REPLACE ">.*" "" extraSource "${EXTRA}")
  list(APPEND sources "${extraSource}")
endif()

set(problems)
# Every folder is a room of the table, whether or not it includes anything
# yet: a room missing from it would never be checked.
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" from "${source}")
  if(NOT from STREQUAL source AND NOT from IN_LIST rooms AND NOT from IN_LIST unknown)
    list(APPEND unknown ${from})
    list(APPEND problems "${from}/: a room this check does not know; add it to the table")
  endif()
endforeach()
foreach(pair IN LISTS includes)
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 source)
  list(GET parts 1 header)
  string(REGEX MATCH "^[^/]+" from "${source}")
  string(REGEX MATCH "^[^/]+" to "${header}")
  if(from STREQUAL source OR from STREQUAL to OR "${source}:${header}" IN_LIST allowed)
    continue()  # main.cpp, or the room's own
  endif()
  if(NOT from IN_LIST rooms)
    continue()  # said above
  elseif(NOT below_${from})
    list(APPEND problems "${source} includes ${header}: ${from}/ may include nothing of tools/ but itself")
  elseif(NOT to IN_LIST below_${from})
    list(APPEND problems "${source} includes ${header}: ${from}/ may include only from ${below_${from}}")
  endif()
endforeach()
list(LENGTH includes checked)
if(checked LESS 50)
  message(FATAL_ERROR "only ${checked} includes found under ${TOOLS}: the wrong folder?")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "the rooms of tools/ include across their layering:\n  ${text}")
endif()
message(STATUS "${checked} includes, each within the layering")
