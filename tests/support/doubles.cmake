# Console test doubles: virtual clock, scripted keyboard, recording monitor.
target_sources(quelt_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/console_doubles.cpp)
