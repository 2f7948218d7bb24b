#!/usr/bin/env bash
# Times `rvpc play` on the virtual clock against sox on the same files, whole-program runs:
# - a 60 s stereo file on the headset board (its speaker endpoint has the equaliser, bass management and
#   smart volume) with every effect off and with those three on, against sox's ten-band equaliser;
# - a 60 s 8-channel file on the 7.1 board set to 7.1 with its speaker effects on (the ten-band equaliser
#   and bass management with distance compensation), against sox's ten-band equaliser on that file.
# The runs alternate (rvpc, sox, rvpc, ...) so that the load of a shared machine falls on both alike; each
# figure is the median of RUNS rounds (default 7). Prints each real-time factor (audio seconds per wall
# second, and per CPU second of the whole process, which a loaded machine disturbs less) and the ratios
# rvpc/sox (time over time: at most 1.0 is as fast as sox or faster).
# Usage: bench/cli_play_bench.sh [RVPC] (default: the release tree's build/tools/rvpc).
set -euo pipefail
cd "$(dirname "$0")/.."
rvpc=${1:-}
if [ -z "$rvpc" ]; then rvpc="$(scripts/build.sh release | tail -n 1)/tools/rvpc"; fi
command -v sox >/dev/null || { echo "cli_play_bench: sox is missing (scripts/setup.sh installs it)" >&2; exit 1; }
rounds=${RUNS:-7}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=60
sox -q -R -n -r 48000 -b 16 -c 2 "$work/in.wav" synth "$seconds" pinknoise pinknoise vol 0.25
sox -q -R -n -r 48000 -b 16 -c 8 "$work/in8.wav" synth "$seconds" pinknoise pinknoise pinknoise pinknoise \
  pinknoise pinknoise pinknoise pinknoise vol 0.25
# Codec C on the headset board: its speaker endpoint has all three effects. Codec A on the reference
# board is the 7.1 one. Each setting lives in a machine of its own.
headset=("$rvpc" --card headset_codec_c --no-progress)
surround=("$rvpc" --machine "$work/m71" --card ref_a_codec_a --no-progress)

gains=(3 2 1 0 -1 -2 -1 0 2 3)
bands=()
for k in "${!gains[@]}"; do bands+=("eq.band$k=${gains[$k]}"); done
"${headset[@]}" --machine "$work/moff" settings eq=off bass=off smartvolume=off >/dev/null
"${headset[@]}" --machine "$work/mon" settings eq=on "${bands[@]}" bass=on smartvolume=on >/dev/null
"${surround[@]}" settings speakers=7.1 eq=on "${bands[@]}" bass=on bass.compensation=on >/dev/null

centres=(31 63 125 250 500 1000 2000 4000 8000 16000)
eq=()
for k in "${!centres[@]}"; do eq+=(equalizer "${centres[$k]}" 1q "${gains[$k]}"); done

run_times=$(dirname "$rvpc")/../bench/rv_run_times
. bench/whole_run_timing.sh

for _ in $(seq "$rounds"); do
  time_of off "${headset[@]}" --machine "$work/moff" play "$work/in.wav" -o "$work/off.wav"
  time_of sox2 sox -q "$work/in.wav" "$work/sox.wav" "${eq[@]}"
  time_of on "${headset[@]}" --machine "$work/mon" play "$work/in.wav" -o "$work/on.wav"
  time_of sox2 sox -q "$work/in.wav" "$work/sox.wav" "${eq[@]}"
  time_of s71 "${surround[@]}" play "$work/in8.wav" -o "$work/s71.wav"
  time_of sox8 sox -q "$work/in8.wav" "$work/sox8.wav" "${eq[@]}"
done
echo "medians of $rounds alternating rounds, $seconds s of 48 kHz audio; real-time factors by wall and by CPU time"
for kind in wall cpu; do
  off=$(median $kind off) on=$(median $kind on) s71=$(median $kind s71)
  sox2=$(median $kind sox2) sox8=$(median $kind sox8)
  echo "-- $kind time"
  printf 'rvpc play stereo, effects off:                      %8.1fx\n' "$(ratio "$seconds" "$off")"
  printf 'rvpc play stereo, equaliser + bass + smart volume:  %8.1fx\n' "$(ratio "$seconds" "$on")"
  printf 'sox stereo, ten-band equaliser:                     %8.1fx\n' "$(ratio "$seconds" "$sox2")"
  printf 'rvpc play 8 channels on 7.1, equaliser + bass:      %8.1fx\n' "$(ratio "$seconds" "$s71")"
  printf 'sox 8 channels, ten-band equaliser:                 %8.1fx\n' "$(ratio "$seconds" "$sox8")"
  printf 'ratio rvpc/sox: stereo effects off %.3f, stereo effects on %.3f, 7.1 effects on %.3f\n' \
    "$(ratio "$off" "$sox2")" "$(ratio "$on" "$sox2")" "$(ratio "$s71" "$sox8")"
done
echo "last runs:"
for name in off on s71; do echo "  $(cat "$work/last-$name.txt")"; done
