# The terminal benchmarks. quelt-terminal-bytes plays an ordinary run's show on
# the console model and counts the bytes each colour method sends;
# quelt-terminal-pacing runs the program in a pseudo-terminal that answers like
# a terminal, timing the whole run against the show's pause budget and
# counting what the program really sends.
add_executable(quelt-terminal-bytes ${CMAKE_CURRENT_SOURCE_DIR}/terminal_bytes.cpp)
target_link_libraries(quelt-terminal-bytes PRIVATE quelt_core)
set_target_properties(quelt-terminal-bytes PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(UNIX)
  add_executable(quelt-terminal-pacing ${CMAKE_CURRENT_SOURCE_DIR}/terminal_pacing.cpp)
  target_link_libraries(quelt-terminal-pacing PRIVATE util)
  set_target_properties(quelt-terminal-pacing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  add_custom_target(bench-terminal
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/terminal.sh ${CMAKE_BINARY_DIR}
    DEPENDS quelt quelt-board quelt-terminal-bytes quelt-terminal-pacing
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    USES_TERMINAL
    COMMENT "Counting the bytes and timing the show of an ordinary run in a terminal")
endif()
