#!/usr/bin/env bash
# Frame rate of the sample demo, part by part: plays the packed demo through the capture
# tool (no window, no audio device, a virtual clock at FPS frames per second) and prints,
# for every part, the frames it drew over the wall time it took.
#
#   bench/demo_bench.sh [BUILD-DIR] [FPS]      defaults: build 30
#
# A part's frame count follows from its span on the demo clock (parts.crv) and FPS; its
# wall time runs from its own "part_info:" line to the next one (or to the end). The CPU
# time the capture used in the same stretch is printed too: on a machine that other work
# keeps busy, frames over CPU time per core says what the part would reach alone.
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
cores=$(nproc)
ticks=$(getconf CLK_TCK)

# Part spans on the demo clock, one "start end" line per part.
spans=$(sed -n 's/.*\["hold", *\([0-9.]*\), *\([0-9.]*\),.*/\1 \2/p' "$curve")

# How fast each core runs a fixed loop, relative to the fastest one. On a virtual
# machine a core can run well below its neighbour when the host shares it, and that
# changes from one minute to the next; these lines (before and after the run) say what
# the frame rates below were measured on.
core_speeds() {
  command -v taskset >/dev/null || { echo "core speeds: taskset is missing, not measured"; return; }
  local times=() c t0 t1
  for ((c = 0; c < cores; c++)); do
    t0=$(date +%s.%N)
    taskset -c "$c" awk 'BEGIN { for (i = 0; i < 4000000; i++) s += i; exit (s < 0) }'
    t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | awk -v label="$1" '
    { t[NR] = $1; if (NR == 1 || $1 < best) best = $1 }
    END { line = "core speeds " label " (a fixed loop, relative to the fastest core):";
          for (i = 1; i <= NR; i++) line = line sprintf(" cpu%d %.2f", i - 1, best / t[i]);
          print line }'
}
before=$(core_speeds "before")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/out"
start=$(date +%s.%N)
stdbuf -oL "$capture" --fps "$fps" "$demo" >"$work/out" 2>/dev/null &
pid=$!

# CPU seconds the capture has used so far (user + system, all its threads).
cpu() { awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$pid/stat" 2>/dev/null || echo 0; }

# Stamp every part_info line with the wall clock and the CPU time as it arrives.
while IFS= read -r line; do
  case "$line" in
    part_info:*) printf '%s\t%s\t%s\n' "$(date +%s.%N)" "$(cpu)" "${line#part_info: }" ;;
  esac
done <"$work/out" >"$work/log"
wall_end=$(date +%s.%N)
wait "$pid"
# The finished capture's CPU time, from the shell's account of its reaped children (the
# small helpers above count too, a few milliseconds).
times >"$work/times"
cpu_end=$(tail -1 "$work/times" | awk '{ n = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); n += p[1] * 60 + p[2] } print n }')
finish="$wall_end $cpu_end"

echo "sample demo at ${fps} virtual frames per second, ${cores} cores"
printf '%-58s %6s %8s %7s %8s %9s\n' "part" "frames" "wall s" "fps" "cpu s" "fps/cpu"
paste <(echo "$spans") "$work/log" | awk -F'\t' -v fps="$fps" -v start="$start" -v finish="$finish" -v cores="$cores" '
  { split($1, span, " "); frames[NR] = int((span[2] - span[1]) * fps + 0.5); t[NR] = $2; c[NR] = $3; name[NR] = $4; n = NR }
  END {
    split(finish, f, " ");
    for (i = 1; i <= n; i++) {
      wall = ((i < n) ? t[i + 1] : f[1]) - t[i];
      used = ((i < n) ? c[i + 1] : f[2]) - c[i];
      if (wall <= 0) wall = 1e-9;
      alone = (used > 0) ? frames[i] / (used / cores) : 0;
      printf "%-58s %6d %8.2f %7.1f %8.2f %9.1f\n", substr(name[i], 1, 58), frames[i], wall, frames[i] / wall, used, alone;
      tf += frames[i]; tw += wall; tc += used;
    }
    printf "%-58s %6d %8.2f %7.1f %8.2f %9.1f\n", "whole demo", tf, tw, tf / tw, tc, (tc > 0) ? tf / (tc / cores) : 0;
    printf "(loading before the first part: %.2f s; fps/cpu = frames over CPU seconds per core)\n", t[1] - start;
  }'
echo "$before"
core_speeds "after"

