// The rate stages and the dither on their own: the interpolator's phases and images, the decimator's
// cadence and band, the dither's range and mean.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "driver/engine/fx_dither.h"
#include "driver/engine/fx_output_stages.h"
#include "driver/engine/tests/render_test_support.h"
#include "platform/kernel/crt.h"
#include "platform/kernel/pool.h"

namespace fxrender {
namespace {

constexpr ULONG kBlock = kFxRenderFrames;

class OutputStagesTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(sim::PoolLeakReport(), ""); }
};

// Runs `periods` blocks of signal(n) through a fresh interpolator.
std::vector<float> Interpolate(ULONG periods, const std::function<float(ULONG)>& signal) {
  std::unique_ptr<CFxInterpolator4x> stage(CFxInterpolator4x::Create());
  std::vector<float> out(size_t(periods) * 4 * kBlock);
  std::vector<float> in(kBlock);
  for (ULONG p = 0; p < periods; ++p) {
    for (ULONG i = 0; i < kBlock; ++i) in[i] = signal(p * kBlock + i);
    stage->Process(in.data(), out.data() + size_t(p) * 4 * kBlock);
  }
  return out;
}

TEST_F(OutputStagesTest, InterpolatorKeepsAConstantOnEveryPhaseAndDelaysSixteenInputs) {
  const std::vector<float> constant = Interpolate(2, [](ULONG) { return 1000.0f; });
  for (size_t n = 4 * kBlock; n < constant.size(); ++n) ASSERT_NEAR(constant[n], 1000.0f, 1e-3f) << n;

  const std::vector<float> impulse = Interpolate(2, [](ULONG n) { return n == 0 ? 1.0f : 0.0f; });
  for (size_t n = 0; n < impulse.size(); n += 4) EXPECT_EQ(impulse[n], n == 4 * 16 ? 1.0f : 0.0f) << n;
}

// The images of a 1 kHz tone at 48 kHz around 48 and 96 kHz of the 192 kHz output.
TEST_F(OutputStagesTest, InterpolatorImagesOfAToneStayFarBelowIt) {
  const std::vector<float> out = Interpolate(20, [](ULONG n) { return Sine(16384.0, 1000.0, 48000.0, n); });
  const size_t first = 4 * 4 * kBlock;
  const size_t count = 192 * 40;  // whole cycles of every frequency below
  const double tone = ToneAmplitude(out, first, count, 1000.0 / 192000.0);
  EXPECT_NEAR(tone, 16384.0, 16384.0 * 1e-4);
  for (double image : {47000.0, 49000.0, 95000.0, 97000.0}) {
    const double db = 20.0 * std::log10(ToneAmplitude(out, first, count, image / 192000.0) / tone);
    RecordProperty("image_" + std::to_string(int(image)) + "_db", std::to_string(db));
    EXPECT_LT(db, -100.0) << image;
  }
}

// 128 inputs give 21, 21, 22 outputs; calls of any size carry the count of the unfinished group.
TEST_F(OutputStagesTest, DecimatorCadenceCarriesAcrossCalls) {
  struct Case {
    std::vector<ULONG> calls, outputs;
  } cases[] = {
      {{128, 128, 128, 128, 128, 128}, {21, 21, 22, 21, 21, 22}},
      {{5, 1, 7, 11, 6, 2}, {0, 1, 1, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CFxDecimator6> stage(CFxDecimator6::Create());
    std::vector<float> in(kBlock, 1.0f), out(kBlock);
    for (size_t k = 0; k < c.calls.size(); ++k)
      EXPECT_EQ(stage->Process(in.data(), out.data(), c.calls[k]), c.outputs[k]) << k;
  }
}

// A 1 kHz tone passes; 6 kHz, which would alias to 2 kHz at the 8 kHz output, is taken out.
TEST_F(OutputStagesTest, DecimatorPassesTheBandAndRejectsWhatWouldAlias) {
  struct Case {
    double hertz, alias, lowestDb, highestDb;
  } cases[] = {{1000.0, 1000.0, -0.01, 0.01}, {6000.0, 2000.0, -200.0, -60.0}};
  for (const Case& c : cases) {
    std::unique_ptr<CFxDecimator6> stage(CFxDecimator6::Create());
    std::vector<float> in(kBlock), out;
    std::vector<float> block(kBlock);
    for (ULONG p = 0; p < 60; ++p) {
      for (ULONG i = 0; i < kBlock; ++i) in[i] = Sine(10000.0, c.hertz, 48000.0, p * kBlock + i);
      ULONG n = stage->Process(in.data(), block.data(), kBlock);
      out.insert(out.end(), block.begin(), block.begin() + n);
    }
    ASSERT_EQ(out.size(), 1280u);
    const double db = 20.0 * std::log10(ToneAmplitude(out, 200, 1000, c.alias / 8000.0) / 10000.0);
    EXPECT_GT(db, c.lowestDb) << c.hertz;
    EXPECT_LT(db, c.highestDb) << c.hertz;
  }
}

// Whole 16-bit values whatever comes in; error feedback keeps the long-run mean of a constant.
TEST_F(OutputStagesTest, DitherGivesWholeSamplesInRangeAndKeepsTheMean) {
  kcrt::srand(1);
  for (float input : {0.0f, 0.25f, -0.75f, 100.3f, 32767.9f, -32768.9f, 1.0e6f, -1.0e6f}) {
    std::unique_ptr<CFxDither> dither(CFxDither::Create());
    std::vector<float> buffer(CFxDither::kSamples);
    double sum = 0.0;
    const int calls = 40;
    for (int call = 0; call < calls; ++call) {
      std::fill(buffer.begin(), buffer.end(), input);
      dither->Process(buffer.data());
      if (call == 0 && input == 0.0f) {
        EXPECT_TRUE(buffer[0] == -1.0f || buffer[0] == 0.0f) << buffer[0];
      }
      for (float s : buffer) {
        ASSERT_EQ(s, std::trunc(s)) << input;
        ASSERT_GE(s, -32768.0f) << input;
        ASSERT_LE(s, 32767.0f) << input;
        sum += s;
      }
    }
    // The sample is taken in whole 24-bit units (truncated) before the dither.
    const double mean = sum / (calls * double(CFxDither::kSamples));
    const double expected = std::clamp(std::trunc(256.0 * input) / 256.0, -32768.0, 32767.0);
    EXPECT_NEAR(mean, expected, std::fabs(input) < 30000.0f ? 1e-4 : 1.0) << input;
  }
}

}  // namespace
}  // namespace fxrender
