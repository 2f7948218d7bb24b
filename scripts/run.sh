#!/usr/bin/env bash
# Builds the tools and runs the main program of the simulated PC. Without arguments it plays a generated
# two-second 1 kHz tone through the card's speaker endpoint and writes what reaches the jack to
# out/tone.jack.wav; arguments go to the program instead (e.g. scripts/run.sh endpoints).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(scripts/build.sh release | tail -n 1)
if [ $# -gt 0 ]; then exec "$dir/tools/rvpc" "$@"; fi
mkdir -p out
"$dir/tools/rvpc" play --tone 1000 --seconds 2 -o out/tone.jack.wav
echo "output: $PWD/out/tone.jack.wav"
