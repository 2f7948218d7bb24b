// FIR filters on 32-bit float with state kept between blocks. Both kinds are made from a table of taps
// h[0..N-1] (h[0] meets the newest input) in one block from the kit's allocator (setup.h); creation answers
// null when the arguments are out of range or the allocation fails. Destroy accepts null.
//
// Single rate: y[n] = sum over k of h[k] * x[n - k]. The delay line holds the N - 1 inputs before the next
// block, oldest first, zero after creation and Reset. The output may be the input buffer itself.
//
// Multirate, with up factor U, up phase pu (0 <= pu < U), down factor D and down phase pd (0 <= pd < D):
//   1. upsample: u[m] = x[n] where m = n * U + pu, and u[m] = 0 at the U - 1 other places of each group;
//   2. filter:   y[m] = sum over k of h[k] * u[m - k];
//   3. downsample: z[j] = y[j * D + pd].
// Inputs before the first one after creation or Reset count as zero. One iteration takes D inputs and
// gives U outputs, so up by 2 is {.upFactor = 2} (one input, two outputs; the zeros halve the level, which
// the caller makes up by scaling by U) and down by 2 is {.downFactor = 2} (two inputs, one output). The
// output must not overlap the input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dsp {

inline constexpr int kMaxRateFactor = 64;

struct RateChange {
  int upFactor = 1;    // 1..kMaxRateFactor
  int upPhase = 0;     // 0..upFactor - 1
  int downFactor = 1;  // 1..kMaxRateFactor
  int downPhase = 0;   // 0..downFactor - 1
};

struct FirFilter;
struct MultirateFirFilter;

FirFilter* CreateFirFilter(const float* taps, std::size_t tapCount);
void DestroyFirFilter(FirFilter* filter);
void ProcessFirFilter(FirFilter* filter, const float* src, float* dst, std::size_t count);
// ProcessFirFilter that also answers the largest |output| as its bit pattern (sign cleared): magnitudes
// order as their patterns do, and one above infinity's means a NaN among the outputs. The largest |input|
// of the call goes to `inputLargest` the same way.
std::uint32_t ProcessFirFilterLargestMagnitude(FirFilter* filter, const float* src, float* dst,
                                               std::size_t count, std::uint32_t* inputLargest);
void ResetFirFilter(FirFilter* filter);
std::size_t FirDelayLineLength(const FirFilter* filter);  // tapCount - 1
void GetFirDelayLine(const FirFilter* filter, float* delayLine);
void SetFirDelayLine(FirFilter* filter, const float* delayLine);

MultirateFirFilter* CreateMultirateFirFilter(const float* taps, std::size_t tapCount,
                                             const RateChange& rates);
void DestroyMultirateFirFilter(MultirateFirFilter* filter);
// Reads iterations * downFactor inputs and writes iterations * upFactor outputs.
void ProcessMultirateFirFilter(MultirateFirFilter* filter, const float* src, float* dst,
                               std::size_t iterations);
void ResetMultirateFirFilter(MultirateFirFilter* filter);

}  // namespace dsp
