#!/usr/bin/env bash
# Run time of compiled KOB programs beside their C twins built with tcc,
# gcc -O0 and gcc -O2; prints each time and the ratio KOB / C.
# Usage: bench/compute_bench.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
if ! command -v tcc > /dev/null; then
  (apt-get install -y tcc > /dev/null 2>&1 || sudo apt-get install -y tcc > /dev/null 2>&1) || true
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$work/codes.kob"
secs() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null 2>&1 < /dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
printf '%-8s %9s %9s %9s %9s   %s\n' program kob tcc gcc-O0 gcc-O2 "kob/tcc kob/O0 kob/O2"
for src in "$here"/compute/*.kob; do
  name=$(basename "$src" .kob)
  cp "$src" "$here/compute/$name.c" "$work/"
  (cd "$work" && "$build/compiler/koba" "$name.kob" > /dev/null 2>&1 < /dev/null &&
    "$build/tools/kobasm/kobasm" "$name.ASM" > /dev/null &&
    cc -no-pie -z noexecstack -o "$name.kob.bin" "$name.o" "$build/runtime/libkobart.a" -lstdc++ -lm -lpthread -ldl)
  (cd "$work" && gcc -O0 -o "$name.O0" "$name.c" -lm && gcc -O2 -o "$name.O2" "$name.c" -lm)
  have_tcc=0
  command -v tcc > /dev/null && (cd "$work" && tcc -o "$name.tcc" "$name.c" -lm) && have_tcc=1
  (cd "$work" && "./$name.kob.bin" > k.out && "./$name.O0" > c.out) || true
  cmp -s "$work/k.out" "$work/c.out" || echo "WARNING: $name results differ"
  tk=$(cd "$work" && secs "./$name.kob.bin")
  t0=$(cd "$work" && secs "./$name.O0")
  t2=$(cd "$work" && secs "./$name.O2")
  tt=nan
  [ $have_tcc = 1 ] && tt=$(cd "$work" && secs "./$name.tcc")
  r() { [ "$2" = nan ] && echo " -  " || printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
  tts=" -"
  [ "$tt" != nan ] && tts=$(printf '%.3f' "$tt")
  printf '%-8s %9.3f %9s %9.3f %9.3f   %s %s %s\n' "$name" "$tk" "$tts" "$t0" "$t2" "$(r "$tk" "$tt")" \
    "$(r "$tk" "$t0")" "$(r "$tk" "$t2")"
done
