#!/usr/bin/env bash
# Frame rate of the sample demo, part by part: plays the packed demo through the capture
# tool (no window, no audio device, a virtual clock at FPS frames per second) and prints,
# for every part, the frames it drew over the wall time it took.
#
#   bench/demo_bench.sh [BUILD-DIR] [FPS]      defaults: build 30
#
# A part's frame count follows from its span on the demo clock (parts.crv) and FPS; its
# wall time runs from its own "part_info:" line to the next one (or to the end).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
fps=${2:-30}
demo="$build/brindlewick-demo"
capture="$build/tools/brindlewick-capture"
curve="$build/demo-data/parts.crv"
for f in "$demo" "$capture" "$curve"; do
  [ -e "$f" ] || { echo "demo_bench: $f is missing; build first (cmake --build $build)" >&2; exit 1; }
done

# Part spans on the demo clock, one "start end" line per part.
spans=$(sed -n 's/.*\["hold", *\([0-9.]*\), *\([0-9.]*\),.*/\1 \2/p' "$curve")

# Stamp every part_info line with the wall clock as it arrives.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$(date +%s.%N)
stdbuf -oL "$capture" --fps "$fps" "$demo" 2>/dev/null | while IFS= read -r line; do
  case "$line" in
    part_info:*) printf '%s\t%s\n' "$(date +%s.%N)" "${line#part_info: }" ;;
  esac
done > "$log"
finish=$(date +%s.%N)

echo "sample demo at ${fps} virtual frames per second, $(nproc) cores"
printf '%-62s %7s %8s %7s\n' "part" "frames" "wall s" "fps"
paste <(echo "$spans") "$log" | awk -F'\t' -v fps="$fps" -v start="$start" -v finish="$finish" '
  { split($1, span, " "); frames[NR] = int((span[2] - span[1]) * fps + 0.5); t[NR] = $2; name[NR] = $3; n = NR }
  END {
    for (i = 1; i <= n; i++) {
      end = (i < n) ? t[i + 1] : finish;
      wall = end - t[i];
      printf "%-62s %7d %8.2f %7.1f\n", substr(name[i], 1, 62), frames[i], wall, frames[i] / wall;
      total_frames += frames[i]; total_wall += wall;
    }
    printf "%-62s %7d %8.2f %7.1f\n", "whole demo", total_frames, total_wall, total_frames / total_wall;
    printf "(loading before the first part: %.2f s)\n", t[1] - start;
  }'
