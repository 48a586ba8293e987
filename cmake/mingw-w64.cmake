# Cross-building for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64): the POSIX
# threads flavour of the compiler, as the export pipeline's workers are std::threads. Programs are
# linked statically, so lightshow.exe runs without any of the compiler's DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Only the cross compiler's own tree holds libraries and headers for Windows; programs (and the
# header-only libraries the host's Debian packages bring) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run the programs through Wine.
find_program(LIGHTSHOW_WINE NAMES wine wine64)
if(LIGHTSHOW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${LIGHTSHOW_WINE}")
endif()
