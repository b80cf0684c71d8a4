#!/usr/bin/env bash
# Plays every fuzz regression fixture in the real player: once as a demo's main.js and
# once behind each loader (Image, Object, Sound, Curve, Font, String). Each run must
# end by itself with exit code 0 (a script error at worst); under the sanitizer build
# any fault fails it.
#   fuzz/player_fixtures.sh PLAYER FOLDER...
set -uo pipefail
player=${1:?usage: fuzz/player_fixtures.sh PLAYER FOLDER...}
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# No window and no sound card needed: the player says so and plays on.
unset DISPLAY WAYLAND_DISPLAY
export SDL_AUDIODRIVER=dummy

loaders=(
  'print(Image.load("x.ppm"));'
  'print(Object.load("x"));'
  'print(Sound.load("x.wav"));'
  'print(Curve.load("x.crv"));'
  'print(Font.load("x.fnt"));'
  'print(String.load("x.txt").length);'
)

runs=0
failures=0
play() {  # fixture, label
  runs=$((runs + 1))
  local out code
  out=$(timeout 120 "$player" "$tmp/demo" 2>&1)
  code=$?
  if [ $code -ne 0 ]; then
    failures=$((failures + 1))
    echo "FAIL ($code): $1 $2"
    printf '%s\n' "$out" | tail -20
  fi
}

for folder in "$@"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' fixture; do
    rm -rf "$tmp/data"
    mkdir -p "$tmp/data"
    cp "$fixture" "$tmp/data/main.js"
    play "$fixture" "as main.js"
    for name in x.ppm x.obj x.mtl x.wav x.crv x.fnt x.txt; do cp "$fixture" "$tmp/data/$name"; done
    for script in "${loaders[@]}"; do
      printf '%s\n' "$script" >"$tmp/data/main.js"
      play "$fixture" "behind $script"
    done
  done < <(find "$folder" -type f -print0 | sort -z)
done
echo "$((runs - failures)) passed, $failures failed"
[ $failures -eq 0 ]
