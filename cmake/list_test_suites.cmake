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
# "  # TypeParam = ..." after it); its cases follow, indented. Disabled suites do not run.
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "^DISABLED_" AND NOT suite MATCHES "/DISABLED_")
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
file(WRITE "${LIST_FILE}.new" "set(suites ${suites})\n")
file(RENAME "${LIST_FILE}.new" "${LIST_FILE}")
