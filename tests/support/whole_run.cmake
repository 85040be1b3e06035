# The whole-run harness: board, doubles, standard output, one date.
target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/whole_run.cpp)
