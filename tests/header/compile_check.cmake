# Compiles one snippet, at -O0 and at -O2, and checks the compiler's verdict.
#
#   cmake -DCOMPILER=CC -DSOURCE=FILE -DFLAGS="..." -DWANT=clean -P compile_check.cmake
#   cmake ... -DWANT=warning -DRELEASE=NAME -P compile_check.cmake
#   cmake ... -DWANT=error -DMESSAGE=REGEX -P compile_check.cmake
#   cmake -DSKIP="why" -P compile_check.cmake
#
# clean: the compile succeeds and prints nothing. warning: the compile fails
# with -Werror=mismatched-dealloc naming NAME as the wrong release function.
# error: the compile fails and its output matches REGEX. SKIP prints
# "skipped: why", which the test takes as skipped.
cmake_minimum_required(VERSION 3.25)

if(DEFINED SKIP)
  message("skipped: ${SKIP}")
  return()
endif()
foreach(required COMPILER SOURCE WANT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "compile_check: -D${required}=... is required")
  endif()
endforeach()
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

if(WANT STREQUAL "warning")
  # GCC names the function as written in C, with its signature in C++.
  set(pattern "'([A-Za-z_ ]+ )?${RELEASE}(\\([^)]*\\))?' called on pointer returned from a mismatched allocation function \\[-Werror=mismatched-dealloc\\]")
  list(APPEND flags -Werror=mismatched-dealloc)
elseif(WANT STREQUAL "error")
  set(pattern "${MESSAGE}")
elseif(NOT WANT STREQUAL "clean")
  message(FATAL_ERROR "compile_check: WANT is clean, warning or error, not '${WANT}'")
endif()

# Plain quotes in the compiler's messages.
set(ENV{LC_ALL} C)
foreach(level -O0 -O2)
  set(command ${COMPILER} ${level} ${flags} -c ${SOURCE} -o /dev/null)
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  list(JOIN command " " shown)
  if(WANT STREQUAL "clean")
    if(NOT status EQUAL 0 OR NOT output STREQUAL "")
      message(FATAL_ERROR "compile_check: expected a clean compile:\n  ${shown}\n${output}")
    endif()
  elseif(status EQUAL 0)
    message(FATAL_ERROR "compile_check: expected the compile to fail:\n  ${shown}\n${output}")
  elseif(NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "compile_check: the compile failed, but not with /${pattern}/:\n  ${shown}\n${output}")
  endif()
  message(STATUS "${level}: as expected (${WANT})")
endforeach()
