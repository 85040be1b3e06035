# Cross-builds quelt.exe for 64-bit Windows with Debian's mingw-w64 compiler (the
# posix thread model, which std::thread and the other C++20 threading parts need),
# linked statically so that the program is one file without run-time DLLs:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=tools/toolchain-windows.cmake \
#         -DQUELT_TESTS=OFF
#   cmake --build build-windows --target quelt
#
# Where wine is installed it runs the Windows programs of the build (the picture
# compiler, the tests) on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(quelt_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${quelt_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${quelt_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${quelt_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${quelt_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(quelt_wine NAMES wine64 wine)
if(quelt_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${quelt_wine})
endif()
