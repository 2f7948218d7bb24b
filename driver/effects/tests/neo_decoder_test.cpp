// The Neo decoder on its own: the filterbank window and round trip, the corner rows mono selects, the
// dimension control, the switch to the slow coefficients on a steady tone, the untouched LFE line and
// decoding in mode 0.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "driver/effects/fx_neo_decoder.h"
#include "driver/effects/tests/pink_noise.h"
#include "driver/engine/tests/engine_test_support.h"

namespace {

double SumOf(const double* values, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += values[i] * double(i % 89 + 1);
  return sum;
}

TEST(NeoTables, WindowCheckValuesSymmetryAndChecksums) {
  EXPECT_EQ(kNeoWindow[0], -1.390191784e-7);
  EXPECT_EQ(kNeoWindow[1], -1.693738625e-7);
  EXPECT_EQ(kNeoWindow[64], 5.139957648e-5);
  EXPECT_EQ(kNeoWindow[128], 4.814492422e-4);
  EXPECT_EQ(kNeoWindow[192], 1.495792647e-3);
  EXPECT_EQ(kNeoWindow[255], -0.01788828894);
  EXPECT_EQ(kNeoWindow[256], 0.01788828894);
  for (int i = 0; i < kNeoTaps; ++i) ASSERT_EQ(kNeoWindow[kNeoTaps - 1 - i], -kNeoWindow[i]) << i;

  EXPECT_NEAR(SumOf(&kNeoCentreRows[0][0][0][0], 2 * 2 * 3 * kNeoCoefficients), 679.094, 1e-9);
  EXPECT_NEAR(SumOf(&kNeoOtherRows[0][0][0], 2 * 6 * kNeoCoefficients), 641.229, 1e-9);
  EXPECT_NEAR(SumOf(&kNeoThresholds[0][0], 3 * kNeoThresholdColumns), 312.4, 1e-9);
  EXPECT_NEAR(SumOf(kNeoSecondStage, kNeoGroups) + SumOf(kNeoSmoothers, 4), 37.1965, 1e-9);
  EXPECT_NEAR(SumOf(kNeoDimensionA, 8) + 100 * SumOf(kNeoDimensionB, 8), 1782.0396, 1e-9);
  int bands = 0, highRateBands = 0;
  for (int g = 0; g < kNeoGroups; ++g) {
    bands += kNeoGroupWidths[g];
    highRateBands += kNeoGroupWidthsHighRate[g];
  }
  EXPECT_EQ(bands, 32);
  EXPECT_EQ(highRateBands, 32);
}

class NeoDecoderTest : public fxtest::EngineTest {
 protected:
  struct Deleter {
    void operator()(CFxNeoDecoder* d) const { delete d; }
  };
  using Decoder = std::unique_ptr<CFxNeoDecoder, Deleter>;

  Decoder Make(ULONG outputs, ULONG mode = 1, ULONG dimension = 7) {
    Decoder d(new CFxNeoDecoder(engine));
    EXPECT_EQ(d->Init(outputs, 48000), S_OK);
    d->SetCentreLevel(1.0f);
    d->SetMode(mode);
    d->SetDimension(dimension);
    return d;
  }

  // Decodes `left`, `right` in 128-frame periods; the eight lines per frame.
  static std::vector<std::vector<float>> Run(CFxNeoDecoder& d, const std::vector<float>& left,
                                             const std::vector<float>& right, float lfe = 0.0f) {
    std::vector<std::vector<float>> out(8);
    float lines[8][128];
    float* pointers[8];
    for (int k = 0; k < 8; ++k) pointers[k] = lines[k];
    for (size_t first = 0; first + 128 <= left.size(); first += 128) {
      for (int k = 0; k < 8; ++k) std::fill(lines[k], lines[k] + 128, 0.0f);
      std::copy(left.begin() + first, left.begin() + first + 128, lines[0]);
      std::copy(right.begin() + first, right.begin() + first + 128, lines[1]);
      for (int i = 0; i < 128; ++i) lines[5][i] = lfe * float((first + i) % 7);
      d.Decode(pointers, 8, 128);
      for (int k = 0; k < 8; ++k) out[k].insert(out[k].end(), lines[k], lines[k] + 128);
    }
    return out;
  }

  static std::vector<float> Sine(double frequency, size_t length, double amplitude = 10000) {
    std::vector<float> x(length);
    for (size_t t = 0; t < length; ++t) x[t] = float(amplitude * std::sin(2 * M_PI * frequency * double(t) / 48000));
    return x;
  }

