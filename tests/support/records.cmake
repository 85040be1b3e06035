# Byte images of the host programs' records, CONFIG.RA images and temporary boards.
target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/records.cpp)
# Access times and permissions, as the host keeps them.
if(WIN32)
  target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/host_files_windows.cpp)
else()
  target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/host_files_posix.cpp)
endif()
