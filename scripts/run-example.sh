#!/usr/bin/env bash
# Set-up, build, then compile and run a first example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [ -x build/tools/kob/kob ] && [ -x build/compiler/koba ] && [ -f examples/hello.kob ]; then
  build/tools/kob/kob run examples/hello.kob
else
  build/tests/runtime/rt_hello
fi
