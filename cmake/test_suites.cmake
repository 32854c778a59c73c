# CTest entries for a GoogleTest binary: by default one entry per test suite, named after the
# suite ("ZipWriter.*"), which runs the binary once with --gtest_filter=ZipWriter.*. A test binary
# maps the sanitizer runtime, the engine and Qt when it starts, so one process per test case would
# spend most of the run starting processes. A failing case is named in the output
# ("[  FAILED  ] ZipWriter.Case"). A suite whose name an earlier binary's suite has already taken
# is named after its binary as well ("zip_tests:ZipTimestampTest.*"). To run one case, run the
# binary with --gtest_filter=ZipWriter.Case, or configure with -DCINDERVOX_TEST_PER_CASE=ON, which
# gives one entry per test case ("ctest -R '^ZipWriter.Case$'"), as gtest_discover_tests does.
#
# The suites are listed after each link (--gtest_list_tests), so a new test needs no edit here.
option(CINDERVOX_TEST_PER_CASE "One CTest entry per GoogleTest case instead of one per suite" OFF)

include(GoogleTest)

# cindervox_add_gtests(TARGET [PROPERTIES NAME VALUE...]): the CTest entries of the test binary
# TARGET, each with the test properties given. An entry named in CINDERVOX_TEST_COSTS (a list of
# "ENTRY=SECONDS") gets that COST, so that ctest starts it before the quick ones.
function(cindervox_add_gtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  if(CINDERVOX_TEST_PER_CASE)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ${arg_PROPERTIES})
    return()
  endif()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_ctest.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D LIST_FILE=${list_file} -P ${CINDERVOX_LIST_TEST_SUITES}
    BYPRODUCTS ${list_file}
    VERBATIM)
  # The properties, quoted for the file CTest reads.
  set(properties)
  list(LENGTH arg_PROPERTIES count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET arg_PROPERTIES ${i} name)
      list(GET arg_PROPERTIES ${j} value)
      string(REPLACE "\\" "\\\\" value "${value}")
      string(REPLACE "\"" "\\\"" value "${value}")
      string(REPLACE "$" "\\$" value "${value}")
      string(APPEND properties " ${name} \"${value}\"")
    endforeach()
  endif()
  file(GENERATE OUTPUT ${ctest_file} CONTENT
"set(costs \"${CINDERVOX_TEST_COSTS}\")
if(EXISTS \"${list_file}\")
  include(\"${list_file}\")
  foreach(suite IN LISTS suites)
    set(name \"\${suite}.*\")
    list(FIND cindervox_test_names \"\${name}\" taken)
    if(NOT taken EQUAL -1)
      set(name \"${target}:\${suite}.*\")
    endif()
    list(APPEND cindervox_test_names \"\${name}\")
    add_test(\"\${name}\" \"$<TARGET_FILE:${target}>\" \"--gtest_filter=\${suite}.*\")
    set_tests_properties(\"\${name}\" PROPERTIES${properties})
    foreach(cost IN LISTS costs)
      string(FIND \"\${cost}\" \"=\" at REVERSE)
      string(SUBSTRING \"\${cost}\" 0 \${at} costName)
      if(costName STREQUAL name)
        math(EXPR at \"\${at} + 1\")
        string(SUBSTRING \"\${cost}\" \${at} -1 seconds)
        set_tests_properties(\"\${name}\" PROPERTIES COST \${seconds})
      endif()
    endforeach()
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
set(CINDERVOX_LIST_TEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake)
