#!/usr/bin/env bash
# Sets up a Debian machine, builds brindlewick and plays the sample demo in a window.
# Where no window can be opened (no display), it renders the demo to a video file with
# the capture tool instead and says where that file is.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

demo=build/brindlewick-demo
video=build/brindlewick-demo.mp4

render_video() {
  echo "demo: $1, so the demo is rendered to a video file instead (a few minutes)"
  build/tools/brindlewick-capture --fps 30 --video "$video" "$demo"
  echo "demo: the sample demo is in $(pwd)/$video"
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  render_video "no display is available"
  exit 0
fi

echo "demo: playing $demo (Escape quits, Left and Right skip half a second)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$demo" | tee "$log"
if grep -q "could not open a window" "$log"; then
  render_video "no window could be opened"
fi
