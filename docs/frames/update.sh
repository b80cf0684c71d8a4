#!/usr/bin/env bash
# Renews the README's frames of the sample demo: captures the packed demo at two frames
# per second and keeps one frame from the middle of each part.
#   docs/frames/update.sh [BUILD-DIR]      default: build
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Frame k shows the demo clock at (k - 1) / 2 seconds.
"$build/tools/brindlewick-capture" --fps 2 --max-frames 170 --frames "$tmp" "$build/brindlewick-demo" \
  >"$tmp/out.txt" 2>"$tmp/err.txt" || { cat "$tmp/out.txt" "$tmp/err.txt"; exit 1; }
for pick in opening:16 hall:39 glass:75 wobble:103 fisheye:133 finale:169; do
  name=${pick%%:*}
  frame=$(printf 'frame_%06d.png' "${pick##*:}")
  cp "$tmp/$frame" "docs/frames/$name.png"
  echo "docs/frames/$name.png <- $frame"
done
