# Cross build for 32-bit Windows (x86):
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(BW_MINGW_TRIPLE i686-w64-mingw32)
# Floats in SSE registers, as on x86-64: the x87 unit's wider intermediates would
# round differently and change pixels and samples. SSE2 is also what the image
# code's vector paths are written for; every x86 processor of this century has it.
set(BW_MINGW_ARCH_FLAGS "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
