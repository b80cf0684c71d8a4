# What both Windows cross builds share; the toolchain files name the target first
# (BW_MINGW_TRIPLE, CMAKE_SYSTEM_PROCESSOR and any BW_MINGW_ARCH_FLAGS) and then
# include this.
#
# Debian's mingw-w64 in its posix threads flavour, which std::thread needs. The result
# is one self-contained executable: the C and C++ runtimes and winpthreads are linked
# in, so it needs only the system's DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${BW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BW_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -s")

# The cross build makes the player only; tests, benchmarks and tools run on Linux.
set(BW_TESTS OFF CACHE BOOL "" FORCE)
set(BW_BENCH OFF CACHE BOOL "" FORCE)

# The optimisation level of the Linux build (RelWithDebInfo), without the debug info.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
# GCC 12 misreads std::string's operator+ under -O2 (its bug 105329) and warns of an
# overlapping copy that cannot happen; only the mingw-w64 build of it trips on ours.
set(CMAKE_C_FLAGS_INIT "${BW_MINGW_ARCH_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${BW_MINGW_ARCH_FLAGS} -Wno-restrict")
