# Reads cmake/runtime_libraries.txt, the one list of what the installed program links, loads and
# runs, and makes from it what the package and the legal page say about them: the package
# relations (cmake/packaging.cmake), the machine-readable copyright file (cmake/packaging.cmake)
# and the legal page's table (cmake/make_pages.cmake, in script mode). The licence texts are in
# cmake/licences/, one file per licence short name (spaces written as "_"): the name a reader
# knows the licence by on its first line, an empty line, then the text the copyright file carries.

set(CINDERVOX_RUNTIME_COLUMNS how sonames packages relation component licence name copyright note)

# Sets <prefix>_COUNT and, for each row i from 0, <prefix>_<i>_<COLUMN> for every column above.
function(cindervox_read_runtime_libraries list_file prefix)
  file(STRINGS "${list_file}" lines REGEX "^[a-z][a-z -]* \\| ")
  list(LENGTH CINDERVOX_RUNTIME_COLUMNS columns)
  set(count 0)
  foreach(line IN LISTS lines)
    string(REPLACE " | " ";" fields "${line}")
    list(LENGTH fields n)
    if(NOT n EQUAL columns)
      message(FATAL_ERROR "${list_file}: ${columns} columns expected, ${n} in: ${line}")
    endif()
    set(i 0)
    foreach(column IN LISTS CINDERVOX_RUNTIME_COLUMNS)
      list(GET fields ${i} value)
      string(STRIP "${value}" value)
      string(TOUPPER ${column} column)
      set(${prefix}_${count}_${column} "${value}" PARENT_SCOPE)
      math(EXPR i "${i} + 1")
    endforeach()
    list(GET fields 3 relation)
    list(GET fields 4 component)
    if(NOT relation MATCHES "^(depends|recommends|suggests)$"
       OR NOT component MATCHES "^(main|contrib|non-free)$")
      message(FATAL_ERROR "${list_file}: unknown relation or component in: ${line}")
    endif()
    if(relation STREQUAL "depends" AND NOT component STREQUAL "main")
      # A package of main may only depend on packages of main.
      message(FATAL_ERROR "${list_file}: a package of ${component} cannot be a dependency: ${line}")
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
  set(${prefix}_COUNT ${count} PARENT_SCOPE)
endfunction()

# The package relation field of the rows with RELATION (depends, recommends or suggests) that the
# program loads or runs: each row's packages as one alternative group ("a | b"), each group once, in
# the list's order. The linked rows are left out: dpkg-shlibdeps names their packages, with the
# versions the program needs, and a package named twice in Depends is an error to lintian.
function(cindervox_package_relation prefix relation out)
  set(groups)
  math(EXPR last "${${prefix}_COUNT} - 1")
  foreach(i RANGE ${last})
    if(${prefix}_${i}_RELATION STREQUAL relation AND NOT ${prefix}_${i}_HOW STREQUAL "linked")
      string(REPLACE " or " " | " group "${${prefix}_${i}_PACKAGES}")
      list(APPEND groups "${group}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES groups)
  list(JOIN groups ", " field)
  set(${out} "${field}" PARENT_SCOPE)
endfunction()

# The file of a licence's text in LICENCES_DIR; fails when there is none.
function(cindervox_licence_file licences_dir licence out)
  string(REPLACE " " "_" name "${licence}")
  set(path "${licences_dir}/${name}.txt")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "No licence text for ${licence}: ${path} is missing")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# A licence's title (its first line) and text (what follows the empty line after it).
function(cindervox_licence licences_dir licence title_out text_out)
  cindervox_licence_file("${licences_dir}" "${licence}" path)
  file(READ "${path}" content)
  string(FIND "${content}" "\n\n" cut)
  if(cut LESS 1)
    message(FATAL_ERROR "${path}: a title line and an empty line expected first")
  endif()
  string(SUBSTRING "${content}" 0 ${cut} title)
  math(EXPR cut "${cut} + 2")
  string(SUBSTRING "${content}" ${cut} -1 text)
  set(${title_out} "${title}" PARENT_SCOPE)
  set(${text_out} "${text}" PARENT_SCOPE)
endfunction()

# TEXT as the continuation lines of a copyright-file field: each line indented by one space, an
# empty line written as " .".
function(cindervox_dep5_text text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REGEX REPLACE "\n [ \t]*(\n|$)" "\n .\\1" text "${text}")
  string(REGEX REPLACE "\n [ \t]*(\n|$)" "\n .\\1" text "${text}")  # runs of empty lines
  string(REGEX REPLACE " +\n" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# How a row reaches the program, in words.
function(cindervox_runtime_use prefix i out)
  set(how "${${prefix}_${i}_HOW}")
  if(how STREQUAL "linked")
    set(words "linked by the program")
  elseif(how STREQUAL "loaded")
    set(words "loaded by the program at its first use")
  elseif(how MATCHES "^loaded by (.+)$")
    set(words "loaded at its first use by the program's helper ${CMAKE_MATCH_1}, which the program runs")
  else()
    set(words "run by the program")
  endif()
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

# Writes OUT_FILE, the machine-readable copyright file (copyright-format 1.0): the program's own
# terms (OWN_LICENCE, by CONTACT) for every file of the package, then one paragraph for each
# library or program of the list, then the text of each licence named, once.
function(cindervox_write_copyright prefix licences_dir own_licence own_copyright contact out_file)
  set(out "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  string(APPEND out "Upstream-Name: Cindervox\nUpstream-Contact: ${contact}\n")
  string(APPEND out "Comment: Cindervox links or loads the libraries below, and runs the programs\n"
         " below, from their own Debian packages; none of them ships in this package. Each\n"
         " paragraph names them by the files the program asks for.\n\n")
  string(APPEND out "Files: *\nCopyright: ${own_copyright}\nLicense: ${own_licence}\n")
  set(licences "${own_licence}")
  math(EXPR last "${${prefix}_COUNT} - 1")
  foreach(i RANGE ${last})
    set(files "${${prefix}_${i}_SONAMES}")
    if(files STREQUAL "-")
      set(files "${${prefix}_${i}_PACKAGES}")
      string(REPLACE " or " " " files "${files}")
    endif()
    string(REPLACE ", " " " files "${files}")
    cindervox_runtime_use(${prefix} ${i} use)
    set(relation "${${prefix}_${i}_RELATION}")
    if(relation STREQUAL "depends")
      set(relation "depends on")
    endif()
    string(APPEND out "\nFiles: ${files}\nCopyright: ${${prefix}_${i}_COPYRIGHT}\n"
           "License: ${${prefix}_${i}_LICENCE}\n"
           "Comment: ${${prefix}_${i}_NAME}, ${use}, from the package "
           "${${prefix}_${i}_PACKAGES} (${${prefix}_${i}_COMPONENT}), which this package ${relation}\n")
    list(APPEND licences "${${prefix}_${i}_LICENCE}")
  endforeach()
  list(REMOVE_DUPLICATES licences)
  foreach(licence IN LISTS licences)
    cindervox_licence("${licences_dir}" "${licence}" title text)
    cindervox_dep5_text("${text}" text)
    string(APPEND out "\nLicense: ${licence}\n${text}\n")
  endforeach()
  file(WRITE "${out_file}.new" "${out}")
  file(COPY_FILE "${out_file}.new" "${out_file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out_file}.new")
endfunction()
