# Every link of the README and the docs/ files, and every file they, the
# man page and the tool's --help name, points at a file that exists.
#
#   cmake -DROOT=DIR -DTOOL=FILE [-DEXTRA=TEXT] -P check_doc_links.cmake
#
# A link is [text](target), target relative to the file that holds it (a
# URL is left alone); a link to #anchor of a page must name one of its
# headings. A file named is a word of the text that
# ends in .md or .scd, or starts with docs/, examples/ or scripts/: it is
# taken from the project's root, or from the page's own folder. EXTRA: text to check as if README.md held
# it (to see the check fail).
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT TOOL)
  message(FATAL_ERROR "usage: cmake -DROOT=DIR -DTOOL=FILE -P check_doc_links.cmake")
endif()

set(problems)
set(checked 0)

# The files the text in the variable textVar names, by their words:
# "docs/tool.md", "README.md", from the project's root or from folder, the
# page's own. (The text is passed by name: it may hold ';'.)
function(check_named where textVar folder)
  string(REGEX MATCHALL "[A-Za-z0-9_./-]+" words "${${textVar}}")
  foreach(word IN LISTS words)
    string(REGEX REPLACE "[.]+$" "" word "${word}")  # a full stop after the name
    if(NOT word MATCHES "(\\.md|\\.scd)$" AND NOT word MATCHES "^(docs|examples|scripts)/[A-Za-z0-9_]")
      continue()
    endif()
    # Build outputs and shell globs are not files of the tree.
    if(word MATCHES "^(build|/)" OR word MATCHES "[*]" OR word MATCHES "^docs/veltocust\\.1$")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    if(NOT EXISTS "${ROOT}/${word}" AND NOT EXISTS "${folder}/${word}")
      list(APPEND problems "${where} names ${word}, which does not exist")
    endif()
  endforeach()
  set(checked ${checked} PARENT_SCOPE)
  set(problems ${problems} PARENT_SCOPE)
endfunction()

# The anchors of a page's headings, as the forges make them: lower case,
# punctuation dropped, blanks made '-'.
function(anchors_of file result)
  file(STRINGS "${file}" headings REGEX "^#+ ")
  set(anchors)
  foreach(heading IN LISTS headings)
    string(REGEX REPLACE "^#+ " "" heading "${heading}")
    string(TOLOWER "${heading}" heading)
    string(REGEX REPLACE "[^a-z0-9 _-]" "" heading "${heading}")
    string(REPLACE " " "-" heading "${heading}")
    list(APPEND anchors "${heading}")
  endforeach()
  set(${result} ${anchors} PARENT_SCOPE)
endfunction()

file(GLOB docs RELATIVE "${ROOT}" "${ROOT}/docs/*.md")
set(pages README.md ${docs})
foreach(page IN LISTS pages)
  file(READ "${ROOT}/${page}" text)
  if(page STREQUAL "README.md" AND EXTRA)
    string(APPEND text "\n${EXTRA}\n")
  endif()
  get_filename_component(folder "${ROOT}/${page}" DIRECTORY)
  # "](" becomes a mark first: a list item holding ']' would keep CMake
  # from splitting the list at the ';' after it.
  string(REPLACE "](" "<link>(" marked "${text}")
  string(REGEX MATCHALL "<link>\\([^) ]+\\)" links "${marked}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^<link>\\(([^)#]*).*$" "\\1" target "${link}")
    string(REGEX REPLACE "^<link>\\([^)#]*#?([^)]*)\\)$" "\\1" anchor "${link}")
    if(target MATCHES "^[a-z]+:")
      continue()  # a URL
    endif()
    set(file "${folder}/${target}")
    if(target STREQUAL "")
      set(file "${ROOT}/${page}")
    endif()
    math(EXPR checked "${checked} + 1")
    if(NOT EXISTS "${file}")
      list(APPEND problems "${page} links to ${target}, which does not exist")
    elseif(anchor AND file MATCHES "\\.md$")
      anchors_of("${file}" anchors)
      if(NOT anchor IN_LIST anchors)
        list(APPEND problems "${page} links to ${target}#${anchor}, a heading it does not have")
      endif()
    endif()
  endforeach()
  check_named("${page}" text "${folder}")
endforeach()

file(READ "${ROOT}/docs/veltocust.1.scd" man)
check_named("the man page" man "${ROOT}")

execute_process(COMMAND ${EMULATOR} "${TOOL}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed: ${status}")
endif()
check_named("--help" help "${ROOT}")
string(REGEX MATCHALL "\n  [a-z][a-z-]+" rows "${help}")
foreach(row IN LISTS rows)
  string(STRIP "${row}" command)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ${command} --help OUTPUT_VARIABLE commandHelp RESULT_VARIABLE status)
  if(status EQUAL 0)
    check_named("${command} --help" commandHelp "${ROOT}")
  endif()
endforeach()

if(checked LESS 5)
  message(FATAL_ERROR "only ${checked} links and names found: the wrong folder?")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "links and names that point at nothing:\n  ${text}")
endif()
message(STATUS "${checked} links and names, each pointing at a file that exists")
