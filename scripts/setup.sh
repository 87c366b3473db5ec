#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine and builds the toolchain
# into build/ (and, with --sanitize, an ASan+UBSan build into build-san/).
set -euo pipefail
cd "$(dirname "$0")/.."

# console-setup-linux: the console fonts the graphics fonts are made from at
# build time.  The graphics tests need an X server, screenshots and window
# tools; programs load SDL2 and OpenGL (Mesa) only when they use graphics.
need=()
for pkg in build-essential cmake libgtest-dev binutils tmux console-setup-linux \
           xvfb x11-utils imagemagick xdotool libsdl2-2.0-0 libgl1 libgl1-mesa-dri; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
# The printer tests start a private scheduler: cupsd, lpadmin and lpstat,
# and the socket backend all come with cups; its recommended extras (Avahi,
# colord, browsing) are not needed.
lean=()
for pkg in cups; do
  dpkg -s "$pkg" >/dev/null 2>&1 || lean+=("$pkg")
done
if [ ${#need[@]} -gt 0 ] || [ ${#lean[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
  fi
  if [ ${#lean[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${lean[@]}"
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
if [ "${1:-}" = "--sanitize" ]; then
  cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DKOB_SANITIZE=ON >/dev/null
  cmake --build build-san -j"$jobs"
fi
