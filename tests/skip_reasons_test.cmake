# Checks that CTest's run of a project prints why its skipped tests were
# skipped, as tests/skip_reasons.sh finds the reasons: a small project with a
# harness that says "SKIPPED: ..." and exits 77, a GoogleTest skip, a test
# that passes and one that fails (whose "SKIPPED:" line is no skip), run by
# ctest in a folder whose name holds a blank.
#
#   cmake -DSCRIPT=<skip_reasons.sh> -DWORK=<folder> -P skip_reasons_test.cmake

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/project")
file(WRITE "${WORK}/project/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_test(NAME harness COMMAND sh -c "echo 'SKIPPED: no frobnicator here'; exit 77")
set_tests_properties(harness PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Suite.Case COMMAND sh -c "printf '[ RUN      ] Suite.Case\nx.cpp:1: Skipped\nonly root may\ndo it\n\n[  SKIPPED ] Suite.Case (0 ms)\n'")
set_tests_properties(Suite.Case PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME fine COMMAND sh -c "echo fine")
add_test(NAME broken COMMAND sh -c "echo 'SKIPPED: not a skip'; exit 1")
file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
     "set(CTEST_CUSTOM_POST_TEST \"sh \\\"${SCRIPT}\\\" \\\"${CMAKE_BINARY_DIR}/Testing/Temporary\\\"\")\n")
]=])
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK}/project" -B "${WORK}/build tree"
                        "-DSCRIPT=${SCRIPT}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the small project does not configure: ${status}")
endif()
execute_process(COMMAND ctest --test-dir "${WORK}/build tree" --output-on-failure -j 4
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(printed "${out}${err}")
foreach(line "Why the skipped tests were skipped:" "  harness: no frobnicator here"
             "  Suite.Case: only root may do it")
  string(FIND "${printed}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(SEND_ERROR "ctest's run does not print [${line}]:\n${printed}")
  endif()
endforeach()
foreach(name fine broken)
  string(FIND "${printed}" "  ${name}: " at)
  if(NOT at EQUAL -1)
    message(SEND_ERROR "ctest's run names ${name} among the skipped tests:\n${printed}")
  endif()
endforeach()
