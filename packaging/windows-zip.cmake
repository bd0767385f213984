# The Windows zip's documents, made at configure time from the sources the
# Linux package ships:
#   README.txt    the part of README.md's Windows section between its
#                 "windows-readme" markers, as plain text with CR LF line
#                 ends: code blocks indented, the Markdown marks dropped;
#   manual/*.html the manual pages (mandoc -T html), sharing manual.css, each
#                 reference to rirevov(1), vkctool(1) or vkc(5) a link to that
#                 page, a reference to a page the zip lacks plain text.
# Sets zip_readme and zip_manual (the files made) for the install rules.
find_program(MANDOC mandoc REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/manual.css)

file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "<!-- windows-readme:" from)
string(FIND "${readme}" "<!-- windows-readme end -->" to)
if(from EQUAL -1 OR to EQUAL -1)
  message(FATAL_ERROR "README.md: the windows-readme markers are missing")
endif()
math(EXPR length "${to} - ${from}")
string(SUBSTRING "${readme}" ${from} ${length} part)
# The lines, one list item each: ";" and brackets (which a list's items
# cannot hold as they are) stand in as control characters until written.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
string(REPLACE ";" "${semicolon}" part "${part}")
string(REPLACE "[" "${open}" part "${part}")
string(REPLACE "]" "${close}" part "${part}")
# Each line begins with a mark, so that no item is empty (a list drops those).
string(ASCII 4 mark)
string(REPLACE "\n" ";${mark}" lines "${part}")
list(REMOVE_AT lines 0)
set(text "RIREVOV ${PROJECT_VERSION} for Windows\n===\n\n")
set(in_code OFF)
foreach(line IN LISTS lines)
  string(REPLACE "${mark}" "" line "${line}")
  if(line MATCHES "^```")
    if(in_code)
      set(in_code OFF)
    else()
      set(in_code ON)
    endif()
    continue()
  endif()
  if(in_code)
    string(APPEND text "    ${line}\n")
  elseif(line MATCHES "^### (.*)")
    string(LENGTH "${CMAKE_MATCH_1}" n)
    string(REPEAT "-" ${n} rule)
    string(APPEND text "${CMAKE_MATCH_1}\n${rule}\n")
  else()
    string(REPLACE "`" "" line "${line}")
    string(APPEND text "${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n+$" "\n" text "${text}")
string(REPLACE "${semicolon}" ";" text "${text}")
string(REPLACE "${open}" "[" text "${text}")
string(REPLACE "${close}" "]" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
set(zip_readme ${PROJECT_BINARY_DIR}/zip/README.txt)
file(WRITE ${zip_readme} "${text}")
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/zip/LICENSE.txt COPYONLY)

set(zip_pages rirevov.1 vkctool.1 vkc.5)
set(zip_manual ${PROJECT_SOURCE_DIR}/packaging/manual.css)
foreach(page ${zip_pages})
  execute_process(COMMAND ${MANDOC} -T html -O style=manual.css,man=%N.%S.html ${man_dir}/${page}
    OUTPUT_VARIABLE html RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "mandoc -T html ${page}: ${status}")
  endif()
  string(REGEX REPLACE "<a class=\"Xr\" href=\"[^\"]*\">([^<]*)</a>" "<span class=\"Xr\">\\1</span>" html "${html}")
  foreach(other ${zip_pages})
    string(REGEX MATCH "^[^.]*" name ${other})
    string(REGEX MATCH "[^.]*$" section ${other})
    string(REPLACE "<span class=\"Xr\">${name}(${section})</span>"
      "<a class=\"Xr\" href=\"${other}.html\">${name}(${section})</a>" html "${html}")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/zip/${page}.html "${html}")
  list(APPEND zip_manual ${PROJECT_BINARY_DIR}/zip/${page}.html)
endforeach()
