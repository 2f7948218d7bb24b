#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [release|sanitize|all]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=${1:-all}
[ "$kinds" = all ] && kinds="release sanitize"
for kind in $kinds; do
  dir=$(scripts/build.sh "$kind" | tail -n 1)
  echo "== tests: $kind"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 300
done
