# Writes the manual page cindervox(1), compressed, from the text `cindervox --help` prints
# (app/command_line_help.inc), so the two cannot say different things. Run by the build
# (app/CMakeLists.txt) with
#   cmake -DHELP=... -DOUT=.../cindervox.1.gz -DGZIP=... -DCINDERVOX_VERSION=... -P make_manual.cmake
#
# The help text's shape: the first line is "Usage: " and the synopsis; the paragraph after it
# describes the program (its first clause, up to ";" or ".", is the manual's one-line summary); an
# indented line starts an item (its name, at least two spaces, its text) and a line indented
# further continues the item's text; a line of its own that ends with ":" heads a section (its
# items and paragraphs follow it); the items before any heading are the options, the paragraphs
# before any heading the description.

cmake_minimum_required(VERSION 3.25)  # empty list elements (the empty lines) are kept

# TEXT made safe for roff: backslashes and hyphens escaped, a leading dot or quote kept literal.
function(roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# An item's name: options in bold, the words that stand for arguments (capitals) in italics.
function(roff_item_name name out)
  string(REPLACE " " ";" words "${name}")
  set(result "")
  foreach(word IN LISTS words)
    # Brackets around a word (an optional part) stay in the plain font.
    string(REGEX MATCH "^<cvx-open>" open "${word}")
    string(REGEX MATCH "<cvx-close>$" close "${word}")
    string(REGEX REPLACE "^<cvx-open>|<cvx-close>$" "" word "${word}")
    string(REPLACE "<cvx-open>" "[" open "${open}")
    string(REPLACE "<cvx-close>" "]" close "${close}")
    roff("${word}" r)
    if(word MATCHES "^-")
      set(r "\\fB${r}\\fR")
    elseif(word MATCHES "^[A-Z]+(\\.\\.\\.)?$")
      set(r "\\fI${r}\\fR")
    endif()
    string(APPEND result " ${open}${r}${close}")
  endforeach()
  string(STRIP "${result}" result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

file(READ "${HELP}" source)
string(FIND "${source}" "R\"help(" begin)
string(FIND "${source}" ")help\"" end)
if(begin LESS 0 OR end LESS begin)
  message(FATAL_ERROR "${HELP}: no R\"help(...)help\" text")
endif()
math(EXPR begin "${begin} + 7")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${source}" ${begin} ${length} help)
# Lines as a CMake list: semicolons and brackets must not act as list syntax.
string(REPLACE ";" "<cvx-semi>" help "${help}")
string(REPLACE "[" "<cvx-open>" help "${help}")
string(REPLACE "]" "<cvx-close>" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

list(POP_FRONT lines usage)
if(NOT usage MATCHES "^Usage: cindervox (.*)$")
  message(FATAL_ERROR "${HELP}: the first line is not \"Usage: cindervox ...\"")
endif()
set(synopsis_words "${CMAKE_MATCH_1}")

set(section OPTIONS)  # where items before any heading go
set(sections DESCRIPTION OPTIONS)
set(text_DESCRIPTION "")
set(text_OPTIONS "")
set(summary "")
set(paragraph "")  # the paragraph being gathered, in roff
set(in_item OFF)
# Text with the list-safe bracket marks turned back into brackets.
function(unmark text out)
  string(REPLACE "<cvx-open>" "[" text "${text}")
  string(REPLACE "<cvx-close>" "]" text "${text}")
  string(REPLACE "<cvx-semi>" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*):$")
    unmark("${CMAKE_MATCH_1}" section)
    string(TOUPPER "${section}" section)
    list(APPEND sections "${section}")
    set(text_${section} "")
    set(in_item OFF)
  elseif(line MATCHES "^  ([^ ].*[^ ]|[^ ])  +([^ ].*)$")
    roff_item_name("${CMAKE_MATCH_1}" name)
    unmark("${CMAKE_MATCH_2}" item_text)
    roff("${item_text}" item_text)
    string(APPEND text_${section} ".TP\n${name}\n${item_text}\n")
    set(in_item ON)
  elseif(line MATCHES "^   +([^ ].*)$" AND in_item)
    unmark("${CMAKE_MATCH_1}" more)
    roff("${more}" more)
    string(APPEND text_${section} "${more}\n")
  elseif(line STREQUAL "")
    set(in_item OFF)
    if(NOT paragraph STREQUAL "")
      if(section STREQUAL "OPTIONS")
        set(target DESCRIPTION)
      else()
        set(target ${section})
      endif()
      string(APPEND text_${target} ".PP\n${paragraph}")
      set(paragraph "")
    endif()
  else()
    if(summary STREQUAL "" AND line MATCHES "^(([^<.]|<[^c])+)")
      string(STRIP "${CMAKE_MATCH_1}" summary)
      string(SUBSTRING "${summary}" 0 1 first)
      string(TOLOWER "${first}" first)
      string(SUBSTRING "${summary}" 1 -1 rest)
      set(summary "${first}${rest}")
    endif()
    unmark("${line}" line)
    roff("${line}" line)
    string(APPEND paragraph "${line}\n")
  endif()
endforeach()
if(NOT paragraph STREQUAL "")
  string(APPEND text_${section} ".PP\n${paragraph}")
endif()

roff_item_name("${synopsis_words}" synopsis)
roff("${summary}" summary)
set(page ".\\\" The manual page of cindervox, made from its --help text.\n")
string(APPEND page ".TH CINDERVOX 1 \"\" \"cindervox ${CINDERVOX_VERSION}\" \"User Commands\"\n"
       ".SH NAME\ncindervox \\- ${summary}\n.SH SYNOPSIS\n\\fBcindervox\\fR ${synopsis}\n")
list(REMOVE_DUPLICATES sections)
foreach(section IN LISTS sections)
  if(NOT text_${section} STREQUAL "")
    string(REGEX REPLACE "^\\.PP\n" "" body "${text_${section}}")
    string(APPEND page ".SH ${section}\n${body}")
  endif()
endforeach()

get_filename_component(out_dir "${OUT}" DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" plain "${OUT}")
file(WRITE "${plain}" "${page}")
# -n: no name or time in the header, so the same text makes the same file.
execute_process(COMMAND "${GZIP}" -9nf "${plain}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip ${plain} failed")
endif()
