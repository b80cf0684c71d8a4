#!/usr/bin/env bash
# The Windows player under Wine, on a virtual X display:
#   wine_test.sh PACKER PLAYER_EXE TEST_DIR
# PACKER is the Linux brindlewick-pack, PLAYER_EXE the cross-built brindlewick.exe and
# TEST_DIR this folder (its demo/ and expected_output.txt). A demo executable is
# packed from demo/ (with a WAV tone, the same tone as Ogg Vorbis and a PNG picture
# made here) and started with stdout redirected to a file:
#   1. by its full name, with a sound device that plays into nothing: the output is
#      exact (a second window reports that its class is registered already), the
#      exit code 0, the device's buffers come back and are refilled, and the last
#      frame is on screen, letterboxed at twice its size;
#   2. by its name without ".exe", as a Windows shell starts it (cmd /c demo), with
#      no audio driver at all: the same output, silently;
#   3. the bare player with the folder holding data.tar.6p as its location, written
#      with a trailing backslash: the same output;
#   4. the bare player with no data anywhere: "could not get demo data.\n", exit -1;
#   5. keys/ as the demo, full screen: the frame fills the screen's width with bars
#      above and below, four Right-arrow presses move the demo clock ahead and
#      Escape ends it;
#   6. the same demo ended by a close request (Alt+F4);
#   7. the bare player with --start 5 --watch on a demo folder written with a trailing
#      backslash: the first run's clock starts at 5, an edit to main.js runs it again
#      in the same process with the clock going on, and Escape ends the player.
# The same test serves the 64-bit and the 32-bit player: Wine's loader is chosen by
# the executable's machine type. Where the kernel refuses 32-bit programs,
# scripts/setup.sh has them run under qemu-i386, and the 32-bit player takes about
# 80 s. Exit status 77 (a skip) means this machine cannot run 32-bit programs even
# so, and no Wine can start a 32-bit player here.
set -uo pipefail

pack=$1
player=$2
testdir=$3

for tool in wine Xvfb sox oggenc convert import xdotool; do
  command -v "$tool" >/dev/null || { echo "wine_test: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
[ -f "$player" ] || { echo "wine_test: no Windows player at $player (scripts/build-windows.sh makes it)"; exit 1; }

# The machine field of the player's PE header: 8664 for x86-64, 014c for x86.
pe_offset=$(od -An -tu4 -j60 -N4 "$player" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe_offset + 4)) -N2 "$player" | tr -d ' ')
case "$machine" in
  8664)
    # Debian's `wine` prefers the 32-bit loader whenever wine32 is installed, which
    # then has to hand a 64-bit program over; the 64-bit loader runs it directly.
    if command -v wine64 >/dev/null; then
      wine=wine64
    elif [ -x /usr/lib/wine/wine64 ]; then
      wine=/usr/lib/wine/wine64
      export WINELOADER=$wine
    else
      wine=wine
    fi
    ;;
  014c)
    wine=wine
    # The wrapper's own diagnostics name the two ways a 32-bit Wine cannot start.
    probe=$(LC_ALL=C WINEDEBUG='' wine --version 2>&1)
    if grep -q 'Exec format error' <<<"$probe"; then
      echo "wine_test: skipped: this machine cannot run 32-bit programs, natively or through" \
           "a binfmt_misc entry for qemu-i386 8.1 or newer (scripts/setup.sh makes one): $probe"
      exit 77
    fi
    if grep -q 'wine32 is missing' <<<"$probe"; then
      echo "wine_test: Wine's 32-bit half (wine32:i386) is missing (scripts/setup.sh installs it)"
      exit 1
    fi
    # Without it the player reports that no pixel format has OpenGL.
    if [ ! -e /usr/lib/i386-linux-gnu/libGL.so.1 ]; then
      echo "wine_test: the 32-bit OpenGL (libgl1:i386, libgl1-mesa-dri:i386) is missing (scripts/setup.sh installs it)"
      exit 1
    fi
    ;;
  *) echo "wine_test: $player is not an x86 or x86-64 Windows program (machine $machine)"; exit 1 ;;
esac

work=$(mktemp -d /tmp/bw-wine.XXXXXX)
xvfb_pid=
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# --- the demo, packed after the player and beside it as data.tar.6p
mkdir -p "$work/src" "$work/run" "$work/folder" "$work/empty" "$work/home" "$work/keys"
cp "$testdir/demo/main.js" "$work/src/"
sox -n -r 22050 -c 2 -b 16 "$work/src/tone.wav" synth 0.5 sine 440 || exit 1
oggenc --quiet -o "$work/src/tone.ogg" "$work/src/tone.wav" || exit 1
# The right half of the last frame, 25 x 30 pixels of 8-bit RGB.
convert -size 25x30 "xc:rgb(10,90,220)" "PNG24:$work/src/blue.png" || exit 1
"$pack" --exe "$player" -o "$work/run/demo.exe" "$work/src" 2>/dev/null || { echo "wine_test: packing failed"; exit 1; }
"$pack" -o "$work/folder/data.tar.6p" "$work/src" 2>/dev/null || exit 1
cp "$player" "$work/folder/brindlewick.exe"
cp "$player" "$work/empty/brindlewick.exe"
"$pack" -o "$work/keys/data.tar.6p" "$testdir/keys" 2>/dev/null || exit 1
cp "$player" "$work/keys/brindlewick.exe"
expected="$testdir/expected_output.txt"

