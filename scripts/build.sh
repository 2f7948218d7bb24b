#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh [release|sanitize|tsan]   (RV_JOBS=N limits the parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release)  dir=build;          flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRV_WERROR=ON) ;;
  sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug -DRV_WERROR=ON -DRV_SANITIZE=ON -DRV_BENCH=OFF) ;;
  tsan)     dir=build-tsan;     flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRV_WERROR=ON -DRV_TSAN=ON -DRV_BENCH=OFF) ;;
  *) echo "usage: $0 [release|sanitize|tsan]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel "${RV_JOBS:-$(nproc)}"
echo "$dir"
