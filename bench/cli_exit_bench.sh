#!/usr/bin/env bash
# Times the short commands as whole programs, wall and CPU (user + system), in alternating rounds so that
# the load of a shared machine falls on all alike; each figure is the median of RUNS rounds (default 21):
# - `rvpc play` of a 10 ms tone against `sox -n F synth 0.01 sine 1000`: wall over sox's wall;
# - that play, `rvpc endpoints`, `asiohost --switches 1` and `fwsetup` with the firmware up to date: the
#   wall time left over their CPU time (what a command waits for at its start or its end);
# - `asiohost --switches 1` CPU over sox's CPU;
# - with a reference fwsetup (an older build's), fwsetup's CPU over the reference's.
# Usage: bench/cli_exit_bench.sh [BUILD] [REFERENCE_FWSETUP]   (BUILD: default the release tree)
# A reference of commit C is built with: git worktree add /tmp/ref C && (cd /tmp/ref &&
# scripts/build.sh release >/dev/null); then pass /tmp/ref/build/tools/fwsetup.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
if [ -z "$build" ]; then build=$(scripts/build.sh release | tail -n 1); fi
reference=${2:-}
command -v sox >/dev/null || { echo "cli_exit_bench: sox is missing (scripts/setup.sh installs it)" >&2; exit 1; }
rounds=${RUNS:-21}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_times=$build/bench/rv_run_times
. bench/whole_run_timing.sh

rvpc=("$build/tools/rvpc" --machine "$work/m")
asiohost=("$build/outside/asiohost/asiohost" --machine "$work/m")
fwsetup=("$build/tools/fwsetup" --machine "$work/m")
# Each command once first: the machine is set up, the panel's files and the firmware are in place.
"${rvpc[@]}" play --tone 1000 --seconds 0.01 -o "$work/tone.wav" >/dev/null
"${fwsetup[@]}" >/dev/null
"${asiohost[@]}" --switches 1 >/dev/null
if [ -n "$reference" ]; then "$reference" --machine "$work/ref" >/dev/null; fi

for _ in $(seq "$rounds"); do
  time_of play "${rvpc[@]}" play --tone 1000 --seconds 0.01 -o "$work/tone.wav"
  time_of sox sox -n "$work/sox.wav" synth 0.01 sine 1000
  time_of endpoints "${rvpc[@]}" endpoints
  time_of asiohost "${asiohost[@]}" --switches 1
  time_of fwsetup "${fwsetup[@]}"
  if [ -n "$reference" ]; then time_of reference "$reference" --machine "$work/ref"; fi
done

ms() { awk -v s="$1" 'BEGIN { printf "%7.2f ms", s * 1000 }'; }
echo "medians of $rounds alternating rounds"
printf '%-34s %10s %10s %14s\n' command wall cpu "wall - cpu"
names=(play sox endpoints asiohost fwsetup)
[ -n "$reference" ] && names+=(reference)
for name in "${names[@]}"; do
  printf '%-34s %10s %10s %14s\n' "$name" "$(ms "$(median wall "$name")")" "$(ms "$(median cpu "$name")")" \
    "$(ms "$(median over "$name")")"
done
printf 'tiny play wall / sox wall:          %.2f\n' "$(ratio "$(median wall play)" "$(median wall sox)")"
printf 'asiohost --switches 1 cpu / sox cpu: %.2f\n' "$(ratio "$(median cpu asiohost)" "$(median cpu sox)")"
if [ -n "$reference" ]; then
  printf 'fwsetup cpu / reference cpu:        %.2f\n' "$(ratio "$(median cpu fwsetup)" "$(median cpu reference)")"
fi
