# Every program and shared library under ROOT: no entry of its run path may
# be empty or relative. The loader reads such an entry against the working
# folder, so a library there (an image's libc.so.6, say) would be loaded.
#
#   cmake -DROOT=DIR [-DREADELF=readelf] [-DEXCLUDE=DIR] -P check_run_paths.cmake
#
# EXCLUDE: a folder below ROOT to leave out (where tests make and remove
# fixtures while this runs).
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=DIR [-DREADELF=readelf] -P check_run_paths.cmake")
endif()
if(NOT READELF)
  set(READELF readelf)
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false "${ROOT}/*")
set(checked 0)
set(problems)
foreach(file IN LISTS files)
  # A file that went since the listing (a test's short-lived file) has no
  # run path to check.
  if(IS_SYMLINK "${file}" OR (EXCLUDE AND file MATCHES "^${EXCLUDE}/") OR NOT EXISTS "${file}")
    continue()
  endif()
  file(READ "${file}" header LIMIT 18 HEX)
  # "\x7fELF", and e_type at byte 16: 2 a program, 3 a shared object.
  if(NOT header MATCHES "^7f454c46........................(02|03)00$")
    continue()
  endif()
  execute_process(COMMAND ${READELF} -d "${file}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    list(APPEND problems "${file}: ${READELF} -d failed")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  string(REGEX MATCHALL "Library (runpath|rpath): \\[[^]\n]*\\]" paths "${dynamic}")
  foreach(entry IN LISTS paths)
    string(REGEX REPLACE "^Library (runpath|rpath): \\[(.*)\\]$" "\\2" path "${entry}")
    # Split at ':' by hand: a CMake list drops empty elements.
    set(entries)
    while(TRUE)
      string(FIND "${path}" ":" colon)
      if(colon EQUAL -1)
        list(APPEND entries "<${path}>")
        break()
      endif()
      string(SUBSTRING "${path}" 0 ${colon} piece)
      list(APPEND entries "<${piece}>")
      math(EXPR rest "${colon} + 1")
      string(SUBSTRING "${path}" ${rest} -1 path)
    endwhile()
    foreach(piece IN LISTS entries)
      if(piece STREQUAL "<>")
        list(APPEND problems "${file}: an empty run path entry in [${entry}]")
      elseif(NOT piece MATCHES "^</" AND NOT piece MATCHES "^<\\$ORIGIN(/|>)")
        list(APPEND problems "${file}: a relative run path entry ${piece} in [${entry}]")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no program or shared library under ${ROOT}")
endif()
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${checked} programs and shared libraries under ${ROOT}: every run path entry is absolute or $ORIGIN")
