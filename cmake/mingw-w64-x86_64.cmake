# Cross-builds the core, the command line, the window and the core's tests for 64-bit
# Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs link libgcc, libstdc++ and winpthread statically, so each .exe
# runs on its own, under Windows or Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ravik_mingw_prefix x86_64-w64-mingw32)
# The -posix variant: the plain compiler uses the win32 thread model, which
# has no std::thread in this release.
set(CMAKE_C_COMPILER ${ravik_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ravik_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${ravik_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ravik_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The static zlib (package libz-mingw-w64-dev), for the CRC cross-check test.
set(ZLIB_USE_STATIC_LIBS ON)

# Tests and test discovery run the programs through Wine.
find_program(RAVIK_WINE wine)
if(RAVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RAVIK_WINE})
endif()
