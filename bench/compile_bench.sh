#!/usr/bin/env bash
# Compile speed: koba on a generated 100,000-line program, beside tcc and
# gcc -O0 on its C twin.  Prints lines per second and times (see secs).
# Usage: bench/compile_bench.sh [BUILD_DIR] [LINES]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
lines=${2:-100000}
if ! command -v tcc > /dev/null; then
  (apt-get install -y tcc > /dev/null 2>&1 || sudo apt-get install -y tcc > /dev/null 2>&1) || true
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/compile_gen.py" "$lines" "$work"
: > "$work/codes.kob"
cd "$work"
n=$(wc -l < big.kob)
# Best of RUNS runs (default 3) of a step; the figure is CPU time (user +
# system, the step's children included: kobasm's `as`), which other work on
# a shared machine disturbs far less than wall time.  WALL=1 uses wall time.
runs=${RUNS:-3}
secs() {
  local best= t w u s d r
  for ((r = 0; r < runs; r++)); do
    t=$( { TIMEFORMAT='%3R %3U %3S'; time "$@" > step.log 2>&1 < /dev/null; } 2>&1 ) ||
      { echo "FAILED: $*" >&2; tail -3 step.log >&2; }
    read -r w u s <<< "$(tail -1 <<< "$t")"
    if [ "${WALL:-0}" = 1 ]; then d=$w; else d=$(echo "$u + $s" | bc -l); fi
    if [ -z "$best" ] || [ "$(echo "$d < $best" | bc -l)" = 1 ]; then best=$d; fi
  done
  echo "$best"
}
t_koba=$(secs "$build/compiler/koba" big.kob)
t_asm=$(secs "$build/tools/kobasm/kobasm" big.ASM)
t_link=$(secs cc -no-pie -z noexecstack -o big big.o "$build/runtime/libkobart.a" -lstdc++ -lm -lpthread -ldl)
printf 'source lines            %d\n' "$n"
printf 'koba                    %.3f s  (%.0f lines/s)\n' "$t_koba" "$(echo "$n / $t_koba" | bc -l)"
printf 'koba + kobasm + link    %.3f s\n' "$(echo "$t_koba + $t_asm + $t_link" | bc -l)"
if command -v tcc > /dev/null; then
  t_tcc=$(secs tcc -c big.c -o big_tcc.o)
  printf 'tcc -c                  %.3f s  (%.0f lines/s)\n' "$t_tcc" "$(echo "$(wc -l < big.c) / $t_tcc" | bc -l)"
else
  echo "tcc -c                  (tcc not installed)"
fi
t_gcc=$(runs=1 secs gcc -O0 -c big.c -o big_gcc.o)
printf 'gcc -O0 -c              %.3f s  (%.0f lines/s)\n' "$t_gcc" "$(echo "$(wc -l < big.c) / $t_gcc" | bc -l)"
./big > kob.out && gcc -O0 -fwrapv -o bigc big.c && ./bigc > c.out && cmp -s kob.out c.out &&
  echo "the two programs print the same result" || echo "WARNING: results differ"
