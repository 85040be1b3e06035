# quelt-board writes the data files of a BBS installation (CONFIG.RA, LASTCALL.BBS,
# INBOUND.HIS, OUTBOUND.HIS) for the example board and for the benchmark. It stands
# alone: it uses nothing of the program's library.
add_executable(quelt-board ${CMAKE_CURRENT_SOURCE_DIR}/make_board.cpp)
set_target_properties(quelt-board PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Installed for a sysop's trial run on the example board, in the package's
# library directory rather than on the PATH: a real board has no use for it.
install(TARGETS quelt-board RUNTIME DESTINATION lib/quelt)
