# Run after a test binary links (cmake/test_suites.cmake): lists its GoogleTest suites into
# LIST_FILE, as "set(suites ...)", for CTest to make one entry per suite.
# cmake -D TEST_EXECUTABLE=... -D LIST_FILE=... -P list_test_suites.cmake
# Straight after the link, starting the binary can fail with "Text file busy": a process forked
# elsewhere in a parallel build may still hold the linker's output open for writing until it
# execs. That passes within moments, so the listing is tried a few times.
foreach(attempt RANGE 1 5)
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE output RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result MATCHES "Text file busy")
    break()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 1)
endforeach()
if(NOT result EQUAL 0)
  file(REMOVE "${LIST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}")
endif()
# A suite's line starts in the first column and ends with "." (a typed suite's with
# "  # TypeParam = ..." after it); its cases follow, indented (a value-parameterized case's with
# "  # GetParam() = ..." after it). Disabled suites and cases do not run. Each suite's cases are
# listed too, as "set(cases_SUITE ...)", for the suites that get one entry per case.
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites)
set(suite)
set(content)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
      set(suite)
    else()
      list(APPEND suites "${suite}")
    endif()
  elseif(NOT suite STREQUAL "" AND line MATCHES "^  ([^ #][^ ]*)( .*)?$")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      list(APPEND "cases_${suite}" "${case}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
foreach(suite IN LISTS suites)
  list(REMOVE_DUPLICATES "cases_${suite}")
  string(APPEND content "set(\"cases_${suite}\" ${cases_${suite}})\n")
endforeach()
file(WRITE "${LIST_FILE}.new" "set(suites ${suites})\n${content}")
file(RENAME "${LIST_FILE}.new" "${LIST_FILE}")
