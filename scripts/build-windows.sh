#!/usr/bin/env bash
# Cross-builds the Windows player with mingw-w64: build-win/app/brindlewick.exe, one
# self-contained 64-bit executable that needs only the system's own DLLs.
#   scripts/build-windows.sh            setup, configure and build
#   BW_WIN_BUILD=dir scripts/build-windows.sh   another build folder
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"

build=${BW_WIN_BUILD:-build-win}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" --target brindlewick -j "$(nproc)"

exe="$build/app/brindlewick.exe"
# Anything but the system's DLLs would have to travel with the demo.
allowed='^(KERNEL32|USER32|GDI32|OPENGL32|WINMM|msvcrt|ADVAPI32|SHELL32|ole32|api-ms-win-.*)\.dll$'
extra=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | grep -Eiv "$allowed" || true)
if [ -n "$extra" ]; then
  echo "build-windows: $exe needs DLLs that Windows does not ship: $extra" >&2
  exit 1
fi
echo "build-windows: $exe"
