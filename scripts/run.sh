#!/usr/bin/env bash
# Builds the tools and runs the main program of the simulated PC. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(scripts/build.sh release | tail -n 1)
exec "$dir/tools/rvpc" "$@"
