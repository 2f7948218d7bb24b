// The FIR filters give the same bits as ever: a minute of noise through single-rate, up-sampling and
// down-sampling filters of several lengths, in blocks of changing size, hashed and compared with the
// hashes the plain tap-by-tap loops gave.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dsp/fir.h"
#include "platform/dsp/setup.h"
#include "platform/testing/bit_hash.h"

namespace {

// One filter shape and the hash its output must have. down comes last with a default of 1, so
// entries without down-sampling can leave it out.
struct FirCase {
  std::size_t taps;
  int up;
  std::uint64_t hash;
  int down = 1;
};

class FirHashTest : public ::testing::TestWithParam<FirCase> {};

// Runs 60 * 48000 input samples through one filter and hashes the output bytes. The hash depends
// on the generator, the order of its draws, the block sizes and the filter, so changing any of
// these makes the stored hashes useless.
std::uint64_t MinuteHash(const FirCase& k) {
  std::uint32_t seed = 99;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // The shift keeps a signed 24-bit number, which a float holds exactly, and the division by
    // 2^20 gives values from -8 to just under 8. No rounding enters the input.
    return float(std::int32_t(seed) >> 8) / float(1 << 20);
  };
  std::vector<float> taps(k.taps);
  // The taps take the first draws of the sequence and the signal continues after them.
  for (float& t : taps) t = next() / 64.0f;
  const bool rated = k.up != 1 || k.down != 1;
  dsp::MultirateFirFilter* multi =
      rated ? dsp::CreateMultirateFirFilter(taps.data(), k.taps, {.upFactor = k.up, .downFactor = k.down}) : nullptr;
  dsp::FirFilter* single = rated ? nullptr : dsp::CreateFirFilter(taps.data(), k.taps);
  // None of the stored hashes is 0, so a failed creation shows up as a mismatch.
  if (!single && !multi) return 0;
  sim::testing::BitHash hash;
  // Room for the longest block; the output needs up to `up` samples for each input.
  std::vector<float> in(700), out(700 * std::size_t(k.up));
  const std::size_t sizes[] = {128, 1, 77, 300, 700, 128, 5};
  std::size_t done = 0, turn = 0;
  while (done < 60 * 48000) {
    // Down-sampling filters take whole iterations of `down` inputs.
    const std::size_t iterations = sizes[turn++ % 7] / std::size_t(k.down);
    // With down = 3 a size of 128 becomes 42 iterations and 126 inputs. A size of 1 becomes an
    // empty block, which must leave the filter's state alone.
    const std::size_t n = iterations * std::size_t(k.down);
    for (std::size_t i = 0; i < n; ++i) in[i] = next();
    if (single) {
      // In place every other call, as the smart volume's callers may.
      if (turn % 2) {
        // Overwriting the input is harmless, since the next block draws new samples. Seven sizes
        // against two ways of calling means that each size gets both over time.
        dsp::ProcessFirFilter(single, in.data(), in.data(), n);
        hash.Add(in.data(), n * sizeof(float));
      } else {
        dsp::ProcessFirFilter(single, in.data(), out.data(), n);
        hash.Add(out.data(), n * sizeof(float));
      }
    } else {
      dsp::ProcessMultirateFirFilter(multi, in.data(), out.data(), iterations);
      hash.Add(out.data(), iterations * std::size_t(k.up) * sizeof(float));
    }
    done += n;
  }
  // One of the two pointers is null here, as only one kind of filter was created.
  dsp::DestroyFirFilter(single);
  dsp::DestroyMultirateFirFilter(multi);
  return hash.Value();
}

// At each vector width.
TEST_P(FirHashTest, MinuteKeepsItsBits) {
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    EXPECT_EQ(MinuteHash(GetParam()), GetParam().hash) << lanes << " lanes";
  }
  // Back to 16 lanes, as the limit outlasts this test.
  dsp::LimitVectorLanes(16);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FirHashTest,
                         ::testing::Values(FirCase{101, 1, 4350961978160581577ull}, FirCase{1, 1, 8834214536403938866ull}, FirCase{7, 1, 8358398086884212821ull},
                                           FirCase{33, 1, 500600430051700873ull}, FirCase{64, 2, 16497167672202886129ull}, FirCase{191, 4, 10855359072161408139ull},
                                           FirCase{66, 1, 3791038931186316072ull, 2}, FirCase{95, 1, 11099335294024124817ull, 4},
                                           FirCase{31, 1, 16575547900855009194ull, 3},
                                           FirCase{40, 3, 12265143333270559400ull, 2}),
                         [](const auto& info) {
                           // Test names must be unique and made of letters, digits and
                           // underscores: 40 taps, up 3, down 2 gives Taps40Up3Down2.
                           return "Taps" + std::to_string(info.param.taps) + "Up" + std::to_string(info.param.up) +
                                  (info.param.down == 1 ? "" : "Down" + std::to_string(info.param.down));
                         });

}  // namespace