# --- a display of our own; -displayfd names a free one
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "wine_test: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all HOME="$work/home" WINEDLLOVERRIDES="mscoree,mshtml="

# The first start makes the prefix (15 to 40 s); it is not part of any check.
if ! timeout 180 "$wine" cmd /c exit 0 >"$work/prefix.log" 2>&1; then
  echo "wine_test: Wine could not make its prefix:"
  cat "$work/prefix.log"
  exit 1
fi

check_output() {  # name out_file code expected_code
  if cmp -s "$2" "$expected" && [ "$3" = "$4" ]; then
    pass "$1"
  else
    fail "$1: exit code $3 (expected $4), output:"
    od -c "$2" | head -20
  fi
}

# Counts the pixels of one colour in a screenshot and their bounding box: "N WxH+X+Y".
colour_box() {  # png rgb
  local n box
  n=$(convert "$1" -alpha off -fill black +opaque "$2" -fill white -opaque "$2" \
        -colorspace gray -format '%[fx:round(mean*w*h)]' info:)
  box=$(convert "$1" -alpha off -fill black +opaque "$2" -fill white -opaque "$2" -trim \
        -format '%wx%h%X%Y' info: 2>/dev/null)
  echo "$n $box"
}

# --- 1. full name; a null sound device, with the device calls traced
printf 'pcm.!default {\n  type null\n}\n' > "$work/home/.asoundrc"
( cd "$work/run" && WINEDEBUG=trace+winmm timeout 60 "$wine" demo.exe >"$work/out1.txt" 2>"$work/trace1.txt" ) &
demo_pid=$!
# The last frame: left half (200, 40, 10), right half (10, 90, 220), each 25 x 30
# pixels shown at twice the size in a client area of 100 x 60.
seen=
for _ in $(seq 60); do
  if import -display "$DISPLAY" -window root "$work/shot.png" 2>/dev/null; then
    left=$(colour_box "$work/shot.png" "rgb(200,40,10)")
    right=$(colour_box "$work/shot.png" "rgb(10,90,220)")
    if [ "${left%% *}" = 3000 ] && [ "${right%% *}" = 3000 ]; then seen="$left / $right"; break; fi
  fi
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
wait "$demo_pid"
code=$?
check_output "started by its full name" "$work/out1.txt" "$code" 0
if [ -n "$seen" ]; then
  # Both halves 50 x 60, side by side on one row: no stretch, shear or flip.
  read -r _ lbox _ _ rbox <<<"$seen"
  half='^50x60\+([0-9]+)\+([0-9]+)$'
  lxx=-1 lyy=-1 rxx=-2 ryy=-2
  [[ "$lbox" =~ $half ]] && lxx=${BASH_REMATCH[1]} lyy=${BASH_REMATCH[2]}
  [[ "$rbox" =~ $half ]] && rxx=${BASH_REMATCH[1]} ryy=${BASH_REMATCH[2]}
  if [ "$lxx" -ge 0 ] && [ "$ryy" = "$lyy" ] && [ "$rxx" = $((lxx + 50)) ]; then
    pass "last frame on screen at twice its size ($seen)"
  else
    fail "last frame misplaced: $seen"
  fi
else
  fail "the last frame never showed on screen (last look: left ${left:-none}, right ${right:-none})"
fi
writes=$(grep -c 'waveOutWrite dwBufferLength: 2204' "$work/trace1.txt")
if [ "$writes" -gt 8 ] && grep -q 'waveOutClose' "$work/trace1.txt"; then
  pass "sound device: $writes buffers of 2204 bytes written, device closed"
else
  fail "sound device: $writes buffers written"
  grep -E 'waveOut(Open|Close|Reset)' "$work/trace1.txt" | head
fi
rm -f "$work/home/.asoundrc"

