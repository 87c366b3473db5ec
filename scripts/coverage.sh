#!/usr/bin/env bash
# Line coverage of the test suite for compiler/ and runtime/.
#
#   scripts/coverage.sh [CTEST ARGUMENTS...]
#   scripts/coverage.sh --report-only
#
# Builds with gcov instrumentation (--coverage) in build-cov/, runs the test
# suite there (or the part the ctest arguments choose, e.g. -R codegen) and
# reports line coverage per folder with gcovr, then lists the code
# generator's lines that no test ran, grouped by function.  The full reports
# are build-cov/coverage.txt (per file) and build-cov/uncovered-codegen.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! command -v gcovr >/dev/null; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq gcovr
fi
jobs=$(nproc 2>/dev/null || echo 2)
cov=$root/build-cov
if [ "${1:-}" = "--report-only" ]; then
  # The counts as they are (say after `ctest --rerun-failed` in build-cov).
  shift
else
  bash scripts/setup.sh  # packages of the tests, and the normal build
  cmake -S . -B "$cov" -DCMAKE_BUILD_TYPE=Debug -DKOB_COVERAGE=ON >/dev/null
  cmake --build "$cov" -j"$jobs"
  find "$cov" -name '*.gcda' -delete
  (cd "$cov" && ctest -j"$jobs" --output-on-failure "$@") || echo "coverage: some tests failed (coverage counted anyway)"
fi

gcovr -r "$root" --object-directory "$cov" --filter "$root/compiler/" --filter "$root/runtime/" \
  --gcov-ignore-parse-errors -j "$jobs" --txt "$cov/coverage.txt" 2>/dev/null
echo
# gcovr replaces its output file rather than writing into it (as root it
# would turn /dev/null into a plain file), so the per-folder report it
# writes beside the summary goes into the coverage build.
for dir in compiler runtime; do
  line=$(gcovr -r "$root" --object-directory "$cov" --filter "$root/$dir/" --gcov-ignore-parse-errors \
           -j "$jobs" --print-summary -o "$cov/coverage-$dir.txt" 2>/dev/null | grep '^lines:' || true)
  printf '%-9s %s\n' "$dir/" "${line:-lines: (no data)}"
done

# Uncovered lines of the code generator, by function: gcov's own per-line
# counts ("#####" marks a line that never ran).
out=$cov/uncovered-codegen.txt
: > "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for gcda in $(find "$cov/compiler" -path '*codegen*' -name '*.gcda'); do
  (cd "$work" && gcov -o "$(dirname "$gcda")" "$gcda" > /dev/null 2>&1) || true
done
for g in "$work"/*.cpp.gcov; do
  [ -f "$g" ] || continue
  awk -v file="$(basename "$g" .gcov)" '
    /^ *[-0-9#=]+\*?: *[0-9]+:/ {
      split($0, f, ":"); count = f[1]; gsub(/ /, "", count); text = $0
      sub(/^[^:]*:[^:]*:/, "", text)
      if (text ~ /^[A-Za-z].*\(.*\) *(const *)?\{ *$/ || text ~ /^[A-Za-z].*\($/) fn = text
      if (count == "#####") { n[fn]++; if (!(fn in first)) first[fn] = f[2] + 0 }
    }
    END { for (k in n) printf "%s:%d  %d lines  %s\n", file, first[k], n[k], k }' "$g" >> "$out"
done
sort -t: -k1,1 -k2,2n -o "$out" "$out"
echo
echo "Code-generator functions with lines no test ran (file:first line, count, function):"
sed 's/^/  /' "$out" | head -60
echo "(all of them: $out; per file: $cov/coverage.txt)"
