# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#
# The compilers come in two threading flavours, "-win32" and "-posix"; the
# unsuffixed names follow the system's alternatives.  The library only needs
# lock-free std::atomic, which both provide without a thread library, so the
# win32 flavour is preferred: it never brings in libwinpthread-1.dll, whatever
# links against it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESMORA_MINGW_TRIPLET x86_64-w64-mingw32 CACHE STRING "MinGW-w64 target triplet")
set(_mingw ${TESMORA_MINGW_TRIPLET})

find_program(CMAKE_C_COMPILER NAMES ${_mingw}-gcc-win32 ${_mingw}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_mingw}-g++-win32 ${_mingw}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_mingw}-windres)

# Headers and libraries of the target come from the MinGW-w64 sysroot only;
# programs (code generators, test tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their own C++ runtime, so that they run on any Windows machine
# (and under Wine) without MinGW's DLLs beside them.  The library itself is
# linked by the C driver and needs none of it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
