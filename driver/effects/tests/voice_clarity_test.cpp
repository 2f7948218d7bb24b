#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/effects/fx_voice_clarity.h"
#include "driver/effects/tests/effects_test_support.h"
#include "driver/effects/tests/processor_test_support.h"

namespace {

using fxtest::Audio;
using fxtest::kOffset;
using fxtest::kPeriod;
using fxtest::Noise;
using fxtest::NoiseAudio;
using fxtest::RunThrough;

using ProcessorPtr = fxtest::Owned<IFxVoiceClarityProcessor>;

ProcessorPtr Make(LONG rate, LONG channels) {
  IFxVoiceClarityProcessor* p = nullptr;
  EXPECT_EQ(CreateFxVoiceClarity(rate, channels, &p), 1);
  return ProcessorPtr(p);
}
CFxVoiceClarity& Inside(const ProcessorPtr& p) { return *static_cast<CFxVoiceClarity*>(p.get()); }

double Db(double gain) { return 20 * std::log10(gain); }

double Magnitude(const FxCoefficientRow& row, double frequency, double rate) {
  return fxtest::Magnitude(row.numerator, row.denominator, row.count, 2 * std::numbers::pi * frequency / rate);
}

double HalfPowerEdge(const FxCoefficientRow& row, double rate, double lo, double hi) {
  return fxtest::HalfPowerEdge([&](double f) { return Magnitude(row, f, rate); }, lo, hi);
}

class VoiceClarityTest : public fxtest::PoolCheckedTest {};

TEST_F(VoiceClarityTest, LevelLaw) {
  const struct {
    LONG channels, level;
    double peakDb, centreDb, sendDb, emphasisDb, minDb, maxDb;
  } cases[] = {
      // channels, level: peak, centre, send, centre emphasis (multichannel), adaptive range
      {2, 5, 3.857, -10, -17, 0, -4, 1}, {2, 10, 6, 0, -10, 0, 0, 6},        {2, 0, 3, -20, -24, 0, -4, -4},
      {2, 12, 6, 0, -10, 0, 0, 6},       {1, 7, 4.714, -6, -14.2, 0, -3, 3}, {6, 5, 3, 0, 0, 6, -4, 1},
      {8, 10, 6, 0, 0, 12, 0, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, level " << c.level);
    ProcessorPtr p = Make(48000, c.channels);
    ASSERT_NE(p, nullptr);
    p->SetLevel(c.level);
    EXPECT_EQ(p->GetLevel(), c.level);
    const FxVoiceClarityGains& g = Inside(p).Gains();
    EXPECT_NEAR(Db(g.peak), c.peakDb, 1e-3);
    if (c.channels <= 2) {
      EXPECT_NEAR(Db(g.centre), c.centreDb, 1e-3);
      EXPECT_NEAR(Db(g.send), c.sendDb, 1e-3);
    } else {
      EXPECT_NEAR(Db(g.centreEmphasis), c.emphasisDb, 1e-3);
    }
    EXPECT_NEAR(Db(g.centreMin), c.minDb, 1e-3);
    EXPECT_NEAR(Db(g.centreMax), c.maxDb, 1e-3);
  }
}

// The rows are bilinear designs: band-pass 700 Hz to 4.5 kHz at 44.1 kHz (also used, higher, at 48 kHz),
// 32 and 16 kHz; high-pass 300 Hz at 48 kHz (also used, lower, at 44.1 kHz), 32 and 16 kHz; a first-order
// 300 Hz high-pass at 8 kHz for the rest.
TEST_F(VoiceClarityTest, FilterRowsHaveTheirBandEdges) {
  const struct {
    LONG rate;
    double bandLow, bandHigh, highPass;
  } cases[] = {{44100, 700, 4500, 275.6},
               {48000, 761.9, 4898, 300},
               {32000, 700, 4500, 300},
               {16000, 700, 4500, 300},
               {8000, 0, 0, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz");
    const FxVoiceClarityFilters& rows = FxVoiceClarityFiltersFor(c.rate);
    EXPECT_NEAR(HalfPowerEdge(rows.highPass, c.rate, 10, 2000), c.highPass, 1.0);
    EXPECT_NEAR(Magnitude(rows.highPass, c.rate / 2.0, c.rate), 1.0, 1e-6);
    if (c.bandLow == 0) {
      EXPECT_EQ(rows.bandPass.count, rows.highPass.count);
      EXPECT_NEAR(HalfPowerEdge(rows.bandPass, c.rate, 10, 2000), c.highPass, 1.0);
      continue;
    }
    EXPECT_NEAR(HalfPowerEdge(rows.bandPass, c.rate, 10, 1500), c.bandLow, 1.0);
    EXPECT_NEAR(HalfPowerEdge(rows.bandPass, c.rate, 2000, c.rate / 2.0 - 1), c.bandHigh, 1.0);
    double peak = 0;
    for (double f = c.bandLow; f < c.bandHigh; f += 0.5)
      peak = std::max(peak, Magnitude(rows.bandPass, f, c.rate));
    EXPECT_NEAR(peak, 1.0, 1e-6);
  }
  EXPECT_EQ(&FxVoiceClarityFiltersFor(24000), &FxVoiceClarityFiltersFor(8000));
}

TEST_F(VoiceClarityTest, PeakingSectionGivesItsGainAtTheCentreAndUnityAtTheEnds) {
  for (double rate : {8000.0, 16000.0, 44100.0, 48000.0}) {
    for (double f0 : {1750.0, 3250.0}) {
      for (double gainDb : {3.0, 3.857, 6.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << f0 << " Hz, " << gainDb << " dB");
        const float w = float(2 * std::numbers::pi * f0 / rate);
        const float g = float(std::pow(10.0, gainDb / 20));
        float b[3], a[3];
        FxDesignPeakingSection(w, g, 2.0f, b, a);
        EXPECT_EQ(a[0], 1.0f);
        EXPECT_NEAR(fxtest::Magnitude(b, a, 3, w) / g, 1.0, 1e-5);
        EXPECT_NEAR(fxtest::Magnitude(b, a, 3, 0.0), 1.0, 1e-5);
        EXPECT_NEAR(fxtest::Magnitude(b, a, 3, std::numbers::pi), 1.0, 1e-5);
        // The bandwidth is f0 / 2: an octave below, the lift is well under half its decibels.
        EXPECT_LT(Db(fxtest::Magnitude(b, a, 3, w / 2)), gainDb / 2);
      }
    }
  }
}

TEST_F(VoiceClarityTest, FormatTableSetsHopAndProcessingRate) {
  const struct {
    LONG rate, processRate, hop, fftSize, window, blockFrames, splitDelay;
  } cases[] = {
      {8000, 8000, 64, 128, 128, 64, 0},
      {16000, 16000, 128, 256, 256, 128, 0},
      {11025, 44100, 256, 1024, 512, 64, 0},
      {22050, 44100, 256, 1024, 512, 128, 0},
      {44100, 44100, 256, 1024, 512, 256, 0},
      {48000, 48000, 256, 1024, 512, 256, 0},
      {32000, 32000, 256, 1024, 512, 256, 0},
      {96000, 48000, 256, 1024, 512, 512, 64 + 2 * 256},
      {192000, 48000, 256, 1024, 512, 1024, 64 + 4 * 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz");
    ProcessorPtr p = Make(c.rate, 2);
    ASSERT_NE(p, nullptr);
    const CFxVoiceClarity& vc = Inside(p);
    ASSERT_TRUE(vc.IsReady());
    EXPECT_EQ(vc.ProcessingRate(), c.processRate);
    EXPECT_EQ(vc.Hop(), c.hop);
    EXPECT_EQ(vc.FftSize(), c.fftSize);
    EXPECT_EQ(vc.WindowLength(), c.window);
    EXPECT_EQ(vc.BlockFrames(), c.blockFrames);
    if (c.splitDelay) {
      EXPECT_EQ(vc.SplitDelay(), c.splitDelay);
    }

    // Everything on, half a second of a centred 1 kHz tone over side noise: the tone comes out lifted by
    // the emphasis and the extracted centre, and nothing runs away.
    p->SetLevel(10);
    p->SetNoiseReduction(12);
    const size_t frames = size_t(c.rate / 2);
    const std::vector<float> tone = fxtest::Sine(1000, c.rate, 4000, frames), side = Noise(frames, 300, 1);
    Audio in = {tone, tone};
    for (size_t t = 0; t < frames; ++t) {
      in[0][t] += side[t];
      in[1][t] -= side[t];
    }
    const Audio out = RunThrough(*p, in, 2);
    for (const auto& channel : out)
      for (float v : channel) ASSERT_TRUE(std::isfinite(v));
    const size_t from = frames / 2, count = size_t(c.rate / 1000) * 200;
    const double gainDb = Db(std::abs(fxtest::Tone(out[0], from, count, 1000, c.rate)) / 4000);
    EXPECT_GT(gainDb, 3.0);
    EXPECT_LT(gainDb, 14.0);
  }
}

// Level 0 with depth 0: the base's offset and one block of latency, nothing else.
TEST_F(VoiceClarityTest, LevelZeroPassesThroughOrDownmixes) {
  const struct { LONG in, out; } layouts[] = {{1, 1}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {6, 2}, {8, 2}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(testing::Message() << layout.in << " to " << layout.out);
    ProcessorPtr p = Make(48000, layout.in);
    ASSERT_NE(p, nullptr);
    p->SetFormat(48000, layout.in, layout.out, 256);
    p->SetLevel(0);
    p->SetNoiseReduction(0);
    const Audio in = NoiseAudio(layout.in, 20 * 256);
    const Audio out = RunThrough(*p, in, layout.out);
    for (LONG c = 0; c < layout.out; ++c) {
      for (size_t t = 0; t < out[0].size(); ++t) {
        if (t < 256) {
          ASSERT_EQ(out[size_t(c)][t], 0.0f);
          continue;
        }
        auto x = [&](size_t channel) { return in[channel][t - 256] + kOffset; };
        if (layout.out == layout.in) {
          ASSERT_EQ(out[size_t(c)][t], x(size_t(c))) << "channel " << c << " frame " << t;
          continue;
        }
        double expected = 0.5 * (x(size_t(c)) + 0.707 * x(2) + x(3) + x(4 + size_t(c)));
        if (layout.in == 8) expected += 0.5 * x(6 + size_t(c));
        ASSERT_NEAR(out[size_t(c)][t], expected, 2e-3) << "channel " << c << " frame " << t;
      }
    }
  }
}

TEST_F(VoiceClarityTest, MultichannelChangesOnlyTheCentre) {
  for (LONG channels : {6, 8}) {
    for (LONG depth : {0, 12}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, depth " << depth);
      ProcessorPtr p = Make(48000, channels);
      ASSERT_NE(p, nullptr);
      p->SetLevel(10);
      p->SetNoiseReduction(depth);
      const Audio in = NoiseAudio(channels, 20 * 256);
      const Audio out = RunThrough(*p, in, channels);
      double centreChange = 0;
      for (LONG c = 0; c < channels; ++c) {
        for (size_t t = 256; t < in[0].size(); ++t) {
          const float expected = in[size_t(c)][t - 256] + kOffset;
          if (c == 2)
            centreChange = std::max(centreChange, double(std::abs(out[2][t] - expected)));
          else
            ASSERT_EQ(out[size_t(c)][t], expected) << "channel " << c << " frame " << t;
        }
      }
      EXPECT_GT(centreChange, 100.0);
    }
  }
}

TEST_F(VoiceClarityTest, OtherChannelCountsPassUnchanged) {
  for (LONG channels : {3, 5, 7}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    ProcessorPtr p = Make(48000, channels);
    ASSERT_NE(p, nullptr);
    p->SetLevel(10);
    p->SetNoiseReduction(20);
    const Audio in = NoiseAudio(channels, 10 * 256);
    EXPECT_EQ(RunThrough(*p, in, channels), in);
  }
}

// Dialogue-like centre content: tones inside the extractor's band.
Audio Centred(size_t frames, double sign) {
  std::vector<float> x(frames, 0.0f);
  for (double f : {400.0, 1000.0, 2100.0}) {
    const std::vector<float> s = fxtest::Sine(f, 48000, 3000, frames);
    for (size_t t = 0; t < frames; ++t) x[t] += s[t];
  }
  Audio audio = {x, x};
  for (float& v : audio[1]) v *= float(sign);
  return audio;
}

// Frames until the centre gain first reaches `target` (0 when it does not), and the extremes of the centre
// ratio on the way after the first 0.1 s.
struct Adaptation {
  size_t frames = 0;
  float lowestRatio = 1e9f, highestRatio = -1e9f;
};
Adaptation Adapt(IFxVoiceClarityProcessor& p, const Audio& in, float target) {
  Adaptation a;
  const CFxVoiceClarity& vc = static_cast<CFxVoiceClarity&>(p);
  RunThrough(p, in, 2, [&](size_t done) {
    if (!a.frames && vc.CentreGainNow() == target) a.frames = done;
    if (done < 4800) return;
    a.lowestRatio = std::min(a.lowestRatio, vc.CentreRatio());
    a.highestRatio = std::max(a.highestRatio, vc.CentreRatio());
  });
  return a;
}

// A new level leaves the centre gain where it is (-4 dB from construction); the first update with centred
// content brings it into the level's range, where a reset leaves it. Side-only content (L = −R) then lifts it over its whole range
// in 1 s; centred content (L = R) lowers it again in 16 s. After a reset the energies start equal, which
// reads as a ratio of −6 dB: the first few hops lower the gain a little before the rise.
TEST_F(VoiceClarityTest, CentreGainRisesInOneSecondAndFallsInSixteen) {
  for (LONG level : {5, 10}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    ProcessorPtr p = Make(48000, 2);
    ASSERT_NE(p, nullptr);
    p->SetLevel(level);
    const FxVoiceClarityGains gains = Inside(p).Gains();
    EXPECT_FLOAT_EQ(Inside(p).CentreGainNow(), std::pow(10.0f, -0.2f));
    RunThrough(*p, Centred(4800, 1), 2);
    EXPECT_EQ(Inside(p).CentreGainNow(), gains.centreMin);
    Inside(p).Reset();  // the centre gain stays

    const Adaptation rise = Adapt(*p, Centred(60000, -1), gains.centreMax);
    EXPECT_GT(rise.frames, 0.98 * 48000);
    EXPECT_LT(rise.frames, 1.06 * 48000);
    EXPECT_LT(rise.highestRatio, -11.0f);

    const Adaptation fall = Adapt(*p, Centred(17 * 48000, 1), gains.centreMin);
    EXPECT_GT(fall.frames, 15.9 * 48000);
    EXPECT_LT(fall.frames, 16.1 * 48000);
    EXPECT_GT(Inside(p).CentreRatio(), -9.0f);
  }
}

TEST_F(VoiceClarityTest, NoiseReductionHoldsTheCentreGainAndActsFromSixDecibels) {
  ProcessorPtr depth3 = Make(48000, 2), depth6 = Make(48000, 2);
  ASSERT_NE(depth3, nullptr);
  ASSERT_NE(depth6, nullptr);
  depth3->SetNoiseReduction(3);
  depth6->SetNoiseReduction(6);
  EXPECT_EQ(depth3->GetNoiseReduction(), 3);
  const Audio in = Centred(48000, 1);
  EXPECT_EQ(RunThrough(*depth3, in, 2), RunThrough(*depth6, in, 2));
  EXPECT_EQ(Inside(depth3).CentreGainNow(), Inside(depth3).Gains().centreMax);

  // Depth 0 gives the adaptation back: centred content starts lowering the gain.
  depth3->SetNoiseReduction(0);
  RunThrough(*depth3, Centred(48000, 1), 2);
  EXPECT_LT(Inside(depth3).CentreGainNow(), Inside(depth3).Gains().centreMax);
}

// Noise at −30 dBFS, and from 2 s on a 1 kHz tone (a steady tone is noise to the floor tracker after
// about 1.5 s): with depth 20 the noise between 2 and 4 kHz drops by the depth, the tone stays.
TEST_F(VoiceClarityTest, NoiseReductionLowersNoiseAndKeepsTheTone) {
  for (LONG channels : {1, 2}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    const size_t frames = 3 * 48000;
    const std::vector<float> tone = fxtest::Sine(1000, 48000, 6000, frames);
    Audio in;
    for (LONG c = 0; c < channels; ++c) {
      in.push_back(Noise(frames, 0.03 * 32768, unsigned(7 + c)));
      for (size_t t = 2 * 48000; t < frames; ++t) in.back()[t] += tone[t];
    }
    auto measure = [&](LONG depth) {
      ProcessorPtr p = Make(48000, channels);
      p->SetLevel(0);
      p->SetNoiseReduction(depth);
      const Audio out = RunThrough(*p, in, channels);
      // Band power by projection onto a 10 Hz grid of 2–4 kHz tones, over 0.6 s with the tone.
      double noise = 0;
      const size_t from = size_t(2.2 * 48000), count = size_t(0.6 * 48000);
      for (double f = 2000; f < 4000; f += 10)
        noise += std::norm(fxtest::Tone(out[0], from, count, f, 48000));
      return std::pair{Db(std::abs(fxtest::Tone(out[0], from, count, 1000, 48000)) / 6000),
                       10 * std::log10(noise)};
    };
    const auto [toneOff, noiseOff] = measure(0);
    const auto [toneOn, noiseOn] = measure(20);
    EXPECT_NEAR(toneOff, 0.0, 0.1);
    EXPECT_NEAR(toneOn, 0.0, 0.5);
    EXPECT_NEAR(noiseOn - noiseOff, -20.0, 1.5);
  }
}

TEST_F(VoiceClarityTest, ProcessingAndSettingsDoNotAllocate) {
  ProcessorPtr p = Make(48000, 2);
  ASSERT_NE(p, nullptr);
  Audio audio = NoiseAudio(2, 8 * 256);
  fxtest::AllocationProbe probe;
  probe.Arm();
  p->SetLevel(9);
  p->SetNoiseReduction(15);
  audio = RunThrough(*p, audio, 2);
  p->SetNoiseReduction(0);
  audio = RunThrough(*p, audio, 2);
  EXPECT_TRUE(probe.NoneSince());
}

// Each allocation of the set-up in turn fails: the factory answers null (the object itself) or a
// processor that passes its audio through unchanged and frees everything it holds.
TEST_F(VoiceClarityTest, FailedAllocationsLeaveAPassThroughProcessor) {
  for (LONG rate : {16000, 48000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    unsigned failing = 1;
    for (;; ++failing) {
      sim::PoolFailNthAllocation(failing);
      IFxVoiceClarityProcessor* raw = nullptr;
      EXPECT_EQ(CreateFxVoiceClarity(rate, 2, &raw), 1);
      sim::PoolResetInjection();
      ProcessorPtr p(raw);
      if (failing == 1) {
        EXPECT_EQ(p, nullptr);
        continue;
      }
      ASSERT_NE(p, nullptr) << "allocation " << failing;
      if (Inside(p).IsReady()) break;
      p->SetLevel(10);
      p->SetNoiseReduction(12);
      const Audio in = NoiseAudio(2, 4 * 256);
      EXPECT_EQ(RunThrough(*p, in, 2), in) << "allocation " << failing;
      p.reset();
      ASSERT_EQ(sim::PoolLeakReport(), "") << "allocation " << failing;
    }
    EXPECT_GT(failing, 10u);
  }
}

}  // namespace
