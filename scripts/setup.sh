#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine and builds the toolchain
# into build/ (and, with --sanitize, an ASan+UBSan build into build-san/;
# with --fuzz-only, nothing but the fuzz targets, into build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
updated=""
# Installs the packages of the list that are missing; extra apt-get options
# first (an empty string for none).
install_missing() {
  local opts=$1; shift
  local need=()
  for pkg in "$@"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
  done
  [ ${#need[@]} -gt 0 ] || return 0
  [ -n "$updated" ] || { $SUDO apt-get update -qq; updated=1; }
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $opts "${need[@]}"
}

# The console tests drive programs in a real terminal (tmux); the
# differential test's program generator is written in Python.
install_missing "" build-essential cmake libgtest-dev binutils tmux python3
# console-setup-linux: the console fonts the graphics fonts are made from at
# build time.  The graphics tests need an X server, screenshots and window
# tools; programs load SDL2 and OpenGL (Mesa) only when they use graphics.
install_missing "" console-setup-linux xvfb x11-utils imagemagick xdotool \
  libsdl2-2.0-0 libgl1 libgl1-mesa-dri
# Key and pointer state come from the X display through libX11 (loaded with
# dlopen); the input tests press keys through XTEST and read the cursor
# image through XFIXES themselves.
install_missing "" libx11-6 libxtst6 libxfixes3
# The printer tests start a private scheduler: cupsd, lpadmin and lpstat,
# and the socket backend all come with cups; its recommended extras (Avahi,
# colord, browsing) are not needed.
install_missing --no-install-recommends cups
# Sound: FluidSynth with the small General MIDI SoundFont TimGM6mb (6 MB;
# FluidR3 is 120 MB and adds nothing the tests need), SDL2 and SDL2_mixer
# for kobaplay (all loaded with dlopen, never linked), and vorbis-tools to
# make and decode the tests' OGG files.  Without recommended packages, which
# would bring the large SoundFont.
install_missing --no-install-recommends libfluidsynth3 timgm6mb-soundfont libsdl2-2.0-0 \
  libsdl2-mixer-2.0-0 vorbis-tools

# The editor tests check the Vim syntax file and Vim's quickfix in a real vim.
install_missing "" vim

jobs=$(nproc 2>/dev/null || echo 2)
# The fuzz targets (scripts/fuzz.sh) need clang and its libFuzzer, and a
# build of their own; only they do.
if [ "${1:-}" = "--fuzz-only" ]; then
  install_missing "" clang
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOB_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j"$jobs"
  exit 0
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
if [ "${1:-}" = "--sanitize" ]; then
  cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DKOB_SANITIZE=ON >/dev/null
  cmake --build build-san -j"$jobs"
fi
