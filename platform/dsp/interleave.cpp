/*
 * Converts float audio between one buffer per channel and a single buffer of whole frames, in
 * either direction. The two public functions check the channel count, then switch to a template
 * built for exactly that count, so the stride is a compile-time constant. Four and eight channels
 * go through 4x4 SSE transposes, the other counts through scalar loops. No state is kept between
 * calls, and the __restrict qualifiers require that the interleaved buffer does not overlap the
 * planes.
 */
#include "platform/dsp/interleave.h"

#include <xmmintrin.h>

#include "platform/base/fault.h"

namespace dsp {
namespace {

// A fixed channel count lets the compiler unroll the frame loop.
template <std::size_t kChannels>
void InterleaveFixed(const float* const* planes, float* __restrict interleaved, std::size_t frames) {
  // Channels are the outer loop, so a plane is read straight through while the writes step by
  // kChannels: with three channels, plane 1 fills interleaved[1], [4], [7] and so on.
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

// Four or eight channels: four planes by four frames at a time through a register transpose.
template <std::size_t kChannels>
void InterleaveQuads(const float* const* planes, float* __restrict interleaved, std::size_t frames) {
  // Each pass moves four neighbouring channels, so eight channels take two passes, with quad 0 and
  // then 4 as the offset inside the frame.
  for (std::size_t quad = 0; quad < kChannels; quad += 4) {
    const float* const* in = planes + quad;
    std::size_t f = 0;
    // Written as f + 4 <= frames because the unsigned frames - 4 would wrap around for fewer than
    // four frames.
    for (; f + 4 <= frames; f += 4) {
      __m128 r0 = _mm_loadu_ps(in[0] + f), r1 = _mm_loadu_ps(in[1] + f);
      __m128 r2 = _mm_loadu_ps(in[2] + f), r3 = _mm_loadu_ps(in[3] + f);
      // Before the transpose a register holds four frames of one channel, after it four channels
      // of one frame. With eight channels, quad 4 and f 4, r1 becomes frame 5 of channels 4 to 7
      // and lands at (4 + 1) * 8 + 4 = 44 to 47.
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(interleaved + (f + 0) * kChannels + quad, r0);
      _mm_storeu_ps(interleaved + (f + 1) * kChannels + quad, r1);
      _mm_storeu_ps(interleaved + (f + 2) * kChannels + quad, r2);
      _mm_storeu_ps(interleaved + (f + 3) * kChannels + quad, r3);
    }
    // The last frames % 4 frames go sample by sample: of 10 frames, the loop above takes 0 to 7
    // and this one 8 and 9.
    for (; f < frames; ++f) {
      for (std::size_t c = 0; c < 4; ++c) interleaved[f * kChannels + quad + c] = in[c][f];
    }
  }
}

template <std::size_t kChannels>
void DeinterleaveQuads(const float* __restrict interleaved, float* const* planes, std::size_t frames) {
  for (std::size_t quad = 0; quad < kChannels; quad += 4) {
    float* const* out = planes + quad;
    std::size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
      __m128 r0 = _mm_loadu_ps(interleaved + (f + 0) * kChannels + quad);
      __m128 r1 = _mm_loadu_ps(interleaved + (f + 1) * kChannels + quad);
      __m128 r2 = _mm_loadu_ps(interleaved + (f + 2) * kChannels + quad);
      __m128 r3 = _mm_loadu_ps(interleaved + (f + 3) * kChannels + quad);
      // A transpose is its own inverse, so the same step turns four frames of four channels back
      // into four samples per channel.
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(out[0] + f, r0);
      _mm_storeu_ps(out[1] + f, r1);
      _mm_storeu_ps(out[2] + f, r2);
      _mm_storeu_ps(out[3] + f, r3);
    }
    for (; f < frames; ++f) {
      for (std::size_t c = 0; c < 4; ++c) out[c][f] = interleaved[f * kChannels + quad + c];
    }
  }
}

bool ChannelCountAllowed(const char* operation, std::size_t channels) {
  // The count is unsigned, so a negative number converted by a caller arrives huge and fails the
  // upper test.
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
      InterleaveQuads<4>(planes, interleaved, frames);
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
    // Only 8 gets here, since the check above has turned away 0 and anything over
    // kMaxInterleaveChannels.
    default:
      InterleaveQuads<8>(planes, interleaved, frames);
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
      DeinterleaveQuads<4>(interleaved, planes, frames);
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
      DeinterleaveQuads<8>(interleaved, planes, frames);
      break;
  }
}

}  // namespace dsp
