#!/usr/bin/env bash
# Sets up a Debian machine, builds brindlewick and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
# The normal run also cross-builds the Windows player (build-win/) and tests it under Wine,
# and checks that the 32-bit Windows player (build-win32/) still builds.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"

build=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags+=(-DBW_SANITIZE=ON -DBW_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  "$(pwd)/scripts/build-windows.sh"
  "$(pwd)/scripts/build-windows.sh" --x86
  flags+=(-DBW_WINDOWS_EXE="$(pwd)/build-win/app/brindlewick.exe")
fi

jobs=$(nproc)
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
