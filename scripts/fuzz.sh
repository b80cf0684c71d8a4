#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each for a fixed time, one after another.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
# FUZZ_SEED=N fixes libFuzzer's random seed, so that a run of the same length on the
# same corpus explores the same inputs (CI uses it: a short check must be repeatable).
# Targets: archive netpbm obj wav curve font script natives picture vorbis.
# Each run starts from the seed corpus fuzz/corpus/TARGET and keeps what it learns in
# build-fuzz/corpus/TARGET; a crash, leak, time-out or out-of-memory is written to
# build-fuzz/artifacts/TARGET/ and makes the script fail. Reproduce one with the normal
# build's replay binary: build/fuzz/fuzz_TARGET_replay FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(archive netpbm obj wav curve font script natives picture vorbis); fi

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBW_FUZZ=ON -DBW_TESTS=OFF -DBW_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Input size caps per target: large enough for every seed, small enough to stay fast.
declare -A max_len=([archive]=65536 [netpbm]=65536 [obj]=32768 [wav]=65536 [curve]=8192
                    [font]=32768 [script]=4096 [natives]=2048 [picture]=65536 [vorbis]=65536)

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  seed=()
  [ -n "${FUZZ_SEED:-}" ] && seed=(-seed="$FUZZ_SEED")
  echo "== fuzz_$t: ${seconds}s"
  # -close_fd_mask=1: the scripts' print output would drown the fuzzer's own lines.
  if ! "$build/fuzz/fuzz_$t" "$corpus" "fuzz/corpus/$t" "${dict[@]}" "${seed[@]}" \
      -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      2>"$build/fuzz_$t.log"; then
    failed+=("$t")
    tail -60 "$build/fuzz_$t.log"
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/fuzz_$t.log" | tr '\n' ' '
  echo
done

if [ ${#failed[@]} -gt 0 ]; then echo "fuzzing found faults in: ${failed[*]} (inputs in $build/artifacts/)"; fi
echo "fuzz: $((${#targets[@]} - ${#failed[@]})) passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
