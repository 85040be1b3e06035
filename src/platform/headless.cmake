# The console host for a run without a controlling terminal.
target_sources(quelt_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/headless_posix.cpp)
