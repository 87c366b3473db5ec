#!/usr/bin/env bash
# Differential test: for each seed, a random program is compiled by koba
# (once plain, once with /B), assembled by kobasm and linked by kob build,
# and its C twin by gcc; all three must print the same lines.  Usage: run-diff.sh BUILD_DIR FIRST_SEED COUNT [CASES]
set -u
build=$(cd "$1" && pwd) first=$2 count=$3 cases=${4:-150}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$work/codes.kob"
fail=0
for ((seed = first; seed < first + count; seed++)); do
  python3 "$here/gen.py" "$seed" "$cases" "$work" || { echo "seed $seed: generator failed"; exit 1; }
  (cd "$work" && gcc -O1 -o twin d.c -lm && ./twin > want.txt) || { echo "seed $seed: C twin failed"; exit 1; }
  for opts in "" "/B"; do
    ok=1
    (cd "$work" && rm -f d.ASM d.o d got.txt &&
      "$build/compiler/koba" $opts d.kob > koba.log 2>&1 < /dev/null &&
      "$build/tools/kobasm/kobasm" d.ASM > asm.log 2>&1 &&
      "$build/tools/kob/kob" build -o d d.o > link.log 2>&1 < /dev/null) || ok=0
    # The exit status is the low byte of word 0 of the main frame, which
    # real function results pass through, so any value is normal; a crash
    # shows as missing output lines.
    if [ $ok = 1 ]; then (cd "$work" && ./d > got.txt < /dev/null) 2> /dev/null; fi
    if [ $ok = 0 ] || ! cmp -s "$work/want.txt" "$work/got.txt"; then
      echo "seed $seed ${opts:-plain}: mismatch"
      tail -5 "$work/koba.log" "$work/link.log" 2>/dev/null
      diff "$work/want.txt" "$work/got.txt" | head -6
      mkdir -p "/tmp/difftest-fail-$seed"; cp "$work"/d.* "$work"/*.txt "/tmp/difftest-fail-$seed/" 2>/dev/null
      fail=1
    fi
  done
done
exit $fail
