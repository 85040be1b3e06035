# Byte images of the host programs' records, CONFIG.RA images and temporary boards.
target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/records.cpp)
