#!/usr/bin/env bash
# Build speed against the C peer, tcc, in one run (hyperfine, wall time,
# same machine, same moment):
#   koba lines/s / tcc -c lines/s  on the generated 100,000-line program  (aim >= 2)
#   kob build / tcc -o             on that program and its C twin         (aim <= 2)
#   kob build / tcc -o             on hello world                         (aim <= 4)
# Usage: bench/build_bench.sh [BUILD_DIR] [LINES]
#   RUNS=n sets the runs per command (default 10; hello gets 3 times as many).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
lines=${2:-100000}
runs=${RUNS:-10}
for tool in hyperfine tcc; do
  if ! command -v $tool > /dev/null; then
    (apt-get install -y $tool > /dev/null 2>&1 || sudo apt-get install -y $tool > /dev/null 2>&1) || true
  fi
  command -v $tool > /dev/null || { echo "$tool is needed (apt-get install $tool)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# kob keeps its link recipe in the cache: a private one, made before timing.
export XDG_CACHE_HOME=$work/cache
koba=$build/compiler/koba kob=$build/tools/kob/kob
mkdir -p "$work/big" "$work/hello"
python3 "$here/compile_gen.py" "$lines" "$work/big"
: > "$work/big/codes.kob"
cp "$here/../examples/hello.kob" "$work/hello/"
printf '#include <stdio.h>\nint main(void) {\n  puts("Hello, world!");\n  return 0;\n}\n' > "$work/hello/hello.c"
cd "$work/big"
"$kob" build big.kob > /dev/null
./big > kob.out && tcc -o bigc big.c && ./bigc > c.out
cmp -s kob.out c.out || echo "WARNING: the two programs print different results"
(cd "$work/hello" && "$kob" build hello.kob > /dev/null && ./hello > /dev/null)

# mean seconds of each command, from hyperfine's JSON
measure() {  # measure NAME RUNS DIR CMD...
  local name=$1 n=$2 dir=$3
  shift 3
  (cd "$dir" && hyperfine -N --style none --warmup 2 --runs "$n" --export-json "$work/$name.json" \
    "$@" > /dev/null 2>&1)
}
mean() {  # mean NAME INDEX: wall seconds, then user + system seconds
  python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]; \
print('%s,%s' % (r['mean'], r['user'] + r['system']))" "$work/$1.json" "$2"
}
measure compile "$runs" "$work/big" "$koba big.kob" "tcc -c big.c -o bigc.o"
measure build "$runs" "$work/big" "$kob build big.kob" "tcc -o bigc big.c"
measure hello $((3 * runs)) "$work/hello" "$kob build hello.kob" "tcc -o helloc hello.c"

kl=$(wc -l < big.kob) cl=$(wc -l < big.c)
python3 - "$kl" "$cl" "$(mean compile 0)" "$(mean compile 1)" "$(mean build 0)" "$(mean build 1)" \
  "$(mean hello 0)" "$(mean hello 1)" << 'EOF'
import sys
kl, cl = int(sys.argv[1]), int(sys.argv[2])
(koba, kobac), (tccc, tcccc), (kb, kbc), (tb, tbc), (kh, khc), (th, thc) = (
    map(float, a.split(",")) for a in sys.argv[3:9])
print("wall time (the figures); in brackets CPU time, user + system, which a busy machine")
print("disturbs less")
print("%-34s %22s %22s %14s  aim" % ("", "KOB", "tcc", "ratio"))
print("%-34s %9.0f l/s (%6.0f) %9.0f l/s (%6.0f) %5.2f (%5.2f)  >= 2" % (
    "compile only, %d / %d lines" % (kl, cl), kl / koba, kl / kobac, cl / tccc, cl / tcccc,
    (kl / koba) / (cl / tccc), (kl / kobac) / (cl / tcccc)))
print("%-34s %9.1f ms (%6.1f) %9.1f ms (%6.1f) %5.2f (%5.2f)  <= 2" % (
    "same program to an executable", kb * 1e3, kbc * 1e3, tb * 1e3, tbc * 1e3, kb / tb, kbc / tbc))
print("%-34s %9.1f ms (%6.1f) %9.1f ms (%6.1f) %5.2f (%5.2f)  <= 4" % (
    "hello world to an executable", kh * 1e3, khc * 1e3, th * 1e3, thc * 1e3, kh / th, khc / thc))
EOF
