# Writes what the tool makes from its tables of commands and options
# (veltocust --print-doc KIND) to OUT; with SOURCE, the man page's scdoc
# source with its synopsis replaced by the one the tables make.
#
#   cmake -DTOOL=FILE [-DEMULATOR=...] -DKIND=bash-completion|zsh-completion|man-synopsis
#         -DOUT=FILE [-DSOURCE=veltocust.1.scd] -P generate_doc.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required TOOL KIND OUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "generate_doc: -D${required}=... is required")
  endif()
endforeach()

# The synopsis of SOURCE's text: the lines between "# SYNOPSIS" and the
# next section, the tables' own.
function(replace_synopsis text synopsis result)
  string(FIND "${text}" "\n# SYNOPSIS\n\n" start)
  string(FIND "${text}" "\n# DESCRIPTION\n" end)
  if(start EQUAL -1 OR end EQUAL -1 OR end LESS start)
    message(FATAL_ERROR "generate_doc: no SYNOPSIS section before DESCRIPTION in the man page")
  endif()
  math(EXPR start "${start} + 13")
  string(SUBSTRING "${text}" 0 ${start} head)
  string(SUBSTRING "${text}" ${end} -1 tail)
  set(${result} "${head}${synopsis}${tail}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${EMULATOR} ${TOOL} --print-doc ${KIND}
  OUTPUT_VARIABLE made RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "generate_doc: ${TOOL} --print-doc ${KIND} failed (${status})")
endif()
if(SOURCE)
  file(READ "${SOURCE}" text)
  replace_synopsis("${text}" "${made}" made)
endif()
# Written only when it changes: what is made from it is not made again.
set(was "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" was)
endif()
if(NOT was STREQUAL made)
  file(WRITE "${OUT}" "${made}")
endif()
