#!/usr/bin/env bash
# Builds the WebAssembly player with Debian's emscripten into build-web/:
#   build-web/threads/   the player with render workers (cross-origin isolated pages)
#   build-web/single/    the same player on one thread (every other page)
#   build-web/player/    both, with the page (web/), as brindlewick-pack --web takes them
# Extra arguments go to both CMake configurations (for example -DBW_WERROR=ON).
# Nothing is downloaded: the player uses no emscripten ports.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v emcmake >/dev/null || { echo "build-web: emcmake not found; run scripts/setup.sh (package emscripten)" >&2; exit 1; }
# Debian's emscripten runs its optimizer on the system's node with the system's modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=${BW_JOBS:-$(nproc)}

for variant in threads single; do
  on=ON
  [ "$variant" = single ] && on=OFF
  emcmake cmake -S . -B "build-web/$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBW_WEB_THREADS=$on "${launcher[@]}" "$@" >/dev/null
  cmake --build "build-web/$variant" -j "$jobs" --target brindlewick
done

out=build-web/player
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cp build-web/threads/app/brindlewick.js build-web/threads/app/brindlewick.wasm \
   build-web/threads/app/brindlewick.worker.js \
   build-web/single/app/brindlewick-single.js build-web/single/app/brindlewick-single.wasm \
   web/index.html web/brindlewick-web.js web/brindlewick-audio.js "$out.tmp/"
rm -rf "$out"
mv "$out.tmp" "$out"
echo "build-web: the web player is in $out"
