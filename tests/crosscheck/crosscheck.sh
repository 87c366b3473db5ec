#!/usr/bin/env bash
# kobasm's two paths checked against each other on whole programs: each is
# compiled by koba and assembled in-process and through GNU as (--via-as).
# The two objects must disassemble alike (objdump -d -r) and hold the same
# data, relocations and symbols; the programs linked from them must write
# the same output and end with the same status.
#
#   crosscheck.sh BUILD_DIR corpus DIR...        every NAME.kob (and .ASM) of the DIRs
#   crosscheck.sh BUILD_DIR generated FIRST COUNT  random programs (tests/difftest/gen.py)
#
# Corpus programs are compiled with their NAME.opts, and again with /2 and
# /4 (loop alignment) and /I (comments), whose objects are compared too;
# NAME.in, NAME.env and NAME.with are used as run-program.sh uses them, and
# a program runs only when it has a NAME.out (the others need a terminal).
# Generated programs are compiled plain, with /B and with /4.
set -u
build=$(cd "$1" && pwd)
mode=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
koba=$build/compiler/koba
kobasm=$build/tools/kobasm/kobasm
kob=$build/tools/kob/kob
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 objects=0 runs=0

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# Everything of an object that the two paths must agree on, without the
# file name objdump prints first.
describe() {
  objdump -d -r "$1" | tail -n +3
  objdump -s "$1" | tail -n +3
  objdump -r "$1" | tail -n +3
  readelf -sW "$1" | tail -n +2
}

# assemble WHAT FILE.ASM OUT_STEM: OUT_STEM.o (in-process, which must take
# every line) and OUT_STEM-as.o, compared.
assemble() {
  local what=$1 src=$2 out=$3
  if ! "$kobasm" --direct "$src" -o "$out.o" > "$out.direct.log" 2>&1; then
    fail "$what: not assembled in-process:"; head -3 "$out.direct.log"; return 1
  fi
  if ! "$kobasm" --via-as "$src" -o "$out-as.o" > "$out.as.log" 2>&1; then
    fail "$what: not assembled through as:"; head -3 "$out.as.log"; return 1
  fi
  objects=$((objects + 1))
  if ! cmp -s <(describe "$out.o") <(describe "$out-as.o"); then
    fail "$what: the objects differ:"
    diff <(describe "$out-as.o") <(describe "$out.o") | head -20
    return 1
  fi
}

# The tests' one link recipe: kob build (which knows what a sanitizer or
# coverage build needs at link time).
link() {  # link OUT OBJECT...
  local out=$1
  shift
  "$kob" build -o "$out" "$@" > "$out.link.log" 2>&1 < /dev/null ||
    { fail "link of $out:"; head -3 "$out.link.log"; return 1; }
}

# run_both WHAT DIR INPUT ENVFILE: runs DIR/prog and DIR/prog-as alike.
run_both() {
  local what=$1 dir=$2 input=$3 envfile=$4
  local runenv=()
  [ -n "$envfile" ] && [ -f "$envfile" ] && mapfile -t runenv < "$envfile"
  for p in prog prog-as; do
    (cd "$dir" && env ${runenv[@]+"${runenv[@]}"} timeout 60 "./$p" < "$input" > "$p.out" 2> "$p.err")
    echo $? > "$dir/$p.status"
  done
  runs=$((runs + 1))
  if ! cmp -s "$dir/prog.out" "$dir/prog-as.out" || ! cmp -s "$dir/prog.status" "$dir/prog-as.status"; then
    fail "$what: the programs behave differently (status $(cat "$dir/prog.status") and $(cat "$dir/prog-as.status"))"
    diff "$dir/prog-as.out" "$dir/prog.out" | head -5
  fi
}

# One source (with its units) compiled with OPTS in a fresh directory;
# RUN=1 also links and runs both programs.
check_source() {
  local srcdir=$1 name=$2 opts=$3 run=$4
  local what="$name${opts:+ $opts}"
  local d=$work/$name-$(echo "$opts" | tr -dc 'A-Za-z0-9')
  rm -rf "$d" && mkdir -p "$d"
  cp "$srcdir/$name.kob" "$d/"
  cp "$root/lib/codes.kob" "$d/" 2> /dev/null || : > "$d/codes.kob"
  for f in "$srcdir"/*.inc; do [ -f "$f" ] && cp "$f" "$d/"; done
  local units=$name
  if [ -f "$srcdir/$name.with" ]; then
    for u in $(cat "$srcdir/$name.with"); do cp "$srcdir/$u.kobx" "$d/$u.kob"; units="$units $u"; done
  fi
  local objs="" objs_as="" u
  for u in $units; do
    if ! (cd "$d" && "$koba" $opts "$u.kob" > koba.log 2>&1 < /dev/null); then
      fail "$what: koba failed on $u:"; tail -3 "$d/koba.log"; return
    fi
    assemble "$what ($u)" "$d/$u.ASM" "$d/$u" || return
    objs="$objs $d/$u.o" objs_as="$objs_as $d/$u-as.o"
  done
  [ "$run" = 1 ] || return
  link "$d/prog" $objs && link "$d/prog-as" $objs_as || return
  local input=/dev/null
  [ -f "$srcdir/$name.in" ] && input=$srcdir/$name.in
  run_both "$what" "$d" "$input" "$srcdir/$name.env"
}

case $mode in
  corpus)
    for dir in "$@"; do
      dir=$(cd "$dir" && pwd)
      for src in "$dir"/*.kob; do
        [ -f "$src" ] || continue
        name=$(basename "$src" .kob)
        opts=""
        [ -f "$dir/$name.opts" ] && opts=$(cat "$dir/$name.opts")
        # Only programs with an expected output run on their own (others are
        # driven in a terminal by their tests); the rest are compared.
        check_source "$dir" "$name" "$opts" "$([ -f "$dir/$name.out" ] && echo 1 || echo 0)"
        check_source "$dir" "$name" "$opts /2" 0
        check_source "$dir" "$name" "$opts /4 /I" 0
      done
      for src in "$dir"/*.ASM; do
        [ -f "$src" ] || continue
        name=$(basename "$src" .ASM)
        assemble "$name.ASM" "$src" "$work/$name"
      done
    done
    ;;
  generated)
    first=$1 count=$2
    for ((seed = first; seed < first + count; seed++)); do
      d=$work/gen
      rm -rf "$d" && mkdir -p "$d"
      python3 "$root/tests/difftest/gen.py" "$seed" 60 "$d" || { fail "seed $seed: generator failed"; continue; }
      : > "$d/codes.kob"
      for opts in "" "/B" "/4"; do
        what="seed $seed${opts:+ $opts}"
        if ! (cd "$d" && "$koba" $opts d.kob > koba.log 2>&1 < /dev/null); then
          fail "$what: koba failed"; continue
        fi
        assemble "$what" "$d/d.ASM" "$d/d" || continue
        link "$d/prog" "$d/d.o" && link "$d/prog-as" "$d/d-as.o" || continue
        run_both "$what" "$d" /dev/null ""
      done
    done
    ;;
  *)
    echo "usage: crosscheck.sh BUILD_DIR corpus DIR... | generated FIRST COUNT" >&2
    exit 2
    ;;
esac
echo "$objects objects compared, $runs pairs of programs run, $failures failures"
[ "$failures" = 0 ] && [ "$objects" -gt 0 ]
