#include "platform/dsp/interleave.h"

#include "platform/base/fault.h"

namespace dsp {
namespace {

// A fixed channel count lets the compiler unroll the frame loop.
template <std::size_t kChannels>
void InterleaveFixed(const float* const* planes, float* __restrict interleaved, std::size_t frames) {
  for (std::size_t c = 0; c < kChannels; ++c) {
    const float* __restrict plane = planes[c];
    for (std::size_t f = 0; f < frames; ++f) interleaved[f * kChannels + c] = plane[f];
  }
}

template <std::size_t kChannels>
void DeinterleaveFixed(const float* __restrict interleaved, float* const* planes, std::size_t frames) {
  for (std::size_t c = 0; c < kChannels; ++c) {
    float* __restrict plane = planes[c];
    for (std::size_t f = 0; f < frames; ++f) plane[f] = interleaved[f * kChannels + c];
  }
}

bool ChannelCountAllowed(const char* operation, std::size_t channels) {
  if (channels >= 1 && channels <= kMaxInterleaveChannels) return true;
  sim::ReportFaultF("dsp", "%s: %zu channels, the kit takes 1 to %zu", operation, channels,
                    kMaxInterleaveChannels);
  return false;
}

}  // namespace

void Interleave(const float* const* planes, std::size_t channels, float* interleaved, std::size_t frames) {
  if (!ChannelCountAllowed("Interleave", channels)) return;
  switch (channels) {
    case 1:
      InterleaveFixed<1>(planes, interleaved, frames);
      break;
    case 2:
      InterleaveFixed<2>(planes, interleaved, frames);
      break;
    case 3:
      InterleaveFixed<3>(planes, interleaved, frames);
      break;
    case 4:
      InterleaveFixed<4>(planes, interleaved, frames);
      break;
    case 5:
      InterleaveFixed<5>(planes, interleaved, frames);
      break;
    case 6:
      InterleaveFixed<6>(planes, interleaved, frames);
      break;
    case 7:
      InterleaveFixed<7>(planes, interleaved, frames);
      break;
    default:
      InterleaveFixed<8>(planes, interleaved, frames);
      break;
  }
}

void Deinterleave(const float* interleaved, std::size_t channels, float* const* planes, std::size_t frames) {
  if (!ChannelCountAllowed("Deinterleave", channels)) return;
  switch (channels) {
    case 1:
      DeinterleaveFixed<1>(interleaved, planes, frames);
      break;
    case 2:
      DeinterleaveFixed<2>(interleaved, planes, frames);
      break;
    case 3:
      DeinterleaveFixed<3>(interleaved, planes, frames);
      break;
    case 4:
      DeinterleaveFixed<4>(interleaved, planes, frames);
      break;
    case 5:
      DeinterleaveFixed<5>(interleaved, planes, frames);
      break;
    case 6:
      DeinterleaveFixed<6>(interleaved, planes, frames);
      break;
    case 7:
      DeinterleaveFixed<7>(interleaved, planes, frames);
      break;
    default:
      DeinterleaveFixed<8>(interleaved, planes, frames);
      break;
  }
}

}  // namespace dsp
