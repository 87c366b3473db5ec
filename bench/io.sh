#!/bin/bash
# Times compiled-style programs writing through device 3 (and device 0,
# the screen, into a pipe) against stdio C programs doing the same, and prints CPU-time ratios (library / stdio; below 1
# means the library is faster).  Each figure is the best of several runs.
#
# usage: bench/io.sh [BUILD_DIR]   (default: build, next to this folder)
# BUILD_DIR must hold tools/kobasm/kobasm and runtime/libkobart.a.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
build=$(cd "$build" && pwd)
kobasm=$build/tools/kobasm/kobasm
lib=$build/runtime/libkobart.a
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for name in io_chars io_ints io_screen; do
  "$kobasm" "$here/$name.ASM" -o "$work/$name.o"
  c++ -no-pie -Wl,-z,noexecstack "$work/$name.o" "$lib" -ldl -lpthread -o "$work/$name.kob"
  cc -O2 "$here/$name.c" -o "$work/$name.c.exe"
done

# Least CPU time (user + system, in microseconds) of `runs` runs of $1 in
# the work folder: CPU time is less disturbed than wall time by other work
# on the machine.
best() {
  local b=0 t u s d
  for ((r = 0; r < runs; r++)); do
    t=$( { TIMEFORMAT='%3U %3S'; time (cd "$work" && "$1" < /dev/null > /dev/null); } 2>&1 )
    read -r u s <<< "$t"
    d=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%d", (u + s) * 1e6 }')
    if ((b == 0 || d < b)); then b=$d; fi
  done
  echo $b
}

printf '%-10s %12s %12s %8s\n' test library_ms stdio_ms ratio  # CPU milliseconds
for name in io_chars io_ints io_screen; do
  # Same bytes from both, or the comparison means nothing.
  (cd "$work" && rm -f OUT.TXT && ./"$name.kob" > kob.out && touch OUT.TXT && mv OUT.TXT kob.txt &&
    ./"$name.c.exe" > c.out && touch OUT.TXT && mv OUT.TXT c.txt)
  if ! cmp -s "$work/kob.txt" "$work/c.txt" || ! cmp -s "$work/kob.out" "$work/c.out"; then
    echo "$name: outputs differ" >&2; exit 1
  fi
  k=$(best "$work/$name.kob")
  c=$(best "$work/$name.c.exe")
  awk -v n="$name" -v k="$k" -v c="$c" \
    'BEGIN { printf "%-10s %12.1f %12.1f %8.2f\n", n, k / 1e3, c / 1e3, k / c }'
done