# --- 2. the name without ".exe", as the Windows shell starts it; no audio driver
( cd "$work/run" && WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv,winepulse.drv,wineoss.drv=" \
    WINEDEBUG=trace+winmm timeout 60 "$wine" cmd /c demo >"$work/out2.txt" 2>"$work/trace2.txt" )
code=$?
if ! grep -q 'waveOutOpen' "$work/trace2.txt" || grep -q 'waveOutWrite' "$work/trace2.txt"; then
  fail "with no audio driver: the device was not asked for, or it opened"
else
  check_output "started by its name without .exe, no sound device" "$work/out2.txt" "$code" 0
fi

# --- 3. the data folder as location, ending in a backslash
winfolder="Z:$(echo "$work/folder" | tr / '\\')\\"
( cd "$work/empty" && timeout 60 "$wine" "$work/folder/brindlewick.exe" "$winfolder" >"$work/out3.txt" 2>/dev/null )
check_output "location '$winfolder'" "$work/out3.txt" "$?" 0

# --- 4. no data anywhere
( cd "$work/empty" && timeout 60 "$wine" brindlewick.exe >"$work/out4.txt" 2>/dev/null )
code=$?
if [ "$(cat "$work/out4.txt")" = "could not get demo data." ] && [ "$(wc -c <"$work/out4.txt")" = 25 ] &&
   [ "$code" = 255 ]; then
  pass "no demo data: message and exit code -1"
else
  fail "no demo data: exit code $code, output:"
  od -c "$work/out4.txt" | head
fi

# --- 5. and 6. the viewer's keys, typed into the full-screen window

# Starts the keys demo, waits for its frame on screen and types `keys` into it.
# Sets box (the yellow pixels seen), code (exit code) and leaves the output in $1.
type_into_keys_demo() {  # out_file keys...
  local out=$1
  shift
  ( cd "$work/keys" && timeout 60 "$wine" brindlewick.exe >"$out" 2>/dev/null ) &
  local demo_pid=$!
  # 40 x 20 on a 1024 x 768 screen: 1024 x 512 with bars of 128 rows above and below.
  box=
  for _ in $(seq 150); do
    if import -display "$DISPLAY" -window root "$work/shot5.png" 2>/dev/null; then
      box=$(colour_box "$work/shot5.png" "rgb(255,255,0)")
      [ "$box" = "524288 1024x512+0+128" ] && break
    fi
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.2
  done
  # The full-screen window has no title; its X class is the program's name.
  local window
  window=$(xdotool search --onlyvisible --class '^brindlewick\.exe$' 2>/dev/null | head -n1)
  if [ -n "$window" ]; then
    # A window just mapped may not take the focus yet; ask again.
    for _ in $(seq 20); do
      xdotool windowfocus --sync "$window" key "$@" 2>/dev/null && break
      sleep 0.2
    done
  fi
  wait "$demo_pid"
  code=$?
}

type_into_keys_demo "$work/out5.txt" Right Right Right Right Escape
if [ "$box" = "524288 1024x512+0+128" ]; then
  pass "full screen: the frame letterboxed at 1024 x 512 between bars"
else
  fail "full screen: yellow pixels and their box: '${box:-none}'"
fi
if [ "$(cat "$work/out5.txt")" = $'ended by the viewer\nthe clock moved ahead' ] && [ "$code" = 0 ]; then
  pass "Right arrows move the clock, Escape ends the demo"
else
  fail "keys: exit code $code, output:"
  cat "$work/out5.txt"
fi

# Alt+F4 asks the window to close: the close request ends the demo like Escape.
type_into_keys_demo "$work/out6.txt" alt+F4
if [ "$(head -n1 "$work/out6.txt")" = "ended by the viewer" ] && [ "$code" = 0 ]; then
  pass "the close request ends the demo"
else
  fail "close request: exit code $code, output:"
  cat "$work/out6.txt"
fi

# --- 7. watching a demo folder, started part way in
mkdir -p "$work/watch/data"
cp "$testdir/watch/main.js" "$work/watch/data/main.js"
watchfolder="Z:$(echo "$work/watch" | tr / '\\')\\"
( cd "$work/empty" && timeout 120 "$wine" brindlewick.exe --start 5 --watch "$watchfolder" \
    >"$work/out7.txt" 2>"$work/err7.txt" ) &
demo_pid=$!
wait_for_line() {  # pattern
  for _ in $(seq 300); do
    grep -q "$1" "$work/out7.txt" && return 0
    kill -0 "$demo_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
if wait_for_line '^first run starts at 5$'; then
  pass "--start 5 --watch '$watchfolder': the clock starts at 5"
else
  fail "--watch: the first run did not start at 5; output and errors:"
  cat "$work/out7.txt" "$work/err7.txt"
fi
# Another length as well as another time, whatever the file system's time resolution.
sed 's/first/second/' "$testdir/watch/main.js" >"$work/watch/data/main.js"
wait_for_line '^second run starts at' || true
window=$(xdotool search --onlyvisible --class '^brindlewick\.exe$' 2>/dev/null | head -n1)
if [ -n "$window" ]; then
  for _ in $(seq 20); do
    xdotool windowfocus --sync "$window" key Escape 2>/dev/null && break
    sleep 0.2
  done
fi
wait "$demo_pid"
code=$?
second=$(sed -n 's/^second run starts at \([0-9]*\)$/\1/p' "$work/out7.txt")
if [ -n "$second" ] && [ "$second" -ge 5 ] && [ "$(wc -l <"$work/out7.txt")" = 2 ] && [ "$code" = 0 ]; then
  pass "an edit reloads in the same process, the clock going on ($second s); Escape ends it"
else
  fail "--watch reload: exit code $code, output and errors:"
  cat "$work/out7.txt" "$work/err7.txt"
fi

passed=$((11 - failures))
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
