# The console host for a run without a controlling terminal or console.
target_sources(quelt_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/headless.cpp)
target_sources(quelt_core PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src FILES
  ${CMAKE_CURRENT_LIST_DIR}/host_console.h
)
