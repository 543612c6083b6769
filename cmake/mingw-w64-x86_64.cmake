# Cross-compiles tapetone.exe for 64-bit Windows with Debian's mingw-w64 (the
# POSIX-threads flavour) and runs the built programs under wine.
#   cmake -S . -B build-win --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAPETONE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAPETONE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAPETONE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TAPETONE_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAPETONE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program links the C and C++ run-times statically: only Windows' own DLLs
# are needed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TAPETONE_WINE wine)
if(TAPETONE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAPETONE_WINE})
endif()