  static double Energy(const std::vector<float>& x, size_t first) {
    double sum = 0;
    for (size_t t = first; t < x.size(); ++t) sum += double(x[t]) * x[t];
    return sum;
  }
};

// Analysis followed by synthesis of the unchanged bands gives back 0.7071 x the input, 480 frames late.
TEST_F(NeoDecoderTest, FilterbankRoundTripIsADelayedScaledCopy) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> white(-10000.0f, 10000.0f);
  std::vector<float> noise(24000);
  for (float& v : noise) v = white(random);
  const struct {
    const char* name;
    std::vector<float> input;
  } cases[] = {{"white noise", noise},
               {"100 Hz", Sine(100, 24000)},
               {"1 kHz", Sine(1000, 24000)},
               {"10 kHz", Sine(10000, 24000)}};
  for (const auto& c : cases) {
    Decoder d = Make(5);
    std::vector<double> out;
    double bands[32], block[32];
    for (size_t first = 0; first + 32 <= c.input.size(); first += 32) {
      d->AnalyseInto(0, c.input.data() + first, bands);
      d->SynthesiseFrom(0, bands, block);
      out.insert(out.end(), block, block + 32);
    }
    double error = 0, signal = 0;
    for (size_t t = 2048; t < out.size(); ++t) {
      const double e = out[t] - 0.7071 * c.input[t - 480];
      error += e * e;
      signal += out[t] * out[t];
    }
    const double db = 10 * std::log10(error / signal);
    EXPECT_LT(db, -60.0) << c.name;
    std::printf("round trip, %s: error %.1f dB below the output\n", c.name, db);
  }
}

// Equal channels: no left/right dominance and a centre-dominant control in every group.
TEST_F(NeoDecoderTest, MonoInputSelectsTheCentreRows) {
  Decoder d = Make(7);
  const std::vector<float> noise = fxtest::PinkNoise(48000, 3000, 5);
  Run(*d, noise, noise);
  for (int g = 0; g < kNeoGroups; ++g) {
    EXPECT_EQ(d->GroupLeftRight(g), 0.0) << g;
    EXPECT_GT(d->GroupCentreSurround(g), 0.99) << g;
  }
}

TEST_F(NeoDecoderTest, DimensionMovesEnergyBetweenFrontAndRear) {
  const std::vector<float> left = fxtest::PinkNoise(12800, 3000, 8);
  const std::vector<float> right = fxtest::PinkNoise(12800, 3000, 9);
  Decoder plain = Make(7, 1, 7);
  Decoder rear = Make(7, 1, 0);
  Decoder front = Make(7, 1, 14);
  const auto p = Run(*plain, left, right);
  const auto r = Run(*rear, left, right);
  const auto f = Run(*front, left, right);
  for (size_t t = 0; t < p[0].size(); ++t) {
    // Index 0: front pair into the rear pair, 0.7071 x centre into each side; front and centre silent.
    ASSERT_EQ(r[0][t], 0.0f) << t;
    ASSERT_EQ(r[1][t], 0.0f) << t;
    ASSERT_EQ(r[4][t], 0.0f) << t;
    ASSERT_FLOAT_EQ(r[2][t], p[2][t] + p[0][t]) << t;
    ASSERT_FLOAT_EQ(r[3][t], p[3][t] + p[1][t]) << t;
    ASSERT_FLOAT_EQ(r[6][t], p[6][t] + float(0.7071) * p[4][t]) << t;
    // Index 14: rear into front, sides into the centre; rear and sides silent.
    ASSERT_EQ(f[2][t], 0.0f) << t;
    ASSERT_EQ(f[7][t], 0.0f) << t;
    ASSERT_FLOAT_EQ(f[0][t], p[0][t] + p[2][t]) << t;
    ASSERT_FLOAT_EQ(f[4][t], p[4][t] + (p[6][t] + p[7][t])) << t;
  }
  EXPECT_GT(Energy(p[2], 4096), 0.0);
}

// A steady low tone on both channels switches every group to the slow coefficient once the whole flag
// history of both channels is set; on one channel alone it never does.
TEST_F(NeoDecoderTest, SteadyToneSwitchesToTheSlowCoefficients) {
  const std::vector<float> tone = Sine(100, 128 * 40);
  Decoder both = Make(5);
  Run(*both, std::vector<float>(tone.begin(), tone.begin() + 128 * 19), std::vector<float>(tone.begin(), tone.begin() + 128 * 19));
  EXPECT_NE(both->SecondStage(0), 0.005) << "76 sub-blocks";
  Run(*both, tone, tone);
  for (int g = 0; g < kNeoGroups; ++g) EXPECT_EQ(both->SecondStage(g), 0.005) << g;
  EXPECT_TRUE(both->Tonal());

  Decoder one = Make(5);
  Run(*one, tone, std::vector<float>(tone.size(), 0.0f));
  EXPECT_NE(one->SecondStage(0), 0.005);
}

