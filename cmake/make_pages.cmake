# Writes the application's local pages (welcome, help, legal information) into OUT_DIR from the
# templates in PAGES_DIR: the help page carries README (as its text), the legal page the licence
# text LICENSE names when there is one. Run by the build (app/CMakeLists.txt) with
#   cmake -DPAGES_DIR=... -DOUT_DIR=... -DREADME=... -DLICENSE=... -DICON=...
#         -DCINDERVOX_VERSION=... -P make_pages.cmake

# Text made safe to stand inside HTML.
function(html_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${README}" readme)
html_escape("${readme}" CINDERVOX_README)
if(LICENSE AND EXISTS "${LICENSE}")
  file(READ "${LICENSE}" license)
  html_escape("${license}" license)
  set(CINDERVOX_LICENSE "<h2>Cindervox</h2>\n<pre>${license}</pre>")
else()
  set(CINDERVOX_LICENSE
      "<h2>Cindervox</h2>\n<p>Cindervox ${CINDERVOX_VERSION}. No licence text ships with this "
      "version: the terms under which it is given are those its maker states with the source.</p>")
  string(JOIN "" CINDERVOX_LICENSE ${CINDERVOX_LICENSE})
endif()

file(MAKE_DIRECTORY "${OUT_DIR}")
foreach(page welcome help legal)
  configure_file("${PAGES_DIR}/${page}.html.in" "${OUT_DIR}/${page}.html" @ONLY)
endforeach()
configure_file("${PAGES_DIR}/page.css" "${OUT_DIR}/page.css" COPYONLY)
configure_file("${ICON}" "${OUT_DIR}/cindervox.svg" COPYONLY)
