# Writes the application's local pages (welcome, help, legal information) into OUT_DIR from the
# templates in PAGES_DIR. The legal page carries the program's own terms and the table of every
# library and program it links, loads or runs, with their licences, made from the same list as the
# package's copyright file (RUNTIME_LIST, read by cmake/runtime_libraries.cmake, with the licences
# in LICENCES_DIR). Run by the build (app/CMakeLists.txt) with
#   cmake -DPAGES_DIR=... -DOUT_DIR=... -DRUNTIME_LIST=... -DLICENCES_DIR=... -DICON=...
#         -DCINDERVOX_VERSION=... -P make_pages.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/runtime_libraries.cmake)

# Text made safe to stand inside HTML.
function(html_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The program's own terms (the notice of its licence, the Apache License 2.0), as paragraphs.
cindervox_licence("${LICENCES_DIR}" Cindervox own_title own_text)
html_escape("${own_text}" own_text)
string(STRIP "${own_text}" own_text)
string(REGEX REPLACE "\n\n+" "</p>\n<p>" own_text "${own_text}")
set(CINDERVOX_TERMS "<p>${own_text}</p>")

cindervox_read_runtime_libraries("${RUNTIME_LIST}" runtime)
set(rows "")
set(notes "")
math(EXPR last "${runtime_COUNT} - 1")
foreach(i RANGE ${last})
  cindervox_licence("${LICENCES_DIR}" "${runtime_${i}_LICENCE}" title text)
  cindervox_runtime_use(runtime ${i} use)
  string(REPLACE " or " "</code> or <code>" package "<code>${runtime_${i}_PACKAGES}</code>")
  if(NOT runtime_${i}_COMPONENT STREQUAL "main")
    string(REGEX REPLACE "s$" "ed" relation "${runtime_${i}_RELATION}")
    string(APPEND package " (${runtime_${i}_COMPONENT}: ${relation}, not required)")
  endif()
  html_escape("${runtime_${i}_NAME}" name)
  html_escape("${title}" title)
  string(APPEND rows "<tr><td>${name}</td><td>${use}</td><td>${package}</td><td>${title}</td></tr>\n")
  if(NOT runtime_${i}_NOTE STREQUAL "-")
    html_escape("${runtime_${i}_NOTE}" note)
    string(APPEND notes "<p><b>${name}.</b> ${note}</p>\n")
  endif()
endforeach()
set(CINDERVOX_LIBRARIES "${rows}")

# Where each licence's full text is: the copyright file carries it, or, for a licence whose text
# Debian keeps elsewhere (/usr/share/common-licenses, a library's own copyright file), names the
# file; a licence that also carries text of its own (an exception) is in both.
set(licences Apache-2.0)
foreach(i RANGE ${last})
  list(APPEND licences "${runtime_${i}_LICENCE}")
endforeach()
list(REMOVE_DUPLICATES licences)
set(places "")
foreach(licence IN LISTS licences)
  cindervox_licence("${LICENCES_DIR}" "${licence}" title text)
  string(REGEX MATCHALL "/usr/share/(common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9]|doc/[a-z0-9.+-]+/copyright)"
         elsewhere "${text}")
  list(REMOVE_DUPLICATES elsewhere)
  string(STRIP "${text}" text)
  set(where "")
  if(NOT elsewhere OR text MATCHES "\n\n")
    set(where "<code>/usr/share/doc/cindervox/copyright</code>")
  endif()
  foreach(file IN LISTS elsewhere)
    if(where)
      string(APPEND where " and ")
    endif()
    string(APPEND where "<code>${file}</code>")
  endforeach()
  html_escape("${title}" title)
  string(APPEND places "<li>${title}: ${where}</li>\n")
endforeach()
set(CINDERVOX_LICENCE_PLACES "${places}")
set(CINDERVOX_LIBRARY_NOTES "${notes}")

file(MAKE_DIRECTORY "${OUT_DIR}")
foreach(page welcome help legal)
  configure_file("${PAGES_DIR}/${page}.html.in" "${OUT_DIR}/${page}.html" @ONLY)
endforeach()
configure_file("${PAGES_DIR}/page.css" "${OUT_DIR}/page.css" COPYONLY)
configure_file("${ICON}" "${OUT_DIR}/cindervox.svg" COPYONLY)
