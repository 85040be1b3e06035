# The picture sources of src/images are turned into C++ at build time by
# quelt-image-compiler, a host tool built here. Its parser is a library of its
# own so that the tests can feed it malformed sources.
add_library(quelt_image_source STATIC ${CMAKE_CURRENT_SOURCE_DIR}/image_source.cpp)
# The code page 437 table is the console's own (a header, so the tool does not
# link the program's library).
target_include_directories(quelt_image_source PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                           PRIVATE ${CMAKE_SOURCE_DIR}/src)

add_executable(quelt-image-compiler ${CMAKE_CURRENT_SOURCE_DIR}/image_compiler.cpp)
target_link_libraries(quelt-image-compiler PRIVATE quelt_image_source)
set_target_properties(quelt-image-compiler PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
