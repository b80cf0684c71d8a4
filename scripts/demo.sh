#!/usr/bin/env bash
# Sets up a Debian machine, builds brindlewick and plays the example demo.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec build/app/brindlewick examples/hello/
