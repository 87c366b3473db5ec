#!/usr/bin/env bash
# Builds one KOB program and runs it, comparing what it writes and its exit
# status with the expectations kept beside it:
#   NAME.out     expected standard output (exact bytes)
#   NAME.status  expected exit status (0 when absent)
#   NAME.in      standard input (empty when absent)
#   NAME.opts    compiler switches, e.g. "/B" (none when absent)
#   NAME.env     NAME=value lines added to the program's environment
# Usage: run-program.sh BUILD_DIR SOURCE_DIR NAME.kob
set -u
build=$(cd "$1" && pwd) srcdir=$(cd "$2" && pwd) src=$3
name=$(basename "$src" .kob)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$srcdir/$src" "$work/$name.kob"
here=$(cd "$(dirname "$0")" && pwd)
cp "$here/../../lib/codes.kob" "$work/"
for f in "$srcdir"/*.inc; do [ -f "$f" ] && cp "$f" "$work/"; done
opts=""
[ -f "$srcdir/$name.opts" ] && opts=$(cat "$srcdir/$name.opts")
cd "$work"
# NAME.with lists further separately compiled files (kept as *.kobx here).
units="$name"
if [ -f "$srcdir/$name.with" ]; then
  for u in $(cat "$srcdir/$name.with"); do cp "$srcdir/$u.kobx" "$work/$u.kob"; units="$units $u"; done
fi
# The build: kob, as a user types it (switches included).
if ! "$build/tools/kob/kob" build $opts -o "$name" $(for u in $units; do echo "$u.kob"; done) \
    > kob.log 2>&1 < /dev/null; then
  echo "kob build failed:"; cat kob.log; exit 1
fi
input=/dev/null
[ -f "$srcdir/$name.in" ] && input="$srcdir/$name.in"
runenv=()
[ -f "$srcdir/$name.env" ] && mapfile -t runenv < "$srcdir/$name.env"
env ${runenv[@]+"${runenv[@]}"} ./"$name" < "$input" > actual.out 2> actual.err
status=$?
want=0
[ -f "$srcdir/$name.status" ] && want=$(cat "$srcdir/$name.status")
ok=1
if ! cmp -s actual.out "$srcdir/$name.out"; then
  echo "output differs from $name.out:"; diff <(cat -A "$srcdir/$name.out") <(cat -A actual.out) | head -40
  ok=0
fi
if [ "$status" != "$want" ]; then
  echo "exit status $status, expected $want"; cat actual.err | head -5; ok=0
fi
[ $ok = 1 ]
