// The FFT virtualisers' constant filters made from the listener-and-room model: the binaural stage's ten
// 1024-tap ear responses of five loudspeakers in a small room, and the speaker stage's ten 32-tap tables.
#pragma once

#include <array>
#include <vector>

namespace listener_room {

inline constexpr int kBinauralInputs = 5;  // front left, front right, back left, back right, centre
inline constexpr int kBinauralTaps = 1024;
inline constexpr int kCrossfeedTaps = 32;

struct VirtualizerTables {
  std::array<std::array<std::vector<double>, 2>, kBinauralInputs> binaural;  // [input][ear]
  std::array<std::vector<double>, 8> crossfeed;                             // [source * 2 + ear]
  std::vector<double> a, b;                                                 // crosstalk network
};

VirtualizerTables MakeVirtualizerTables();

}  // namespace listener_room
