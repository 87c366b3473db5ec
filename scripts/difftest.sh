#!/usr/bin/env bash
# The differential test at scale: N random programs compiled, run and
# compared with their C twins, in batches of 100 run in parallel.
#
#   scripts/difftest.sh N [-j JOBS] [--mode plain|stress|both] [--cases C]
#                         [--dir DIR] [--build DIR]
#
# --mode both (the default) splits N between the plain generator (integer
# and real expressions, statements, the C twin's arithmetic) and the stress
# generator (x87 reals, deep nesting, bytes and strings, rem, FOR control
# variables).  Results go to DIR (default build/difftest-runs): one file per
# finished batch, so a run that is stopped resumes where it was; the same
# N and options give the same programs.  Prints a summary table; exit
# status 1 when any program did not match.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: $0 N [-j JOBS] [--mode plain|stress|both] [--cases C] [--dir DIR] [--build DIR]" >&2; exit 2; }
[ $# -ge 1 ] || usage
n=$1; shift
[[ $n =~ ^[0-9]+$ ]] && [ "$n" -gt 0 ] || usage
jobs=$(nproc 2>/dev/null || echo 2) mode=both cases=20 build=build dir=""
while [ $# -gt 0 ]; do
  case $1 in
    -j) jobs=${2:?}; shift 2 ;;
    --mode) mode=${2:?}; shift 2 ;;
    --cases) cases=${2:?}; shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
case $mode in plain | stress | both) ;; *) usage ;; esac
[ -x "$build/tools/kob/kob" ] && [ -x "$build/compiler/koba" ] ||
  { echo "difftest: build the toolchain first (bash scripts/setup.sh)" >&2; exit 2; }
command -v gcc >/dev/null || { echo "difftest: gcc is needed for the C twins" >&2; exit 2; }
dir=${dir:-$build/difftest-runs}
mkdir -p "$dir"
batch=100

# One line per batch: mode, first seed, count, result file.
plan() {
  local m=$1 total=$2 first=1
  while [ "$total" -gt 0 ]; do
    local k=$((total < batch ? total : batch))
    echo "$m $first $k $dir/$m-c$cases-$first-$k.txt"
    first=$((first + k)); total=$((total - k))
  done
}
{
  case $mode in
    plain | stress) plan "$mode" "$n" ;;
    both) paste -d '\n' <(plan plain $(((n + 1) / 2))) <(plan stress $((n / 2))) | grep -v '^$' ;;
  esac
} > "$dir/plan.txt"
awk '{ if (system("test -f " $4) != 0) print }' "$dir/plan.txt" > "$dir/todo.txt"
echo "difftest: $(wc -l < "$dir/todo.txt") of $(wc -l < "$dir/plan.txt") batches to run, $jobs at a time; results in $dir"
start=$(date +%s)
export KOB_DIFF_BUILD=$build KOB_DIFF_CASES=$cases
xargs -P "$jobs" -L 1 sh -c \
  'python3 tests/difftest/batch.py "$KOB_DIFF_BUILD" "$0" "$1" "$2" "$KOB_DIFF_CASES" "$3"
   [ -f "$3" ] || echo "difftest: batch $0 $1 did not finish" >&2' < "$dir/todo.txt"
elapsed=$(($(date +%s) - start))

# The summary over every batch of the plan (this run's and earlier ones').
awk -v elapsed="$elapsed" '
  { f = $4
    if ((getline line < f) <= 0) { missing[$1] += $3; next }
    split(line, w, " ")
    programs[$1] += w[2]; bad[$1] += w[4]; twin[$1] += w[6]; secs[$1] += w[8]
    while ((getline line < f) > 0) lines[++nl] = line
    close(f) }
  END {
    printf "\n%-8s %10s %11s %13s %10s %12s\n", "mode", "programs", "mismatches", "twin failures", "not run", "batch seconds"
    split("plain stress", order, " ")
    for (i = 1; i <= 2; i++) { m = order[i]
      if (!(m in programs) && !(m in missing)) continue
      printf "%-8s %10d %11d %13d %10d %12.0f\n", m, programs[m], bad[m], twin[m], missing[m], secs[m]
      tp += programs[m]; tb += bad[m]; tt += twin[m]; tm += missing[m]; ts += secs[m] }
    printf "%-8s %10d %11d %13d %10d %12.0f\n", "total", tp, tb, tt, tm, ts
    printf "wall time of this run: %d s\n", elapsed
    for (i = 1; i <= nl && i <= 40; i++) print lines[i]
    if (nl > 40) printf "... %d more lines in the result files\n", nl - 40
    exit (tb + tt + tm > 0) ? 1 : 0 }' "$dir/plan.txt"
