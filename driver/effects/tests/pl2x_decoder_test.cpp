// The Pl2x decoder on its own: the passive matrix of mode 4, silence, short blocks, the mono surround of
// mode 0 and the steering of the active modes on pink noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "driver/effects/fx_pl2x_decoder.h"
#include "driver/effects/tests/pink_noise.h"
#include "driver/engine/tests/engine_test_support.h"

namespace {

// Runs synthetic stereo through the decoder in blocks and measures the double-precision outputs it
// exposes rather than the float lines. The fixture initialises a decoder, enables it, then sets
// its mode and, if given, its options; Run feeds it and gathers Output(k) after each Decode, and
// Rms with Decibels turns the result into levels. Samples go in at 16-bit scale and come out at
// unit scale, so expected values divide the input by 32768. The table checksums need no decoder,
// and the allocation test builds its own so that it can see Init fail.
double Decibels(double gain) { return 20 * std::log10(gain); }

class Pl2xDecoderTest : public fxtest::EngineTest {
 protected:
  struct Deleter {
    void operator()(CFxPl2xDecoder* d) const { delete d; }
  };
  using Decoder = std::unique_ptr<CFxPl2xDecoder, Deleter>;

  // Without `options` the decoder keeps the ones it has after Init and SetMode. Init is checked
  // with EXPECT because gtest's ASSERT macros need a function returning void, so a failed Init is
  // recorded and the test runs on.
  Decoder Make(ULONG layout, ULONG mode, const ULONG options[4] = nullptr, ULONG rate = 48000) {
    Decoder d(new CFxPl2xDecoder(engine));
    EXPECT_EQ(d->Init(layout, 0, rate), S_OK);
    d->SetEnable(1);
    d->SetMode(mode);
    if (options) d->SetOptions(options);
    return d;
  }

  // Runs `left`, `right` through in 128-frame blocks; collects the decoder's own outputs o0..o7 (unit
  // scale) per frame.
  static std::vector<std::vector<double>> Run(CFxPl2xDecoder& d, const std::vector<float>& left,
                                              const std::vector<float>& right) {
    std::vector<std::vector<double>> out(8);
    float lines[8][128] = {};
    float* pointers[8];
    for (int k = 0; k < 8; ++k) pointers[k] = lines[k];
    for (size_t first = 0; first + 128 <= left.size(); first += 128) {
      std::copy(left.begin() + first, left.begin() + first + 128, lines[0]);
      std::copy(right.begin() + first, right.begin() + first + 128, lines[1]);
      d.Decode(pointers, 8, 128);
      for (int k = 0; k < 8; ++k) out[k].insert(out[k].end(), d.Output(k), d.Output(k) + 128);
    }
    return out;
  }

