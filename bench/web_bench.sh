#!/usr/bin/env bash
# Frame rate of the sample demo's parts in headless Chromium (the web player, with and
# without render workers) beside the native player, in one run.
#   bench/web_bench.sh [BUILD-DIR] [FRAMES] [FPS] [REPEAT]     defaults: build 45 30 3
# Needs the native build (BUILD-DIR) and the web player (scripts/build-web.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/tools/brindlewick-capture" ] || { echo "web_bench: build $build first" >&2; exit 1; }
[ -f build-web/player/brindlewick.wasm ] || { echo "web_bench: run scripts/build-web.sh first" >&2; exit 1; }
exec python3 bench/web_bench.py "$(pwd)" "$build" "${2:-45}" "${3:-30}" "${4:-3}"
