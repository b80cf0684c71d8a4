#!/usr/bin/env bash
# Installs the Debian packages that building, testing and playing brindlewick need.
# Only what is missing is installed; the package index is refreshed once, and only then.
# On a machine whose kernel cannot run 32-bit programs, it also makes the kernel hand them
# to qemu's user-mode emulator (binfmt_misc), so that the 32-bit Wine can run.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  # libraries the player and tools link
  libsdl2-dev libgl-dev libtinyobjloader-dev libpng-dev
  # the picture and Ogg Vorbis decoders' single-file sources, compiled into the player
  libstb-dev
  # real tools the tests compare against, and the real-window test
  tar netpbm imagemagick sox ffmpeg xvfb x11-utils xdotool vorbis-tools
  # software OpenGL for the real-window test under Xvfb
  libgl1-mesa-dri
  # the script benchmark's comparison interpreter
  duktape-dev
  # the render benchmark's comparison tracer
  libembree-dev
  # the Windows cross builds and their tests under Wine; the 32-bit player needs
  # Wine's 32-bit half, which Debian serves for the i386 architecture only, with the
  # 32-bit OpenGL it draws through
  mingw-w64 wine wine64 wine32:i386 libgl1:i386 libgl1-mesa-dri:i386
  # the web player's build (Debian's emscripten, run on the system's node) and its
  # tests in headless Chromium
  emscripten nodejs chromium chromium-driver
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
index_fresh=
refresh_index() {
  if [ -z "$index_fresh" ]; then $SUDO apt-get update -qq; index_fresh=1; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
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
  refresh_index
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "setup: done"
fi

# --- 32-bit programs through qemu-i386
# Some kernels (paravirtualised VMs among them) refuse every 32-bit ELF program with
# "Exec format error". binfmt_misc then offers the program to the next handler: a
# qemu-i386 entry runs it, and every process it starts, under user-mode emulation.
# Wine's 32-bit loader places its memory with MAP_FIXED_NOREPLACE, which qemu honours
# from version 8.1 on; an older one puts the mapping elsewhere and Wine stops with
# "failed to map the shared user data". Debian 12 ships 7.2, its backports 10.
binfmt=/proc/sys/fs/binfmt_misc
qemu=/usr/bin/qemu-i386

runs_32bit() { /lib/ld-linux.so.2 --version >/dev/null 2>&1; }

qemu_new_enough() {
  local major minor
  read -r major minor < <("$qemu" --version 2>/dev/null |
    sed -n 's/^qemu-i386 version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p') || return 1
  [ "$major" -gt 8 ] || { [ "$major" -eq 8 ] && [ "$minor" -ge 1 ]; }
}

# Each step may fail (no network, no privilege to mount): the 32-bit Wine test then skips.
run_32bit_through_qemu() {
  local changed='' suite
  if ! qemu_new_enough; then
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")-backports
    if ! grep -rqs -e "^Suites:.*\b$suite\b" -e "^deb .* $suite " /etc/apt/sources.list /etc/apt/sources.list.d; then
      echo "setup: adding Debian's $suite, whose qemu-i386 can run the 32-bit Wine"
      printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$suite" | $SUDO tee "/etc/apt/sources.list.d/$suite.sources" >/dev/null || return 1
      index_fresh=
    fi
    echo "setup: installing qemu-user from $suite"
    refresh_index || return 1
    $SUDO apt-get install -y -qq --no-install-recommends -t "$suite" qemu-user >/dev/null || return 1
    qemu_new_enough || return 1
    changed=1
  fi
  if [ ! -e "$binfmt/register" ]; then
    $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
  fi
  # With 'F' the kernel opens the emulator once, now, so that it is found from any root
  # or namespace; an entry made before the emulator changed still holds the old one.
  if [ -e "$binfmt/qemu-i386" ] &&
     { [ -n "$changed" ] || ! grep -qx "interpreter $qemu" "$binfmt/qemu-i386"; }; then
    echo -1 | $SUDO tee "$binfmt/qemu-i386" >/dev/null || return 1
  fi
  if [ ! -e "$binfmt/qemu-i386" ]; then
    echo "setup: running 32-bit programs with $qemu"
    # An i386 ELF executable or shared object: e_type 2 or 3, e_machine 3.
    local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-i386:M::$magic:$mask:$qemu:F" | $SUDO tee "$binfmt/register" >/dev/null || return 1
  fi
  runs_32bit
}

# A qemu-i386 entry already there means the kernel could not run them itself.
if [ -e "$binfmt/qemu-i386" ] || ! runs_32bit; then
  run_32bit_through_qemu ||
    echo "setup: this machine cannot run 32-bit programs; the 32-bit Wine test will be skipped"
fi
