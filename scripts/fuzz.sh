#!/usr/bin/env bash
# Runs every libFuzzer target (fuzz/) under AddressSanitizer and
# UndefinedBehaviorSanitizer and prints, per target, the executions, the
# coverage reached (edges) and the findings.
#
#   scripts/fuzz.sh [TIME] [TARGET...]
#
# TIME is per target: minutes (default 1), or seconds with an "s" ("15s").
# Targets: compiler kobasm numbers keys textwin draw (default: all).  The
# targets are built with clang in build-fuzz/ (clang is installed when it is
# missing).  Each target's corpus grows in build-fuzz/corpus/TARGET from run
# to run (started from the test programs, the examples and fixed seeds);
# findings land in build-fuzz/findings/TARGET/ and every run's figures are
# appended to build-fuzz/fuzz-runs.txt.  FUZZ_FORK=N runs N fuzzing
# processes per target.  Exit status 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

time_arg=${1:-1}
[ $# -gt 0 ] && shift
case $time_arg in
  *s) seconds=${time_arg%s} ;;
  *) seconds=$((time_arg * 60)) ;;
esac
[[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -gt 0 ] ||
  { echo "usage: $0 [MINUTES | SECONDSs] [TARGET...]" >&2; exit 2; }
all_targets="compiler kobasm numbers keys textwin draw"
targets=${*:-$all_targets}
for t in $targets; do
  case " $all_targets " in *" $t "*) ;; *) echo "fuzz: unknown target $t (known: $all_targets)" >&2; exit 2 ;; esac
done

bash scripts/setup.sh --fuzz-only
fb=$root/build-fuzz