  static double Rms(const std::vector<double>& x, size_t first) {
    double sum = 0;
    for (size_t t = first; t < x.size(); ++t) sum += x[t] * x[t];
    // The 1e-30 keeps Decibels finite for a silent output, which then reads as -600 dB. `first`
    // must lie below the size, or the division has no frames to average.
    return std::sqrt(sum / double(x.size() - first)) + 1e-30;
  }
};

double Sum(const double* values, size_t count, bool weighted) {
  double sum = 0;
  // The weights 1 to 97 make the sum depend on position, so two different values that change
  // places are noticed, which the plain sum would miss. Places 97 apart share a weight.
  for (size_t i = 0; i < count; ++i) sum += values[i] * (weighted ? double(i % 97 + 1) : 1.0);
  return sum;
}

TEST(Pl2xTables, Checksums) {
  const double* matrices = &kPl2xMatrices[0][0][0];
  EXPECT_NEAR(Sum(matrices, 280, false), 1.1792, 1e-9);
  EXPECT_NEAR(Sum(matrices, 280, true), 24.3432, 1e-9);
  for (int r = 0; r < 2; ++r) {
    const FxPl2xRateRecord& rec = kPl2xRateRecords[r];
    // Reads 23 doubles in a row starting at lowPass.a1, so the order of the record's fields is
    // part of the checksum: moving or inserting a field there changes the sum even if no value
    // changed.
    const double* values = &rec.lowPass.a1;
    EXPECT_NEAR(Sum(values, 23, true), r ? 38.656094839467038 : 42.108488823467518, 1e-9) << r;
    // Both counts are 7.5 times a sample rate: 330750 = 7.5 x 44100 for record 0 and 360000 = 7.5
    // x 48000 for record 1.
    EXPECT_EQ(rec.holdSteps, r ? 360000u : 330750u);
    EXPECT_EQ(rec.lookAheadValues, r ? 480 : 440);
    // The shelf passes DC unchanged; N3 + N4 = N5 + N6 = 1.
    EXPECT_NEAR((rec.shelf[1] + rec.shelf[2]) / (1 + rec.shelf[0]), 1.0, 1e-6) << r;
    EXPECT_NEAR(rec.envelope[0] + rec.envelope[1], 1.0, 1e-9) << r;
    EXPECT_NEAR(rec.control[0] + rec.control[1], 1.0, 1e-9) << r;
  }
  EXPECT_NEAR(Sum(kPl2xCentreWidth, 8, true), 28.356152, 1e-9);
  EXPECT_NEAR(Sum(kPl2xDimensionCos, 7, true) + Sum(kPl2xDimensionSin, 7, true), 26.749876, 1e-9);
}

constexpr double kPassiveGain = 0.79 * 2 * 0.707106781;
constexpr ULONG kMode3Options[4] = {0, 0, 0, 1};

struct InputCase {
  const char* name;
  float left, right;
};
constexpr InputCase kInputCases[] = {
    {"L only", 8192, 0}, {"R only", 0, 8192}, {"L = R", 8192, 8192}, {"L = -R", 8192, -8192}};

// Mode 4 is the base matrix alone at 0.79 of the gain; the audio runs 240 frames behind the input and
// the matrix ramps to its value over the first 8 frames.
TEST_F(Pl2xDecoderTest, PassiveModeSettlesToTheBaseMatrix) {
  for (const InputCase& c : kInputCases) {
    Decoder d = Make(7, 4);
    const std::vector<float> left(2048, c.left), right(2048, c.right);
    const auto out = Run(*d, left, right);
    const double l = c.left / 32768.0, r = c.right / 32768.0;
    const double* t0 = kPl2xMatrices[1][0];
    for (int k = 0; k < 5; ++k) {
      // Each output has a pair of coefficients, left then right. For "L only" l = 8192 / 32768 =
      // 0.25 and r = 0, so with a gain of about 1.117 output k settles at 0.279 x t0[2k].
      const double expected = kPassiveGain * (t0[2 * k] * l + t0[2 * k + 1] * r);
      EXPECT_EQ(out[k][239], 0.0) << c.name << " o" << k;
      // Frame 239 is the last one inside the delay and 248 = 240 + 8 the first after the ramp.
      // Only the three front outputs are held to the final value that early; the surrounds are
      // checked at frame 2000, once their shelf has settled.
      if (k < 3) {
        EXPECT_NEAR(out[k][248], expected, 1e-6) << c.name << " o" << k;
      }
      // The surround outputs pass the treble-cut shelf, which leaves DC alone.
      EXPECT_NEAR(out[k][2000], expected, 1e-6) << c.name << " o" << k;
    }
  }
}

TEST_F(Pl2xDecoderTest, SilenceSettlesTheControlsAtTheMiddle) {
  Decoder d = Make(7, 3, kMode3Options);
  const std::vector<float> silence(4096, 0.0f);
  const auto out = Run(*d, silence, silence);
  EXPECT_EQ(d->LeftRightControl(), 0.0);
  EXPECT_EQ(d->CentreSurroundControl(), 0.0);
  // 2^(-3.84), about 0.0698. The four gains must equal one another exactly, while their distance
  // from this value may be up to 0.002.
  const double restingGain = std::exp2(16 * -0.24);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(d->DetectorGain(k), d->DetectorGain(0)) << k;
    EXPECT_NEAR(d->DetectorGain(k), restingGain, 2e-3) << k;
  }
  for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k].back(), 0.0) << k;
}

