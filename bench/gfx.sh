#!/bin/bash
# Refresh speed of the graphics window under a private Xvfb (1920 x 1080,
# Mesa's software renderer): frames per second and CPU time per refresh
# for 320x200x8, 640x480x32 and 1280x1024x32.
#
# usage: bench/gfx.sh [BUILD_DIR]   (FRAMES=n refreshes per mode, default 200)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
build=$(cd "$build" && pwd)
work=$(mktemp -d)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

c++ -std=c++20 -O2 -no-pie -I"$here/../runtime/include" "$here/gfx_bench.cpp" \
  "$build/runtime/libkobart.a" -ldl -lpthread -o "$work/gfx_bench"

# Xvfb picks a free display itself and writes its number when it is ready.
mkfifo "$work/fifo"
Xvfb -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp -noreset 4> "$work/fifo" 2>/dev/null &
xpid=$!
read -r -t 30 num < "$work/fifo" || { echo "Xvfb did not start" >&2; exit 1; }
echo "Xvfb :$num, $(nproc) cores; renderer: Mesa software (llvmpipe)"
DISPLAY=:$num WAYLAND_DISPLAY= "$work/gfx_bench" < /dev/null
