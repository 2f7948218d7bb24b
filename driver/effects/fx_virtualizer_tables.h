// Constant filter data of the FFT virtualisers, made at build time by tools/listener_room from the
// listener-and-room model (48 kHz taps, 32-bit floats).
#pragma once

inline constexpr int kFxBinauralInputs = 5;  // front left, front right, back left, back right, centre
inline constexpr int kFxBinauralTaps = 1024;
inline constexpr int kFxCrossfeedSets = 8;  // front left, front right, back left, back right, each to L and R
inline constexpr int kFxCrossfeedTaps = 32;

// Binaural filters: taps[input][ear] of 1024 taps; the transforms are made of its two 512-tap halves.
struct FxBinauralTable {
  float taps[kFxBinauralInputs][2][kFxBinauralTaps];
};

// Speaker stage: crossfeed[input * 2 + ear], then the symmetric network's filters A (same side) and B
// (other side).
struct FxSpeakerTable {
  float crossfeed[kFxCrossfeedSets][kFxCrossfeedTaps];
  float a[kFxCrossfeedTaps];
  float b[kFxCrossfeedTaps];
};

extern const FxBinauralTable kFxBinauralTable;
extern const FxSpeakerTable kFxSpeakerTable;
