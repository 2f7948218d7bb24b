#!/usr/bin/env bash
# Writes the panel's gallery of every board in every culture of the skin, under out/gallery/BOARD/CULTURE,
# and prints each layout finding as "BOARD CULTURE FILE: ELEMENT: ...". Exit status 1 when any was found.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(scripts/build.sh release | tail -n 1)
boards=(ref_a_codec_a partner_codec_b headset_codec_c board_d_codec_c family)
status=0
for board in "${boards[@]}"; do
  for culture in $(ls skin/lang); do
    out=out/gallery/$board/$culture
    rm -rf "$out" "out/gallery-machine/$board/$culture"
    mkdir -p "out/gallery/$board"
    mkdir -p "out/gallery-machine/$board"
    if ! "$dir/tools/rvpc" --machine "out/gallery-machine/$board/$culture" --card "$board" panel --gallery "$out" \
        --culture "$culture" >"$out.log" 2>&1; then
      status=1
    fi
    grep -v '^exit code' "$out.log" | sed "s|^|$board $culture |" || true
  done
done
exit $status
