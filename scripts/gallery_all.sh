#!/usr/bin/env bash
# Writes the panel's gallery of every board a user picks from in every culture of the skin, under
# out/gallery-all/BOARD/CULTURE (apart from out/gallery, where the single gallery of the README goes), and
# prints each layout finding as "BOARD CULTURE FILE: ELEMENT: ...". Exit status 1 when any was found.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(scripts/build.sh release | tail -n 1)
boards=(partner_codec_b ref_a_codec_a headset_codec_c board_d_codec_c amp_without_mute)
status=0
for board in "${boards[@]}"; do
  for culture in $(ls skin/lang); do
    out=out/gallery-all/$board/$culture
    machine=out/gallery-all-machine/$board/$culture
    rm -rf "$out" "$machine"
    mkdir -p "out/gallery-all/$board" "out/gallery-all-machine/$board"
    if ! "$dir/tools/rvpc" --machine "$machine" --card "$board" panel --gallery "$out" \
        --culture "$culture" >"$out.log" 2>&1; then
      status=1
    fi
    grep -v '^exit code' "$out.log" | sed "s|^|$board $culture |" || true
  done
done
exit $status
