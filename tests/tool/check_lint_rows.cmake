# A row of lint's table of checks that lacks a field fails the build, not a
# run: tools/lint/check_table.cpp compiles as it is, and a copy of it with
# one field of a row emptied is refused by the table's own static_assert
# (syntax only: nothing is linked).
#   cmake -DCXX=COMPILER -DROOT=SOURCE_DIR -DINCLUDES=DIR|DIR... -DOUT=FILE -P check_lint_rows.cmake
foreach(required CXX ROOT OUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_lint_rows: -D${required}=... is required")
  endif()
endforeach()

set(flags -std=c++17 -fsyntax-only -I${ROOT}/tools -I${ROOT}/include)
string(REPLACE "|" ";" includes "${INCLUDES}")
foreach(dir IN LISTS includes)
  list(APPEND flags -I${dir})
endforeach()

function(compile file status_var said_var)
  execute_process(COMMAND ${CXX} ${flags} ${file} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${status_var} "${status}" PARENT_SCOPE)
  set(${said_var} "${out}${err}" PARENT_SCOPE)
endfunction()

set(table ${ROOT}/tools/lint/check_table.cpp)
compile(${table} status said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_lint_rows: check_table.cpp as it is does not compile here:\n${said}")
endif()

# The fix of the last row, emptied: a field the compiler alone cannot miss.
file(READ ${table} source)
set(field "\"Make it a regular file, or remove it.\"")
string(FIND "${source}" "${field}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "check_lint_rows: check_table.cpp no longer holds ${field}: name another field to empty")
endif()
string(REPLACE "${field}" "\"\"" faulty "${source}")
file(WRITE ${OUT} "${faulty}")
compile(${OUT} status said)
if(status EQUAL 0)
  message(FATAL_ERROR "check_lint_rows: a row with an empty field compiled")
endif()
if(NOT said MATCHES "a check's row lacks a field")
  message(FATAL_ERROR "check_lint_rows: a row with an empty field failed, but not by the table's check:\n${said}")
endif()
message(STATUS "check_lint_rows: check_table.cpp compiles, and a row with an empty field does not")
