// Planar <-> interleaved float audio: planes[c][f] <-> interleaved[f * channels + c].
#pragma once

#include <cstddef>

namespace dsp {

inline constexpr std::size_t kMaxInterleaveChannels = 8;

// `planes` holds `channels` pointers of `frames` samples each. A channel count of 0 or above
// kMaxInterleaveChannels is a rule break (fault "dsp") and writes nothing.
void Interleave(const float* const* planes, std::size_t channels, float* interleaved, std::size_t frames);
void Deinterleave(const float* interleaved, std::size_t channels, float* const* planes, std::size_t frames);

}  // namespace dsp