// Mode 2 keeps the input pair in the front channels (through the filterbank: 0.7071 x, 480 frames late) less
// 0.7071 x the centre it writes, and the centre level scales that centre; in the other modes the centre
// level leaves the centre as it is.
TEST_F(NeoDecoderTest, ModeTwoKeepsTheFrontPairAndTakesTheCentreLevel) {
  const std::vector<float> left = fxtest::PinkNoise(12800, 3000, 11);
  const std::vector<float> right = fxtest::PinkNoise(12800, 3000, 12);
  auto decode = [&](ULONG mode, float level) {
    Decoder d = Make(5, mode);
    d->SetCentreLevel(level);
    return Run(*d, left, right);
  };
  const auto full = decode(2, 1.0f);
  const auto half = decode(2, 0.5f);
  const auto front = [&](const std::vector<std::vector<float>>& out, int line, const std::vector<float>& input) {
    double error = 0, signal = 0;
    for (size_t t = 2048; t < out[line].size(); ++t) {
      const double e = out[line][t] + 0.7071 * out[4][t] - 0.7071 * input[t - 480];
      error += e * e;
      signal += 0.5 * double(input[t - 480]) * input[t - 480];
    }
    return 10 * std::log10(error / signal);
  };
  EXPECT_LT(front(half, 0, left), -50.0);
  EXPECT_LT(front(half, 1, right), -50.0);
  EXPECT_GT(Energy(half[4], 2048), 1e6);
  for (size_t t = 0; t < full[4].size(); ++t) ASSERT_FLOAT_EQ(half[4][t], 0.5f * full[4][t]) << t;
  const auto plain = decode(1, 1.0f);
  const auto plainHalf = decode(1, 0.5f);
  for (size_t t = 0; t < plain[4].size(); ++t) ASSERT_EQ(plainHalf[4][t], plain[4][t]) << t;
}

// A dominant left channel pulls every group's control towards the left at the fastest smoother's pace:
// k = 0.05 per sub-block, in mode 2 only 0.0125 (like the third smoother).
TEST_F(NeoDecoderTest, ModeTwoFollowsADominantChannelAtTheThirdSmoothersPace) {
  const std::vector<float> left = fxtest::PinkNoise(128, 3000, 13);
  const std::vector<float> silence(left.size(), 0.0f);
  for (const auto& [mode, k] : {std::pair{1u, 0.05}, std::pair{2u, 0.0125}, std::pair{3u, 0.05}}) {
    Decoder d = Make(5, mode);
    Run(*d, left, silence);
    const double after4 = 1 - std::pow(1 - k, 4);  // four sub-blocks of a raw control of 1
    for (int g = 1; g < kNeoGroups; ++g) EXPECT_NEAR(d->GroupLeftRight(g), after4, 0.01 * after4) << "mode " << mode << ", group " << g;
  }
}

// Mono input selects the centre-dominant corner row (x = 0, y = +1): in mode 3 it keeps the front pair
// at (0.86 - 0.254) against the centre's (0.354 + 0.354); in the other modes that row sends the front
// pair nothing. The rear and side lines get nothing in either.
TEST_F(NeoDecoderTest, ModeThreeKeepsTheFrontPairUnderACentreSource) {
  const std::vector<float> noise = fxtest::PinkNoise(12800, 3000, 14);
  auto rms = [](const std::vector<float>& x) { return std::sqrt(Energy(x, 4096) / double(x.size() - 4096)); };
  for (ULONG outputs : {5u, 7u}) {
    for (const auto& [mode, ratio] : {std::pair{3u, (0.86 - 0.254) / (0.354 + 0.354)}, std::pair{1u, 0.0}}) {
      Decoder d = Make(outputs, mode);
      const auto out = Run(*d, noise, noise);
      const double centre = rms(out[4]);
      ASSERT_GT(centre, 100.0);
      EXPECT_NEAR(rms(out[0]) / centre, ratio, 0.01) << outputs << " outputs, mode " << mode;
      EXPECT_NEAR(rms(out[1]) / centre, ratio, 0.01) << outputs << " outputs, mode " << mode;
      for (int line : {2, 3, 6, 7}) EXPECT_LT(rms(out[line]) / centre, 0.01) << outputs << " outputs, line " << line;
    }
  }
}

// The LFE line passes untouched and in time; mode 0 (the mode Init configures) decodes.
TEST_F(NeoDecoderTest, ModeZeroDecodesAndLeavesTheLfeLine) {
  Decoder d = Make(7, 0);
  const std::vector<float> left = fxtest::PinkNoise(12800, 3000, 4);
  const std::vector<float> silence(left.size(), 0.0f);
  const auto out = Run(*d, left, silence, 1.0f);
  for (size_t t = 0; t < out[5].size(); ++t) ASSERT_EQ(out[5][t], float(t % 7)) << t;
  EXPECT_GT(Energy(out[0], 2048), 100 * Energy(out[1], 2048));
  EXPECT_GT(Energy(out[0], 2048), 1e6);
}

}  // namespace
