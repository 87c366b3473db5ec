#!/usr/bin/env bash
# Set-up, build, then compile and run a first example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build/tools/kob/kob run examples/hello.kob
