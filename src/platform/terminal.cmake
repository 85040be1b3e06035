# The console hosts: the console model shown in the controlling terminal (keys
# read in raw mode) or the Windows console, on the outline of terminal/, and
# the opening of the host's console.
target_sources(quelt_core PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/open_console_${quelt_platform}.cpp
)
target_sources(quelt_core PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src FILES
  ${CMAKE_CURRENT_LIST_DIR}/linux_console.h
)
if(quelt_platform STREQUAL "posix")
  target_sources(quelt_core PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_signals_posix.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux_console_posix.cpp
  )
  target_sources(quelt_core PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src FILES
    ${CMAKE_CURRENT_LIST_DIR}/terminal_posix.h
    ${CMAKE_CURRENT_LIST_DIR}/terminal_signals_posix.h
  )
endif()
if(quelt_platform STREQUAL "windows")
  target_sources(quelt_core PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/terminal_windows.cpp)
  target_sources(quelt_core PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src FILES
    ${CMAKE_CURRENT_LIST_DIR}/terminal_windows.h
  )
  # The multimedia timer's millisecond resolution paces the show.
  target_link_libraries(quelt_core PUBLIC winmm)
endif()
