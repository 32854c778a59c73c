# CTest entries for a GoogleTest binary: by default one entry per test suite, named after the
# suite ("ZipWriter.*"), which runs the binary once with --gtest_filter=ZipWriter.*. A test binary
# maps the sanitizer runtime, the engine and Qt when it starts, so one process per test case would
# spend most of the run starting processes. A failing case is named in the output
# ("[  FAILED  ] ZipWriter.Case"). A suite whose name an earlier binary's suite has already taken
# is named after its binary as well ("zip_tests:ZipTimestampTest.*"). To run one case, run the
# binary with --gtest_filter=ZipWriter.Case, or configure with -DCINDERVOX_TEST_PER_CASE=ON, which
# gives one entry per test case ("ctest -R '^ZipWriter.Case$'"), as gtest_discover_tests does.
#
# Suites whose cases each take long (the end-to-end tests, which start the program many times)
# get one entry per case instead ("EndToEnd.TermAndKill"), so that one slow case cannot take the
# whole suite past its time limit, and each case can have a limit and a cost of its own.
#
# The suites and their cases are listed after each link (--gtest_list_tests), so a new test, or a
# new case of a suite split into cases, needs no edit here.
option(CINDERVOX_TEST_PER_CASE "One CTest entry per GoogleTest case instead of one per suite" OFF)

# The value of `variable` for a quoted argument in a file CMake reads.
macro(cindervox_quote_for_ctest variable)
  string(REPLACE "\\" "\\\\" ${variable} "${${variable}}")
  string(REPLACE "\"" "\\\"" ${variable} "${${variable}}")
  string(REPLACE "$" "\\$" ${variable} "${${variable}}")
endmacro()

# cindervox_add_gtests(TARGET [EACH_CASE REGEX] [PROPERTIES NAME VALUE...]): the CTest entries of
# the test binary TARGET, each with the test properties given; the suites whose name matches REGEX
# get one entry per case. Each entry can have settings of its own, in lists of the calling folder:
#   CINDERVOX_TEST_COSTS     "ENTRY=SECONDS": the entry's COST, so that ctest starts it before the
#                            quick ones;
#   CINDERVOX_TEST_TIMEOUTS  "ENTRY=SECONDS": the entry's TIMEOUT, for the entries that take longer
#                            than the limit the run gives the others (ctest --timeout);
#   CINDERVOX_TEST_SERIAL    "ENTRY": entries that run while no other entry runs (RUN_SERIAL), for
#                            tests that load the machine on purpose.
# In these lists "Suite.*" also names every entry of a suite split into cases, unless the case is
# named itself ("Suite.Case").
function(cindervox_add_gtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EACH_CASE" "PROPERTIES")
  if(CINDERVOX_TEST_PER_CASE)
    set(arg_EACH_CASE ".")
  endif()
  cindervox_quote_for_ctest(arg_EACH_CASE)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_ctest.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D LIST_FILE=${list_file} -P ${CINDERVOX_LIST_TEST_SUITES}
    BYPRODUCTS ${list_file}
    VERBATIM)
  # The properties (and the pattern), quoted for the file CTest reads.
  set(properties)
  list(LENGTH arg_PROPERTIES count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET arg_PROPERTIES ${i} name)
      list(GET arg_PROPERTIES ${j} value)
      cindervox_quote_for_ctest(value)
      string(APPEND properties " ${name} \"${value}\"")
    endforeach()
    set(properties "set_tests_properties(\"\${entry}\" PROPERTIES${properties})")
  endif()
  file(GENERATE OUTPUT ${ctest_file} CONTENT
"set(target \"${target}\")
set(executable \"$<TARGET_FILE:${target}>\")
set(list_file \"${list_file}\")
set(each_case \"${arg_EACH_CASE}\")
set(costs \"${CINDERVOX_TEST_COSTS}\")
set(timeouts \"${CINDERVOX_TEST_TIMEOUTS}\")
set(serial \"${CINDERVOX_TEST_SERIAL}\")
macro(cindervox_entry_properties entry)
  ${properties}
endmacro()
include(\"${CINDERVOX_GTEST_ENTRIES}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
set(CINDERVOX_LIST_TEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake)
set(CINDERVOX_GTEST_ENTRIES ${CMAKE_CURRENT_LIST_DIR}/gtest_entries.cmake)
