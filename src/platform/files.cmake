# The host's files, dates, break requests and fatal signals on a POSIX system.
target_sources(quelt_core PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/files_posix.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/interrupt_posix.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fatal_signals_posix.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/date_posix.cpp
)
target_sources(quelt_core PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src FILES
  ${CMAKE_CURRENT_LIST_DIR}/files.h
  ${CMAKE_CURRENT_LIST_DIR}/interrupt.h
  ${CMAKE_CURRENT_LIST_DIR}/fatal_signals.h
  ${CMAKE_CURRENT_LIST_DIR}/date.h
)
