#!/usr/bin/env bash
# Byte-for-byte comparison of two koba binaries: the assembly text, the
# console output and the exit status of every program under tests/ and
# examples/ under several switch sets, of the generated 100,000-line
# program, and of programs that fail (errors, a missing include, the file
# ending in the middle of a statement, a missing source).  A change that
# only makes the compiler faster must leave all of it unchanged.
# Usage: bench/cmp_koba.sh OLD_KOBA NEW_KOBA   (exit status 1 on a difference)
set -u
if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  echo "usage: $0 OLD_KOBA NEW_KOBA" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
old=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
new=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
switch_sets=("" "/B" "/C /D /I" "/W /2" "/A /L" "/L /D /4")
runs=0 diffs=0

# run_one DIR NAME SWITCHES TAG: koba of DIR/NAME into $work/TAG.{out,asm,rc}
run_one() {
  local dir=$1 name=$2 sw=$3 tag=$4 koba=$5
  rm -f "$dir"/*.ASM
  (cd "$dir" && "$koba" $sw "$name" > "$work/$tag.out" 2>&1 < /dev/null
   echo $? > "$work/$tag.rc")
  local asm="${name%.*}.ASM"
  if [ -f "$dir/$asm" ]; then cp "$dir/$asm" "$work/$tag.asm"; else : > "$work/$tag.asm"; fi
}

# compare DIR NAME SWITCHES: both compilers, the three results compared
compare() {
  local dir=$1 name=$2 sw=$3 k
  run_one "$dir" "$name" "$sw" old "$old"
  run_one "$dir" "$name" "$sw" new "$new"
  runs=$((runs + 1))
  for k in out asm rc; do
    if ! cmp -s "$work/old.$k" "$work/new.$k"; then
      echo "DIFFERENT ($k): $name [$sw] in $dir"
      diffs=$((diffs + 1))
    fi
  done
}

# A private copy of a program's folder (its includes are found beside it)
# with the standard declarations, so that both compilers read the same.
stage() {  # stage SRC_DIR -> prints the copy's path
  local dst
  dst=$(mktemp -d "$work/dir.XXXX")
  cp "$1"/*.kob "$dst"/ 2> /dev/null
  [ -f "$dst/codes.kob" ] || cp "$root/lib/codes.kob" "$dst/"
  echo "$dst"
}

while IFS= read -r src; do
  dir=$(stage "$(dirname "$src")")
  for sw in "${switch_sets[@]}"; do compare "$dir" "$(basename "$src")" "$sw"; done
  rm -rf "$dir"
done < <(cd "$root" && find "$root/tests" "$root/examples" -name '*.kob' ! -name codes.kob | sort)

# The generated program, and the same cut off in the middle of a statement
# (a fatal error when the reader runs past the end of the file).
big=$(mktemp -d "$work/big.XXXX")
python3 "$here/compile_gen.py" 100000 "$big" > /dev/null
cp "$root/lib/codes.kob" "$big/"
head -c 1234567 "$big/big.kob" > "$big/cut.kob"
for sw in "${switch_sets[@]}"; do
  compare "$big" big.kob "$sw"
  compare "$big" cut.kob "$sw"
done
rm -rf "$big"

# Faulty programs.
bad=$(mktemp -d "$work/bad.XXXX")
cp "$root/lib/codes.kob" "$bad/"
printf 'include nosuchfile;\r\nint X;\r\n[X:= 1;\r\nIntOut(0, X)]\r\n' > "$bad/noinc.kob"
printf 'int X, Y;\r\n[X:= 1 +;\r\nY:= Z * 2;\r\nif X then [Y:= ;\r\nIntOut(0, X)]\r\n' > "$bad/errors.kob"
printf 'int X;\n[X:= 1;\nwhile X < 10 do [X:= X + 1;\n' > "$bad/eof.kob"
printf 'int X;\n[X:= (1 + 2' > "$bad/eofexpr.kob"
printf '\\ only a comment\n' > "$bad/comment.kob"
: > "$bad/empty.kob"
printf 'include part;\nint X;\n[X:= 1;\nY:= 2]\n' > "$bad/incerr.kob"
printf 'int Z;\nZ:= 3 +* 4;\n' > "$bad/part.kob"
for name in noinc.kob errors.kob eof.kob eofexpr.kob comment.kob empty.kob incerr.kob \
    missing.kob; do
  for sw in "${switch_sets[@]}"; do compare "$bad" "$name" "$sw"; done
done
# No codes.kob in the folder: the one beside the compiler (or none) is used.
rm -f "$bad/codes.kob"
compare "$bad" errors.kob ""
# Misuse of the command line.
compare "$bad" "" "/Q"
compare "$bad" "" ""

echo "$runs comparisons, $diffs differences"
[ "$diffs" -eq 0 ]
