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

# Both variants build at once, each with half the jobs: a variant's last step (the
# link and its optimizer) runs on one core, and the other variant's compiles fill the
# rest. Each library compiles as one unit: the compiler driver's start-up is a good
# part of the time of a small file.
build_variant() {
  local variant=$1 on=ON
  [ "$variant" = single ] && on=OFF
  emcmake cmake -S . -B "build-web/$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_UNITY_BUILD=ON -DBW_WEB_THREADS=$on "${launcher[@]}" "${extra[@]}" >/dev/null
  cmake --build "build-web/$variant" -j "$half" --target brindlewick
}
extra=("$@")
half=$(( (jobs + 1) / 2 ))
mkdir -p build-web
build_variant threads > build-web/threads.log 2>&1 &
threads_pid=$!
status=0
build_variant single > build-web/single.log 2>&1 || status=1
wait "$threads_pid" || status=1
for variant in threads single; do
  # Warnings and errors stay visible; the progress lines go.
  grep -v -e '^\[[0-9]*/[0-9]*\] ' -e '^configure: ' "build-web/$variant.log" || true
done
[ "$status" -eq 0 ] || { echo "build-web: the build failed" >&2; exit 1; }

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
