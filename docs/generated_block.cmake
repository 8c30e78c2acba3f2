# The block of the man page's source that veltocust --print-doc KIND makes:
# from the line "; Made from the tool's tables by veltocust --print-doc
# KIND." to the line "; End of what veltocust --print-doc KIND makes.",
# both included.

# Sets result to the block of text, or to "" when text has none.
function(generated_block text kind result)
  set(start_line "; Made from the tool's tables by veltocust --print-doc ${kind}.\n")
  set(end_line "; End of what veltocust --print-doc ${kind} makes.\n")
  string(FIND "${text}" "${start_line}" start)
  string(FIND "${text}" "${end_line}" end)
  if(start EQUAL -1 OR end EQUAL -1 OR end LESS start)
    set(${result} "" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${end_line}" end_length)
  math(EXPR length "${end} + ${end_length} - ${start}")
  string(SUBSTRING "${text}" ${start} ${length} block)
  set(${result} "${block}" PARENT_SCOPE)
endfunction()

# Sets result to text with its block of kind replaced by block.
function(replace_generated_block text kind block result)
  generated_block("${text}" ${kind} old)
  if(old STREQUAL "")
    message(FATAL_ERROR "generated_block: the man page has no block of veltocust --print-doc ${kind}")
  endif()
  string(FIND "${text}" "${old}" start)
  string(LENGTH "${old}" length)
  string(SUBSTRING "${text}" 0 ${start} head)
  math(EXPR after "${start} + ${length}")
  string(SUBSTRING "${text}" ${after} -1 tail)
  set(${result} "${head}${block}${tail}" PARENT_SCOPE)
endfunction()
