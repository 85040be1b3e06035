# The bulletin benchmark: bench/bulletins.sh times quiet runs on a large board
# and on realistic ones against the plain cost of the same reads and writes.
# quelt-compare times commands in turn; quelt-floor is the least a run must do.
if(UNIX)
  enable_language(C)
  add_executable(quelt-compare ${CMAKE_CURRENT_SOURCE_DIR}/compare.cpp)
  add_executable(quelt-floor ${CMAKE_CURRENT_SOURCE_DIR}/floor.c)
  set_target_properties(quelt-compare quelt-floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  add_custom_target(bench-bulletins
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/bulletins.sh ${CMAKE_BINARY_DIR}
    DEPENDS quelt quelt-board quelt-compare quelt-floor
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    USES_TERMINAL
    COMMENT "Timing quiet runs on a large board and on realistic ones")
endif()