# ---- seed corpora ---------------------------------------------------------
seeds=$fb/seeds
make_seeds() {
  rm -rf "$seeds"
  mkdir -p "$seeds"/{compiler,kobasm,numbers,keys,textwin,draw}
  # Compiler: every program of the tests and examples, under a few switch
  # combinations (the first two bytes).
  local i=0
  for f in tests/*/programs/*.kob tests/programs/*.kob examples/*.kob; do
    [ -f "$f" ] || continue
    i=$((i + 1))
    for sw in '\x00\x00' '\x02\x00' '\x7e\x01'; do
      { printf "$sw"; cat "$f"; } > "$seeds/compiler/p$i-${sw//\\/}"
    done
  done
  # kobasm: the compiler's assembly text of a few of them.
  if [ -x build/compiler/koba ]; then
    local work
    work=$(mktemp -d)
    for f in tests/programs/*.kob; do
      cp "$f" "$work/p.kob"
      (cd "$work" && "$root/build/compiler/koba" p < /dev/null > /dev/null 2>&1) || true
      [ -s "$work/p.ASM" ] && cp "$work/p.ASM" "$seeds/kobasm/$(basename "$f" .kob).ASM"
      rm -f "$work/p.ASM"
    done
    rm -rf "$work"
  fi
  # Number input: decimal, hexadecimal and real texts after the two
  # choice bytes.
  local n=0
  for text in '123' '-45' '--_7' '9223372036854775807' '99999999999999999999' '$FF_FF' 'FFFFFFFFFFFFFFFFF' \
      '1.5' '-0.125E-3' '1E4000' '1E-4000' '.5' '5.' '1_000.000_1E+1_2' 'E5' '-.' '3.14159265358979323846264338'; do
    for choice in '\x00' '\x55' '\xaa' '\xff' '\x1b'; do
      n=$((n + 1))
      printf "${choice}\x24%s" "$text" > "$seeds/numbers/n$n"
    done
  done
  # Keys: terminal sequences of every family (flags byte first).
  n=0
  for seq in 'a' '\x1b' '\x1b[A' '\x1b[1;5C' '\x1b[5~' '\x1b[15;2~' '\x1bOP' '\x1b[24;80R' '\x1b[?1u' \
      '\x1b[97;5u' '\x1b[57399u' '\x1b[1;3D' '\x1bx' '\x7f' '\x1b[M !!' '\x1b[<0;10;5M' '\xc3\xa9' '\x1b[200~'; do
    for flags in '\x00' '\x01' '\x02' '\x03'; do
      n=$((n + 1))
      printf "${flags}${seq}" > "$seeds/keys/k$n"
    done
  done
  printf '\x00\x01\x00\x00\x00\x05\x00\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x10\x00hello\nworld\r\xff' > "$seeds/textwin/w1"
  printf '\x01\x00\x00\x00\x00\x00\x4f\x00\x18\x00\x00\x00\x05hello' > "$seeds/textwin/w2"
  printf '\x13\x00\x0a\x00\x0a\x00\x0f\x01\x64\x00\x32\x00\x04\x04\x20\x00\x20\x00\x08\x08' > "$seeds/draw/d1"
  printf '\x85\x40\x40\x01\x0f\x00\x00\x00\x00\x0c\x0b\x41' > "$seeds/draw/d2"
}
make_seeds

# ---- the runs ----------------------------------------------------------------
summary=$fb/fuzz-summary.txt
: > "$summary"
found_any=0
for t in $targets; do
  corpus=$fb/corpus/$t findings=$fb/findings/$t log=$fb/logs/$t.log
  mkdir -p "$corpus" "$findings" "$fb/logs"
  before=$(find "$findings" -type f | wc -l)
  dict=()
  case $t in
    compiler) dict=(-dict="$root/fuzz/kob.dict") ;;
    kobasm) dict=(-dict="$root/fuzz/asm.dict") ;;
  esac
  # The compiler leaves a run through the run-time library's way out,
  # which skips destructors: what they would free is not a leak.
  leaks=1
  [ "$t" = compiler ] && leaks=0
  fork=()
  [ -n "${FUZZ_FORK:-}" ] && fork=(-fork="$FUZZ_FORK" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  work=$(mktemp -d)
  set +e
  # The standard declarations without their comments and argument notes:
  # the same names and numbers (the same assembly text for every program)
  # in half the bytes, which every input compiles first.
  sed -e 's/\\.*$//' lib/codes.kob | perl -0pe 's/\([^()]*\)//g; s/[ \t\r\n]+/ /g' > "$work/codes.kob"
  started=$SECONDS
  (cd "$work" &&
    ASAN_OPTIONS=detect_leaks=$leaks:abort_on_error=1:symbolize=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fb/fuzz/fuzz_$t" "${dict[@]}" "${fork[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds/$t" > "$log" 2>&1)
  status=$?
  elapsed=$((SECONDS - started))
  set -e
  execs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{s += $2} END {print s + 0}' || true)
  if [ "$execs" = 0 ]; then
    # A fork run reports its total on its last status line.
    execs=$(grep -aoE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
    execs=${execs:-0}
  fi
  edges=$(grep -aoE 'cov: [0-9]+' "$log" | tail -1 | awk '{print $2}' || true)
  if [ -n "${FUZZ_FORK:-}" ]; then
    # A fork run's parent counts its coverage differently: the edges come
    # from one pass of a single process over the corpus, as in a plain run.
    edges=$(cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$fb/fuzz/fuzz_$t" -runs=0 -max_len=4096 \
      -rss_limit_mb=2560 "$corpus" 2>&1 | grep -aoE 'INITED cov: [0-9]+' | awk '{print $3}' || true)
  fi
  rm -rf "$work"
  after=$(find "$findings" -type f | wc -l)
  new=$((after - before))
  # libFuzzer leaves with 72 when it is interrupted (SIGINT to a single
  # process, SIGTERM to a fork run's parent): a run stopped by hand keeps
  # its figures and is no finding, unless it left an artifact.
  stopped=""
  if [ "$status" -eq 72 ] && [ "$new" -eq 0 ]; then
    stopped=" stopped-by-hand"
  elif [ "$status" -ne 0 ] && [ "$new" -eq 0 ]; then
    new=1  # a crash before any artifact
  fi
  [ "$new" -gt 0 ] && found_any=1
  printf '%-9s %6ss %12s execs %7s edges %3s findings%s\n' "$t" "$elapsed" "$execs" "${edges:-?}" "$new" "$stopped" |
    tee -a "$summary"
  echo "$(date -u +%FT%TZ) $t seconds=$elapsed execs=$execs edges=${edges:-0} findings=$new${FUZZ_FORK:+ fork=$FUZZ_FORK}$stopped" \
    >> "$fb/fuzz-runs.txt"
  if [ "$new" -gt 0 ]; then
    echo "  findings in $findings, log $log:"
    grep -a -m3 -E 'ERROR|runtime error|kobfuzz:|deadly signal|timeout' "$log" | sed 's/^/    /' || true
  fi
done
exit $found_any
