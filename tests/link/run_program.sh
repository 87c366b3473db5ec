#!/bin/bash
# Builds one hand-written .ASM program the way a compiled program is built
# (kob build: kobasm, then the link with libkobart.a) and runs it.
#
# The program states what must happen in comment lines of its own:
#   ; out: TEXT      the program writes TEXT and CR LF (printf %b escapes)
#   ; out-raw: TEXT  the program writes TEXT (escapes, no line end added)
#   ; exit: N        the process exit status (0 when absent)
#   ; args: WORDS    command-line arguments (the command tail)
#   ; stdin: TEXT    standard input (escapes); empty input otherwise
#   ; link-fails: NAME  the link must fail, naming NAME (nothing is run)
#
# usage: run_program.sh KOB PROGRAM.ASM
set -u
kob=$1 src=$2
name=$(basename "$src" .ASM)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exe=$work/$name

missing=$(sed -n 's/^; link-fails: *\([^[:space:]]*\).*/\1/p' "$src")
if [ -n "$missing" ]; then
  if "$kob" build -o "$exe" "$src" > "$work/$name.link" 2>&1 < /dev/null; then
    echo "FAIL $name: linked, but $missing should be missing"; exit 1
  fi
  if ! grep -q "undefined reference to .$missing'" "$work/$name.link"; then
    echo "FAIL $name: the link failed without naming $missing:"; cat "$work/$name.link"; exit 1
  fi
  echo "ok $name"; exit 0
fi
if ! "$kob" build -o "$exe" "$src" < /dev/null; then
  echo "FAIL $name: kob build failed"; exit 1
fi

expected=$work/$name.expected
: > "$expected"
want_exit=0
args=()
stdin_text=
while IFS= read -r line; do
  line=${line%$'\r'}
  case $line in
    "; out: "*) printf '%b\r\n' "${line#; out: }" >> "$expected" ;;
    "; out:") printf '\r\n' >> "$expected" ;;
    "; out-raw: "*) printf '%b' "${line#; out-raw: }" >> "$expected" ;;
    "; exit: "*) want_exit=${line#; exit: } ;;
    "; args: "*) read -r -a args <<< "${line#; args: }" ;;
    "; stdin: "*) stdin_text+=${line#; stdin: } ;;
  esac
done < "$src"

actual=$work/$name.actual
(cd "$work" && printf '%b' "$stdin_text" | "$exe" "${args[@]}" > "$actual")
status=$?

ok=1
if [ "$status" != "$want_exit" ]; then
  echo "FAIL $name: exit status $status, expected $want_exit"; ok=0
fi
if ! cmp -s "$expected" "$actual"; then
  # Line by line, so that a program printing one line per intrinsic names
  # the intrinsic that went wrong; bytes compared exactly, shown with cat -v.
  echo "FAIL $name: output differs:"
  awk -v name="$name" '
    NR == FNR { want[FNR] = $0; n = FNR; next }
    { got[FNR] = $0; m = FNR }
    END {
      last = n > m ? n : m
      for (i = 1; i <= last; i++)
        if (!(i in want) || !(i in got) || want[i] != got[i]) {
          printf "  line %d: expected %s\n", i, (i in want) ? "\"" want[i] "\"" : "nothing"
          printf "  line %d: got      %s\n", i, (i in got) ? "\"" got[i] "\"" : "nothing"
          if (++shown == 10) break
        }
    }' <(cat -v "$expected") <(cat -v "$actual")
  cmp "$expected" "$actual"
  ok=0
fi
[ $ok = 1 ] && echo "ok $name"
[ $ok = 1 ]
