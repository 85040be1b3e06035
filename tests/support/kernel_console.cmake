# The stand-in for the kernel's console calls.
target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fake_kernel_console.cpp)
