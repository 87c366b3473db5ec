#!/usr/bin/env bash
# Set-up, build, and run the whole test suite: the normal build, then the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --sanitize
jobs=$(nproc 2>/dev/null || echo 2)
(cd build && ctest --output-on-failure -j"$jobs")
(cd build-san && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j"$jobs")
