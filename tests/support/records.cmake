# Byte images of the host programs' records, CONFIG.RA images and temporary boards.
target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/records.cpp)
# Access times and permissions, as the host keeps them.
target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/host_files_${quelt_platform}.cpp)