TEST_F(Pl2xDecoderTest, BlockShorterThanOneStepRunsNoStep) {
  Decoder d = Make(7, 4);
  float lines[8][128] = {};
  float* pointers[8];
  for (int k = 0; k < 8; ++k) pointers[k] = lines[k];
  for (int i = 0; i < 4; ++i) lines[0][i] = lines[1][i] = 10000;
  // The 80 calls hand over 560 frames, more than twice the 240-frame delay, so a silent centre
  // here is not just the delay still filling.
  for (int block = 0; block < 80; ++block) d->Decode(pointers, 6, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(d->Output(1)[i], 0.0) << i;
  for (int i = 0; i < 128; ++i) lines[0][i] = lines[1][i] = 10000;
  // Three blocks make 384 frames, which puts the last frame read below beyond the 240-frame delay.
  for (int block = 0; block < 3; ++block) d->Decode(pointers, 6, 128);
  EXPECT_GT(d->Output(1)[127], 0.1);
}

// Mode 0: one low-passed surround on both surround outputs, no backs.
TEST_F(Pl2xDecoderTest, ModeZeroGivesALowPassedMonoSurround) {
  double level[2];
  const double tones[2] = {1000.0, 15000.0};
  for (int n = 0; n < 2; ++n) {
    Decoder d = Make(9, 0);
    std::vector<float> left(48000);
    for (size_t t = 0; t < left.size(); ++t) left[t] = float(8000 * std::sin(2 * M_PI * tones[n] * double(t) / 48000));
    std::vector<float> right(left.size());
    // Opposite channels are the pure surround direction, so the tone reaches the outputs under
    // test.
    for (size_t t = 0; t < left.size(); ++t) right[t] = -left[t];
    const auto out = Run(*d, left, right);
    for (size_t t = 0; t < out[3].size(); ++t) {
      ASSERT_EQ(out[4][t], out[3][t]) << t;
      ASSERT_EQ(out[6][t], 0.0) << t;
      ASSERT_EQ(out[7][t], 0.0) << t;
    }
    level[n] = Rms(out[3], 24000) / Rms(out[1], 24000);
  }
  // 10 dB is a factor of about 3.2 in amplitude between the two tones. Each level is taken from
  // frame 24000 on, which leaves the first half second for settling.
  EXPECT_GT(Decibels(level[0] / level[1]), 10.0) << "15 kHz against 1 kHz in the surround";
}

// Steering on pink noise at -20 dBFS, against the passive matrix on the same input.
TEST_F(Pl2xDecoderTest, ActiveModesSteerTowardsTheDominantDirection) {
  const std::vector<float> noise = fxtest::PinkNoise(48000, 3276.8, 7);
  // Takes the decoder by value, so each measurement starts from a fresh state and frees its
  // decoder on return. The noise RMS of 3276.8 is 0.1 of full scale, and levels cover only the
  // second half of the run.
  const auto levels = [&](Decoder d, float rightScale) {
    std::vector<float> right(noise.size());
    for (size_t t = 0; t < noise.size(); ++t) right[t] = rightScale * noise[t];
    const auto out = Run(*d, noise, right);
    std::vector<double> db(5);
    for (int k = 0; k < 5; ++k) db[k] = Decibels(Rms(out[k], 24000));
    return db;
  };
  const auto same = levels(Make(7, 3, kMode3Options), 1.0f);
  const auto opposite = levels(Make(7, 3, kMode3Options), -1.0f);
  const auto leftOnly = levels(Make(7, 3, kMode3Options), 0.0f);
  const auto passive = levels(Make(7, 4), 0.0f);
  // o0 left, o1 centre, o2 right, o3 left surround, o4 right surround
  EXPECT_GE(same[1] - same[3], 10.0);
  EXPECT_GE(same[1] - same[4], 10.0);
  EXPECT_GE(opposite[3] - opposite[1], 10.0);
  EXPECT_GE(opposite[4] - opposite[1], 10.0);
  EXPECT_GE(leftOnly[0] - leftOnly[1], 10.0);
  EXPECT_GE(leftOnly[0] - leftOnly[2], 10.0);
  EXPECT_GE(leftOnly[0] - leftOnly[4], 10.0);
  // Compares separations, not levels, so an overall gain difference between the modes cancels out.
  // Where the matrix alone already separates by more than 4 dB, this asks for more than the 10 dB
  // bounds above.
  EXPECT_GE((leftOnly[0] - leftOnly[1]) - (passive[0] - passive[1]), 6.0);
  EXPECT_GE((leftOnly[0] - leftOnly[4]) - (passive[0] - passive[4]), 6.0);
  std::printf("L = R: centre over surrounds %.1f / %.1f dB; L = -R: surrounds over centre %.1f / %.1f dB\n",
              same[1] - same[3], same[1] - same[4], opposite[3] - opposite[1], opposite[4] - opposite[1]);
  std::printf("L only: left over centre %.1f dB (passive %.1f), over right %.1f, over right surround %.1f dB "
              "(passive %.1f)\n",
              leftOnly[0] - leftOnly[1], passive[0] - passive[1], leftOnly[0] - leftOnly[2],
              leftOnly[0] - leftOnly[4], passive[0] - passive[4]);
}

// Modes 6, 8 and 10 keep the previous configuration; as a decoder's first they start from mode 3's.
TEST_F(Pl2xDecoderTest, KeepingModeAsFirstConfigurationStartsFromModeThree) {
  const std::vector<float> left = fxtest::PinkNoise(4096, 3000, 1), right = fxtest::PinkNoise(4096, 3000, 2);
  // The temporary decoder lives until the end of the full expression, and Run returns its own
  // copies of the outputs, so nothing points into it afterwards. Neither decoder is given options,
  // since a difference there could break the exact match.
  const auto kept = Run(*Make(7, 6), left, right);
  const auto three = Run(*Make(7, 3), left, right);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(kept[k], three[k]) << k;
  // Mode 8 is only required to give sound, above 0.001 of full scale or -60 dB; it is not compared
  // with mode 3.
  const auto eight = Run(*Make(7, 8), left, right);
  EXPECT_GT(Rms(eight[0], 2048), 1e-3);
}

// Every allocation of Init may fail: the decoder reports it and frees what it took.
TEST_F(Pl2xDecoderTest, InitReportsEachFailedAllocation) {
  int failures = 0;
  for (unsigned n = 1; n <= 8; ++n) {
    sim::PoolFailNthAllocation(n);
    Decoder d(new CFxPl2xDecoder(engine));
    // Skips the pass in which the decoder object itself got no memory, as there is then no Init to
    // call. Such a pass does not count towards the failures.
    if (d) {
      const HRESULT hr = d->Init(9, 0, 48000);
      EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << n;
      failures += hr == E_OUTOFMEMORY;
    }
    // An injection that was never reached must not hit an allocation of the next pass. The loop
    // runs past Init's last allocation, so the final count also shows that no further one reports
    // a failure.
    sim::PoolResetInjection();
  }
  EXPECT_EQ(failures, 5) << "the lines and four splitters";
}

}  // namespace
