#!/usr/bin/env bash
# Sets up a Debian machine, builds brindlewick and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build (Clang) in build-asan/
# The normal run also cross-builds the 64-bit and 32-bit Windows players (build-win/ and
# build-win32/) and tests each under Wine, and builds the web player (build-web/), which
# the CTest tests labelled "web" play in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"

# Whether any warning (shadowed names included) stops the builds, the Windows ones too.
warnings=(-DBW_WERROR=ON)

build=build
# Line tables only: a failure's stack still names its lines, and the build takes a
# third less time than with full debugging data.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "${warnings[@]}")
select=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  # Clang: its sanitizer builds take a quarter of GCC's time, and its warnings are a
  # second opinion on the tree.
  export CC=clang CXX=clang++
  flags+=(-DBW_SANITIZE=ON -DBW_BENCH=OFF)
  # The browser checks play the WebAssembly build, which the sanitizers do not reach:
  # they run once, in the normal pass.
  select=(-LE web)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  "$(pwd)/scripts/build-windows.sh" "${warnings[@]}"
  "$(pwd)/scripts/build-windows.sh" --x86 "${warnings[@]}"
  "$(pwd)/scripts/build-web.sh" "${warnings[@]}"
  flags+=(-DBW_WINDOWS_EXE="$(pwd)/build-win/app/brindlewick.exe"
          -DBW_WINDOWS_EXE_X86="$(pwd)/build-win32/app/brindlewick.exe")
fi

jobs=$(nproc)
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure "${select[@]}"
