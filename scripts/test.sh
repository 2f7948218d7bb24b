#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [release|sanitize|tsan|all]   (default: all: the three)
# RV_DROP_TREES=1 removes each tree once its tests pass, for a throwaway checkout short of disk (the three take
# over 20 GB together).
set -euo pipefail
cd "$(dirname "$0")/.."
kinds=${1:-all}
[ "$kinds" = all ] && kinds="release sanitize tsan"
for kind in $kinds; do
  start=$SECONDS
  dir=$(scripts/build.sh "$kind" | tail -n 1)
  echo "== tests: $kind"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
    ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 300
  echo "== $kind: $((SECONDS - start)) s"
  if [ "${RV_DROP_TREES:-0}" = 1 ]; then rm -rf "$dir"; fi
done
