#!/usr/bin/env bash
# Cross-builds the Windows player with mingw-w64: one self-contained executable that
# needs only the system's own DLLs.
#   scripts/build-windows.sh          64-bit: build-win/app/brindlewick.exe
#   scripts/build-windows.sh --x86    32-bit: build-win32/app/brindlewick.exe
# Any further arguments go to CMake (for example -DBW_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"

build=build-win
triple=x86_64-w64-mingw32
toolchain=cmake/mingw-w64-x86_64.cmake
if [ "${1:-}" = "--x86" ]; then
  shift
  build=build-win32
  triple=i686-w64-mingw32
  toolchain=cmake/mingw-w64-i686.cmake
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/$toolchain" "$@" >/dev/null
cmake --build "$build" --target brindlewick -j "$(nproc)"

exe="$build/app/brindlewick.exe"
# Anything but the system's DLLs would have to travel with the demo.
allowed='^(KERNEL32|USER32|GDI32|OPENGL32|WINMM|msvcrt)\.dll$'
extra=$("$triple-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | grep -Eiv "$allowed" || true)
if [ -n "$extra" ]; then
  echo "build-windows: $exe needs DLLs that Windows does not ship: $extra" >&2
  exit 1
fi
echo "build-windows: $exe"
