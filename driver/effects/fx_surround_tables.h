// Constant filter data of the surround chain, made at build time by tools/listener_room from a model of a
// listener in a room (48 kHz taps, 32-bit floats).
#pragma once

inline constexpr int kFxBankGroups = 3;
inline constexpr int kFxBankSets = 4;
inline constexpr int kFxShortTaps = 1024;
inline constexpr int kFxTailTaps = 3072;
inline constexpr int kFxRoomTableCount = 5;
inline constexpr int kFxRoomTaps = 256;

// One group of the virtual surround's bank: four sets of h0 (front speaker to the ear on its side) and h1
// (to the far ear); h2 (centre), h3 and h4 (surround speaker to the near and the far ear) shared by the
// sets; tails A (left) and B (right), which continue the response after tap 1024.
struct FxSurroundGroup {
  float front[kFxBankSets][2][kFxShortTaps];
  float centre[kFxShortTaps];
  float surround[2][kFxShortTaps];
  float tail[2][kFxTailTaps];
};

// A crossfeed table of the room stage: hA, the direct path, in taps 0..255, then hB, the cross path.
struct FxRoomTable {
  float taps[2 * kFxRoomTaps];
};

extern const FxSurroundGroup kFxSurroundBank[kFxBankGroups];
extern const FxRoomTable kFxRoomTables[kFxRoomTableCount];
