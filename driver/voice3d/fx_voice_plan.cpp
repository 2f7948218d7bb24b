/*
 * Derives a voice's rates, buffer length, pitch limits and ear delay by integer arithmetic and
 * table lookup. The functions share no state, but the rate FxChooseMixingRate returns is the kind
 * of value the buffer and delay functions expect as mixingRate.
 */
#include "driver/voice3d/fx_voice_plan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Indexed by |azimuth| / 3. The values zig-zag by a sample or two; they are kept as measured.
constexpr unsigned char kDelay11k[61] = {0, 1, 0, 0, 2, 2, 1, 1, 3, 3, 2, 2, 4, 4, 3, 3, 5, 5, 4, 4, 6,
                                         6, 5, 5, 7, 7, 7, 6, 6, 8, 8, 6, 6, 6, 7, 7, 7, 5, 5, 6, 6, 6,
                                         4, 4, 5, 5, 3, 3, 4, 4, 2, 2, 3, 3, 1, 2, 2, 0, 0, 1, 0};
constexpr unsigned char kDelay22k[61] = {0,  0,  2,  1,  3,  2,  4,  3,  5,  4,  6,  5,  7,  6,  8,  7,
                                         9,  8,  10, 9,  11, 10, 12, 11, 13, 12, 12, 13, 13, 15, 15, 13,
                                         13, 14, 12, 13, 13, 11, 12, 10, 10, 11, 9,  10, 8,  9,  7,  8,
                                         6,  7,  5,  6,  4,  5,  3,  2,  3,  1,  2,  0,  0};
constexpr unsigned char kDelay44k[61] = {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 10, 11, 12, 13, 14, 15,
                                         16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 25, 28, 27, 29, 29, 27,
                                         28, 27, 25, 24, 25, 24, 22, 21, 22, 21, 20, 19, 18, 17, 16, 15,
                                         13, 12, 12, 11, 10, 9,  8,  5,  4,  3,  3,  2,  0};

}  // namespace

// Rounds up through the tiers, testing the low ones before the cap: 8000 Hz gives 11025 capped or
// not, while 96000 Hz gives 44100 when capped and 48000 at rate class 4.
ULONG FxChooseMixingRate(ULONG sourceRate, bool capsAt44k, ULONG rateClass) {
  if (sourceRate <= 11025) return 11025;
  if (sourceRate <= 22050) return 22050;
  if (sourceRate <= 44100 || capsAt44k) return 44100;
  if (sourceRate <= 48000 || rateClass <= 4) return 48000;
  if (sourceRate <= 96000 || rateClass <= 5) return 96000;
  return 192000;
}

ULONG FxConversionBufferFrames(ULONG mixingRate, ULONG maxSourceRate) {
  const uint64_t perBlock = mixingRate <= 44100 ? 128 : 256;
  const uint64_t base = mixingRate <= 44100 ? 44100 : 48000;
  // At 44100 Hz with a maximum of 192000 Hz, period is 128 and atMaxRate 557, so the result is 557
  // + 16 = 573.
  const uint64_t period = mixingRate * perBlock / base;
  const uint64_t atMaxRate = maxSourceRate * perBlock / base;
  return static_cast<ULONG>(std::min(10 * period, atMaxRate) + 16);
}

ULONG FxClampStepBase(ULONG stepBase, ULONG sourceRate) {
  // 64-bit products: a high source rate with a Doppler pitch must not wrap past the upper bound.
  const uint64_t product = static_cast<uint64_t>(sourceRate / 4) * (stepBase / 4);
  // The product is in Hz times 4096. 48000 Hz at 0x30000 would play at 144000 Hz, so the factor
  // drops to 136533, about 2.083. Below 16 Hz the divisor would be zero, so the factor stays.
  if (product > 0x186A0000u) return sourceRate / 16 == 0 ? stepBase : 0x186A0000u / (sourceRate / 16);
  if (product < 0x64000u && sourceRate > 0) return 0x640000u / sourceRate;
  return stepBase;
}

ULONG FxInterauralDelay(ULONG mixingRate, LONG azimuth) {
  const unsigned char* table = mixingRate <= 11025 ? kDelay11k : mixingRate <= 22050 ? kDelay22k : kDelay44k;
  // The sign is dropped, so the caller picks the lagging ear. At 44100 Hz, -90 degrees reads entry
  // 30: 29 samples.
  const ULONG index = std::min<ULONG>(static_cast<ULONG>(std::labs(azimuth)) / 3, 60);
  return table[index];
}
