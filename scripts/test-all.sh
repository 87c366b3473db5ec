#!/usr/bin/env bash
# Set-up, build, and run the whole test suite: the normal build, then the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer, then a
# short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --sanitize
jobs=$(nproc 2>/dev/null || echo 2)
(cd build && ctest --output-on-failure -j"$jobs")
(cd build-san && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j"$jobs")
# Every fuzz target for a minute, so that the harnesses keep building
# and running (longer runs: scripts/fuzz.sh MINUTES).
bash scripts/fuzz.sh 1
