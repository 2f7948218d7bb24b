#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/voice/voip_resampler.h"

namespace {

CResampler3 FreshState() {
  CResampler3 state;
  std::memset(static_cast<void*>(&state), 0, sizeof state);  // as the engine's zero-filled memory
  state.Reset();
  return state;
}

TEST(Resampler3, ConstantSettlesAtTheCoefficientSums) {
  CResampler3 decimator = FreshState(), interpolator = FreshState();
  const std::vector<float> in(3 * 200, 1000.0f);
  std::vector<float> decimated(200), interpolated(3 * 200);
  ASSERT_EQ(decimator.Decimate(in.data(), decimated.data(), LONG(in.size())), 200);
  interpolator.Interpolate(in.data(), interpolated.data(), 200);
  EXPECT_NEAR(decimated.back(), 999.66, 0.005);
  const double phaseSums[3] = {1000.73, 1000.36, 1000.00};
  for (int phase = 0; phase < 3; ++phase)
    EXPECT_NEAR(interpolated[interpolated.size() - 3 + phase], phaseSums[phase], 0.005) << "phase " << phase;
}

TEST(Resampler3, ImpulsesReproduceTheTaps) {
  const auto& h = Resampler3Coefficients();
  CResampler3 interpolator = FreshState();
  std::vector<float> in(30, 0.0f), out(90);
  in[0] = 1.0f;
  interpolator.Interpolate(in.data(), out.data(), LONG(in.size()));
  for (int k = 0; k < 69; ++k) EXPECT_EQ(out[k], 3.0f * h[k]) << "tap " << k;
  for (int k = 69; k < 90; ++k) EXPECT_EQ(out[k], 0.0f) << "output " << k;

  // The newest of output j's three samples is input 3j + 2, so an impulse at input p gives h[3j + 2 - p]:
  // the largest tap, the centre, comes out 35 input samples late.
  for (int p = 0; p < 3; ++p) {
    CResampler3 decimator = FreshState();
    std::vector<float> impulse(90, 0.0f), y(30);
    impulse[p] = 1.0f;
    decimator.Decimate(impulse.data(), y.data(), LONG(impulse.size()));
    for (int j = 0; j < 30; ++j) {
      const int k = 3 * j + 2 - p;
      EXPECT_EQ(y[j], k < kResampler3Taps ? h[k] : 0.0f) << "impulse at " << p << ", output " << j;
    }
  }
}

// Lengths that are not multiples of 3 read nothing past their input (each piece is its own heap block,
// so a read past one shows under AddressSanitizer) and cut the stream nowhere.
TEST(Resampler3, DecimationDoesNotDependOnHowTheInputIsCut) {
  std::vector<float> signal(600);
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] = float(1000.0 * std::sin(0.05 * double(i * i % 977)));
  const std::vector<std::vector<LONG>> cuts = {{600}, {3, 3, 3, 591}, {1, 2, 4, 5, 7, 11, 570}, {0, 599, 1}};

  std::vector<float> reference;
  for (const auto& pieces : cuts) {
    CResampler3 decimator = FreshState();
    std::vector<float> out;
    std::size_t at = 0;
    for (LONG length : pieces) {
      const CResampler3 before = decimator;
      const std::vector<float> piece(signal.begin() + long(at), signal.begin() + long(at) + length);
      std::vector<float> y(std::size_t(length / 3 + 1));
      const LONG written = decimator.Decimate(piece.data(), y.data(), length);
      if (length == 0) {
        EXPECT_EQ(std::memcmp(&before, &decimator, sizeof before), 0) << "an empty call";
      }
      out.insert(out.end(), y.begin(), y.begin() + written);
      at += std::size_t(length);
    }
    if (reference.empty()) reference = out;
    EXPECT_EQ(out, reference) << "cut into " << pieces.size() << " pieces";
  }
  EXPECT_EQ(reference.size(), 200u);
}

}  // namespace
