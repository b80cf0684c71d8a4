#!/usr/bin/env bash
# Installs the Debian packages that building, testing and playing brindlewick need.
# Only what is missing is installed; the package index is refreshed once, and only then.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  # libraries the player and tools link
  libsdl2-dev libgl-dev libtinyobjloader-dev libpng-dev
  # real tools the tests compare against, and the real-window test
  tar netpbm imagemagick sox ffmpeg xvfb x11-utils xdotool
  # software OpenGL for the real-window test under Xvfb
  libgl1-mesa-dri
  # the script benchmark's comparison interpreter
  duktape-dev
  # the render benchmark's comparison tracer
  libembree-dev
  # the Windows cross builds and their tests under Wine; the 32-bit player needs
  # Wine's 32-bit half, which Debian serves for the i386 architecture only
  mingw-w64 wine wine64 wine32:i386
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# A package of another architecture is found only once dpkg knows that architecture;
# the index refresh below then fetches its lists too.
for p in "${missing[@]}"; do
  case "$p" in
    *:*)
      arch=${p##*:}
      if [ "$arch" != "$(dpkg --print-architecture)" ] &&
         ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        echo "setup: adding the $arch architecture"
        $SUDO dpkg --add-architecture "$arch"
      fi
      ;;
  esac
done
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
