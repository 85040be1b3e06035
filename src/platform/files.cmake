# The host's file calls, dates, break requests and fatal signals.
target_sources(quelt_core PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/file_calls_${quelt_platform}.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/interrupt_${quelt_platform}.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/fatal_signals_${quelt_platform}.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/date_${quelt_platform}.cpp
)
target_sources(quelt_core PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR}/src FILES
  ${CMAKE_CURRENT_LIST_DIR}/interrupt.h
  ${CMAKE_CURRENT_LIST_DIR}/fatal_signals.h
  ${CMAKE_CURRENT_LIST_DIR}/date.h
)
if(WIN32)
  # The file layer's wide-character calls, and no min/max macros in the way of
  # the standard library's.
  target_compile_definitions(quelt_core PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()
