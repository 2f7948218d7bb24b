/*
 * Measures the low and high bands a CFxPhaseSplitter makes of one input, then checks that its
 * other ways of running give the same samples. Split drives tones through Process and reads both
 * bands' amplitudes, which the first test holds against the corner. The later tests compare whole
 * streams exactly: separate buffers against in place, and single splitters against ProcessGroup. A
 * splitter carries history from call to call, so each way of running needs a splitter of its own,
 * fed the same blocks in the same order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "driver/engine/fx_phase_splitter.h"
#include "driver/effects/tests/tone_measure.h"
#include "platform/dsp/setup.h"

namespace {

constexpr double kRate = 48000;
// 0.2 s left out of the measurement, so that the start of the tone and what the splitter still
// holds from the previous one have died away.
constexpr size_t kSettle = 9600;
constexpr size_t kMeasure = 48000;  // whole periods of every whole-hertz tone

struct Bands {
  double low, high;  // amplitude relative to the input's
};

// Works on the caller's splitter without a new Init, so its history runs on from tone to tone. The
// amplitudes are divided by the input's 10000, which makes 1.0 a band that passes the tone whole.
Bands Split(CFxPhaseSplitter& splitter, double frequency) {
  const double amplitude = 10000;
  std::vector<float> x = fxtest::Sine(frequency, kRate, amplitude, kSettle + kMeasure);
  std::vector<float> high(x.size()), low(x.size());
  for (size_t at = 0; at < x.size(); at += 128)
    splitter.Process(x.data() + at, high.data() + at, low.data() + at,
                     ULONG(std::min<size_t>(128, x.size() - at)));
  return {std::abs(fxtest::Tone(low, kSettle, kMeasure, frequency, kRate)) / amplitude,
          std::abs(fxtest::Tone(high, kSettle, kMeasure, frequency, kRate)) / amplitude};
}

TEST(PhaseSplitter, BandsArePowerComplementaryLowAndHighPassAroundTheCorner) {
  CFxPhaseSplitter splitter;
  for (double corner : {80.0, 100.0, 250.0}) {
    splitter.Init(float(corner), float(kRate));
    for (double f : {20.0, 40.0, 60.0, 80.0, 100.0, 150.0, 250.0, 500.0, 2000.0, 12000.0}) {
      const Bands b = Split(splitter, f);
      SCOPED_TRACE(testing::Message() << "corner " << corner << " Hz, tone " << f << " Hz");
      EXPECT_NEAR(b.low * b.low + b.high * b.high, 1.0, 1e-6);
      // Two octaves from the corner one band has nearly everything: for 250 Hz the limit is 62.5,
      // so 20, 40 and 60 Hz count as low, and from 1000 Hz up 2000 and 12000 count as high.
      if (f <= corner / 4) {
        EXPECT_GT(b.low, 0.99);
      }
      if (f >= corner * 4) {
        EXPECT_GT(b.high, 0.99);
      }
      // Each corner is also in the tone list, so the exact comparison does hit. Equal bands whose
      // squares sum to 1 are sqrt(0.5), about 0.707, each.
      if (f == corner) {
        EXPECT_NEAR(b.low, std::sqrt(0.5), 1e-3);
        EXPECT_NEAR(b.high, std::sqrt(0.5), 1e-3);
      }
    }
  }
}

TEST(PhaseSplitter, ConstantInputGivesItsOffsetSumAndNoDifference) {
  CFxPhaseSplitter splitter;
  splitter.Init(100.0f, 48000.0f);
  std::vector<float> x(48000, 1000.0f), high(x.size()), low(x.size());
  splitter.Process(x.data(), high.data(), low.data(), ULONG(x.size()));
  // Floats near 1000 lie about 0.00006 apart, so the tolerance admits 1000 and one step to either
  // side.
  EXPECT_NEAR(low.back(), 1000.00001, 1e-4);
  EXPECT_NEAR(high.back(), 0.0, 1e-4);
}

TEST(PhaseSplitter, InPlaceAndRedesignKeepTheHistories) {
  // The steepest step of this sine is 5000 * 2 * pi * 300 / 48000, about 196 a sample. The limit
  // of 200 at the end lies just above it, so a restart of the low band from zero can show as a
  // larger step.
  std::vector<float> x = fxtest::Sine(300, kRate, 5000, 1024);
  CFxPhaseSplitter apart, inPlace;
  apart.Init(100.0f, 48000.0f);
  inPlace.Init(100.0f, 48000.0f);
  std::vector<float> high(x.size()), low(x.size()), line = x, lowInPlace(x.size());
  for (size_t at = 0; at < x.size(); at += 128) {
    if (at == 512) {
      // A new corner mid-stream: both carry on from their histories.
      apart.Design(200.0f, 48000.0f);
      inPlace.Design(200.0f, 48000.0f);
    }
    apart.Process(x.data() + at, high.data() + at, low.data() + at, 128);
    // The high band overwrites the input it is made from, so the low band must not depend on
    // samples already replaced.
    inPlace.Process(line.data() + at, line.data() + at, lowInPlace.data() + at, 128);
  }
  EXPECT_EQ(line, high);
  EXPECT_EQ(lowInPlace, low);
  // No restart at the redesign: the low band goes on without a jump.
  EXPECT_LT(std::fabs(low[512] - low[511]), 200.0f);
}

// Splitters run together give each one's own bits: every group size, own corners, in place for the odd
// lanes, blocks shorter and longer than a chunk, at each vector width; also when only the high bands are
// kept.
TEST(PhaseSplitter, GroupsGiveEachSplittersOwnBits) {
  constexpr ULONG kMax = CFxPhaseSplitter::kMaxGroup;
  constexpr size_t kLength = 4000;
  for (int lanes : dsp::kVectorLaneLimits) {
    dsp::LimitVectorLanes(lanes);
    for (ULONG count = 1; count <= kMax; ++count) {
      SCOPED_TRACE(testing::Message() << count << " splitters, " << lanes << " lanes");
      // Three sets with equal settings, since every call moves a splitter's history on: one run
      // singly, one in a group, one in a group without low bands.
      CFxPhaseSplitter alone[kMax], grouped[kMax], highOnly[kMax];
      std::vector<std::vector<float>> x(kMax), high(kMax), low(kMax), line(kMax), groupLow(kMax), highLine(kMax);
      for (ULONG c = 0; c < count; ++c) {
        alone[c].Init(60.0f + 30.0f * float(c), 48000.0f);
        grouped[c].Init(60.0f + 30.0f * float(c), 48000.0f);
        highOnly[c].Init(60.0f + 30.0f * float(c), 48000.0f);
        x[c] = fxtest::Sine(40.0 + 170.0 * c, kRate, 8000, kLength);
        high[c].resize(kLength);
        low[c].resize(kLength);
        groupLow[c].resize(kLength);
        line[c] = highLine[c] = x[c];
      }
      const ULONG blocks[] = {128, 77, 1, 300, 128, 5};
      size_t at = 0;
      // The sizes add up to 639, so six rounds and one more 128 reach 3962; the next 77 would pass
      // 4000 and ends the loop.
      for (size_t b = 0; at + blocks[b % 6] <= kLength; at += blocks[b % 6], ++b) {
        const ULONG block = blocks[b % 6];
        CFxPhaseSplitter* splitters[kMax];
        CFxPhaseSplitter* highSplitters[kMax];
        const float* in[kMax];
        const float* highIn[kMax];
        float* highs[kMax];
        float* lows[kMax];
        float* onlyHighs[kMax];
        for (ULONG c = 0; c < count; ++c) {
          alone[c].Process(x[c].data() + at, high[c].data() + at, low[c].data() + at, block);
          splitters[c] = &grouped[c];
          // Odd lanes read the line they also write, which was filled with the input beforehand.
          // Both vectors have the same type, so the conditional picks one without copying it and
          // the pointer stays valid.
          in[c] = (c % 2 ? line[c] : x[c]).data() + at;
          highs[c] = line[c].data() + at;
          lows[c] = groupLow[c].data() + at;
          highSplitters[c] = &highOnly[c];
          highIn[c] = (c % 2 ? highLine[c] : x[c]).data() + at;
          onlyHighs[c] = highLine[c].data() + at;
        }
        CFxPhaseSplitter::ProcessGroup(splitters, in, highs, lows, count, block);
        CFxPhaseSplitter::ProcessGroup(highSplitters, highIn, onlyHighs, nullptr, count, block);
      }
      ASSERT_GT(at, kLength / 2);
      for (ULONG c = 0; c < count; ++c) {
        // Only the first `at` samples count: beyond them line and highLine still hold input, while
        // high holds zeros.
        EXPECT_TRUE(std::equal(high[c].begin(), high[c].begin() + long(at), line[c].begin())) << "high of " << c;
        EXPECT_TRUE(std::equal(low[c].begin(), low[c].begin() + long(at), groupLow[c].begin())) << "low of " << c;
        EXPECT_TRUE(std::equal(high[c].begin(), high[c].begin() + long(at), highLine[c].begin()))
            << "high only of " << c;
      }
    }
  }
  // The limit belongs to no splitter and would outlast the loop, so the test sets it to 16 lanes
  // at its end.
  dsp::LimitVectorLanes(16);
}

}  // namespace
