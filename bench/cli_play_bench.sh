#!/usr/bin/env bash
# Times, in one run, `rvpc play` of a 60 s stereo file on the virtual clock with every effect off and with
# the equaliser, bass management and smart volume on, against sox applying a ten-band equaliser to the
# same file. Prints each real-time factor (audio seconds per wall second, the whole program run) and the
# ratios to sox; each time is the fastest of three runs.
# Usage: bench/cli_play_bench.sh [RVPC] (default: the release tree's build/tools/rvpc).
set -euo pipefail
cd "$(dirname "$0")/.."
rvpc=${1:-}
if [ -z "$rvpc" ]; then rvpc="$(scripts/build.sh release | tail -n 1)/tools/rvpc"; fi
command -v sox >/dev/null || { echo "cli_play_bench: sox is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=60
sox -q -R -n -r 48000 -b 16 -c 2 "$work/in.wav" synth "$seconds" pinknoise pinknoise vol 0.25
# Codec C on the headset board: its speaker endpoint has all three effects.
run=("$rvpc" --machine "$work/machine" --card headset_codec_c --no-progress)

# Wall seconds of a command, the fastest of three runs, its output kept quiet (the last run's in last.txt).
time_of() {
  local start end best=""
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$@" >"$work/last.txt" 2>&1 || { cat "$work/last.txt" >&2; exit 1; }
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v best="$best" 'BEGIN { t = b - a; print (best == "" || t < best) ? t : best }')
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }

"${run[@]}" settings eq=off bass=off smartvolume=off >/dev/null
off=$(time_of "${run[@]}" play "$work/in.wav" -o "$work/off.wav")
off_line=$(cat "$work/last.txt")

gains=(3 2 1 0 -1 -2 -1 0 2 3)
bands=()
for k in "${!gains[@]}"; do bands+=("eq.band$k=${gains[$k]}"); done
"${run[@]}" settings eq=on "${bands[@]}" bass=on smartvolume=on >/dev/null
on=$(time_of "${run[@]}" play "$work/in.wav" -o "$work/on.wav")
on_line=$(cat "$work/last.txt")

centres=(31 63 125 250 500 1000 2000 4000 8000 16000)
eq=()
for k in "${!centres[@]}"; do eq+=(equalizer "${centres[$k]}" 1q "${gains[$k]}"); done
peer=$(time_of sox -q "$work/in.wav" "$work/sox.wav" "${eq[@]}")

printf 'rvpc play, effects off:                      %8.1fx real time  (%s)\n' "$(ratio "$seconds" "$off")" "$off_line"
printf 'rvpc play, equaliser + bass + smart volume:  %8.1fx real time  (%s)\n' "$(ratio "$seconds" "$on")" "$on_line"
printf 'sox, ten-band equaliser:                     %8.1fx real time\n' "$(ratio "$seconds" "$peer")"
printf 'ratio rvpc/sox: effects off %.3f, effects on %.3f\n' "$(ratio "$peer" "$off")" "$(ratio "$peer" "$on")"
