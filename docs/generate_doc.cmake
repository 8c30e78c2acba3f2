# Writes what the tool makes from its tables of commands and options
# (veltocust --print-doc KIND) to OUT; with SOURCE, the man page's scdoc
# source with each KIND's block (between the scdoc comments that open and
# end it) replaced by the one the tables make.
#
#   cmake -DTOOL=FILE [-DEMULATOR=...] -DKINDS=KIND[,KIND...] -DOUT=FILE [-DSOURCE=veltocust.1.scd]
#         -P generate_doc.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required TOOL KINDS OUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "generate_doc: -D${required}=... is required")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/generated_block.cmake)

set(made "")
if(SOURCE)
  file(READ "${SOURCE}" made)
endif()
string(REPLACE "," ";" kinds "${KINDS}")
foreach(kind IN LISTS kinds)
  execute_process(COMMAND ${EMULATOR} ${TOOL} --print-doc ${kind} OUTPUT_VARIABLE block RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "generate_doc: ${TOOL} --print-doc ${kind} failed (${status})")
  endif()
  if(SOURCE)
    replace_generated_block("${made}" ${kind} "${block}" made)
  else()
    set(made "${block}")
  endif()
endforeach()
# Written only when it changes: what is made from it is not made again.
set(was "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" was)
endif()
if(NOT was STREQUAL made)
  file(WRITE "${OUT}" "${made}")
endif()
