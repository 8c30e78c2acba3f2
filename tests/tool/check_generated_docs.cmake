# The completions and the man page's synopsis and options in docs/ are what
# the tool makes from its tables of commands and options (veltocust
# --print-doc): an option added to a table and not to them fails here.
#
#   cmake -DROOT=SOURCE_DIR -DTOOL=FILE [-DEMULATOR=...] [-DSTALE=ON] -P check_generated_docs.cmake
#
# STALE: drop every line that names --media from each file read, as if
# the option were new to the tables (to see the check fail).
cmake_minimum_required(VERSION 3.25)
foreach(required ROOT TOOL)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_generated_docs: -D${required}=... is required")
  endif()
endforeach()
include(${ROOT}/docs/generated_block.cmake)

function(made kind result)
  execute_process(COMMAND ${EMULATOR} ${TOOL} --print-doc ${kind} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "check_generated_docs: ${TOOL} --print-doc ${kind} failed (${status})")
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

function(shipped file result)
  file(READ "${ROOT}/${file}" text)
  if(STALE)
    string(REGEX REPLACE "\n[^\n]*--media[^\n]*" "" text "${text}")
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(pair "bash-completion|docs/completion/veltocust.bash" "zsh-completion|docs/completion/_veltocust")
  string(REPLACE "|" ";" pair_fields "${pair}")
  list(GET pair_fields 0 kind)
  list(GET pair_fields 1 file)
  made(${kind} want)
  shipped(${file} have)
  if(NOT have STREQUAL want)
    string(APPEND problems "  ${file} differs from what the tables make (veltocust --print-doc ${kind})\n")
  endif()
endforeach()

shipped(docs/veltocust.1.scd page)
foreach(kind man-synopsis man-options)
  made(${kind} want)
  generated_block("${page}" ${kind} have)
  if(NOT have STREQUAL want)
    string(APPEND problems "  docs/veltocust.1.scd: its block of ${kind} differs from what the tables make (veltocust --print-doc ${kind})\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "check_generated_docs:\n${problems}"
          "Bring them up to date with: cmake --build --preset ci --target veltocust_docs_update")
endif()
message(STATUS "check_generated_docs: the completions and the man page's synopsis and options are the tables'")
