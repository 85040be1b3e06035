# The whole-run harness: board, doubles, standard output, one date.
target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/whole_run.cpp)
# The host's error codes that the file layer's fault seam is given.
target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/host_errors_${quelt_platform}.cpp)
# The file layer's fault seam: the host's file calls, counted, some failing.
target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/file_faults.cpp)
