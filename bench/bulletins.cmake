# The bulletin benchmark: bench/bulletins.sh times a quiet run on a board of a
# million records per data file against cat reading the same data, and reports
# the run's peak memory. quelt-time-run is its timing wrapper.
if(UNIX)
  add_executable(quelt-time-run ${CMAKE_CURRENT_SOURCE_DIR}/time_run.cpp)
  set_target_properties(quelt-time-run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  add_custom_target(bench-bulletins
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/bulletins.sh ${CMAKE_BINARY_DIR}
    DEPENDS quelt quelt-board quelt-time-run
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    USES_TERMINAL
    COMMENT "Timing quiet runs on a board of a million records per data file")
endif()
