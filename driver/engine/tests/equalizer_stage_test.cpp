// The ten-band equaliser and its band meters: unity at 0 dB, the magnitude response against a
// double-precision evaluation of the band sections, both lane forms alike, meters and their hold.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "driver/engine/fx_equalizer_stage.h"
#include "driver/engine/tests/equalizer_response.h"
#include "driver/engine/fx_params.h"
#include "driver/engine/tests/render_test_support.h"
#include "platform/testing/sine_fit.h"

namespace {

constexpr ULONG kBlock = 128;
constexpr int kChannels = 8;
constexpr LONG kDb = 65536;  // 1 dB in 16.16
using fxtest::ExpectedResponseDb;
using fxtest::kEqualizerBandCentres;

using Lines = std::vector<std::vector<float>>;

class EqualizerTest : public fxrender::RenderTest {
 protected:
  void TearDown() override {
    stages_.clear();
    RenderTest::TearDown();
  }

  // A stage over eight lines of one block at the rate, in the lane form asked for.
  CFxEqualizerStage* MakeStage(ULONG rate, ULONG vectorFlag, Lines& lines) {
    engine->processingRate = rate;
    engine->vectorFlag = vectorFlag;
    lines.assign(kChannels, std::vector<float>(kBlock));
    float* pointers[kChannels];
    for (int c = 0; c < kChannels; ++c) pointers[c] = lines[size_t(c)].data();
    auto* stage = new CFxEqualizerStage;
    stage->Init(pointers, kChannels, engine);
    stages_.emplace_back(stage);
    return stage;
  }

  IFxEqualizer* Equalizer() { return Query<IFxEqualizer>(IID_IFxEqualizer); }

  // Runs `blocks` blocks of signal(channel, n) through the stage; the output of every channel.
  template <class Signal>
  Lines Run(CFxEqualizerStage* stage, Lines& lines, ULONG blocks, Signal signal) {
    Lines out(kChannels);
    for (ULONG b = 0; b < blocks; ++b) {
      for (int c = 0; c < kChannels; ++c)
        for (ULONG i = 0; i < kBlock; ++i) lines[size_t(c)][i] = signal(c, b * kBlock + i);
      stage->Process(kBlock);
      for (int c = 0; c < kChannels; ++c)
        out[size_t(c)].insert(out[size_t(c)].end(), lines[size_t(c)].begin(), lines[size_t(c)].end());
    }
    return out;
  }

  std::vector<std::unique_ptr<CFxEqualizerStage>> stages_;
};

float Noise(std::mt19937& random) {
  return std::uniform_real_distribution<float>(1.0f, 20000.0f)(random) * (random() & 1 ? 1.0f : -1.0f);
}

// 0 dB everywhere, and the same gain on every band (which the mean normalisation takes back to 0 dB).
TEST_F(EqualizerTest, ZeroGainsLeaveEverySampleAsItWas) {
  Params().equalizerEnable = 1;
  Params().meterEnable = 1;
  struct Case {
    ULONG vectorFlag;
    bool everyBandRaised;
  };
  for (Case c : {Case{0, false}, Case{1, false}, Case{1, true}}) {
    if (c.everyBandRaised) {
      for (ULONG band = 0; band < 10; ++band) ASSERT_EQ(Equalizer()->SetBandGain(band, 6 * kDb), S_OK);
    }
    Lines lines;
    CFxEqualizerStage* stage = MakeStage(48000, c.vectorFlag, lines);
    std::mt19937 random(7);
    Lines input(kChannels);
    Lines out = Run(stage, lines, 20, [&](int ch, ULONG) {
      const float x = Noise(random);
      input[size_t(ch)].push_back(x);
      return x;
    });
    for (int ch = 0; ch < kChannels; ++ch)
      EXPECT_EQ(std::memcmp(out[size_t(ch)].data(), input[size_t(ch)].data(), input[size_t(ch)].size() * 4),
                0)
          << "vector " << c.vectorFlag << " raised " << c.everyBandRaised << " channel " << ch;
  }
}

struct ResponseCase {
  const char* name;
  ULONG rate;
  LONG gains[10];  // dB, set on channel 0 through the interface
};

// Measured gain of sines at the ten band centres (channel 0) against the double-precision sum of the
// sections, for both lane forms; 44.1 kHz takes the 48 kHz sections.
TEST_F(EqualizerTest, MagnitudeResponseMatchesTheSectionsInDoublePrecision) {
  const ResponseCase cases[] = {
      {"band 3 +6 dB", 48000, {0, 0, 0, 6, 0, 0, 0, 0, 0, 0}},
      {"mixed", 48000, {12, -6, 3, 0, -12, 6, 9, -3, 4, -9}},
      {"mixed 44.1", 44100, {12, -6, 3, 0, -12, 6, 9, -3, 4, -9}},
      {"mixed 96", 96000, {-9, 4, -3, 9, 6, -12, 0, 3, -6, 12}},
      {"mixed 192", 192000, {3, 3, -12, 6, 0, 9, -6, 12, -3, 0}},
  };
  Params().equalizerEnable = 1;
  IFxEqualizer* eq = Equalizer();
  for (const ResponseCase& c : cases) {
    for (ULONG vector : {0u, 1u}) {
      for (int band = 0; band < 10; ++band)
        ASSERT_EQ(eq->SetChannelBandGain(0, ULONG(band), c.gains[band] * kDb), S_OK);
      Lines lines;
      CFxEqualizerStage* stage = MakeStage(c.rate, vector, lines);
      const CFxEqualizerStage::Section* sections = CFxEqualizerStage::SectionsFor(c.rate);
      if (c.rate == 44100) {
        EXPECT_EQ(sections, CFxEqualizerStage::SectionsFor(48000));
      }
      for (double hertz : kEqualizerBandCentres) {
        const double cycles = hertz / c.rate;
        Lines out = Run(stage, lines, 160, [&](int ch, ULONG n) {
          return ch == 0 ? float(8000.0 * std::sin(2 * std::numbers::pi * cycles * n)) : 0.0f;
        });
        const double measured =
            20 * std::log10(sim::testing::FitSine(out[0], 100 * kBlock, cycles).amplitude / 8000.0);
        const double expected = ExpectedResponseDb(sections, Params().appliedBandGains[0], hertz, c.rate);
        EXPECT_NEAR(measured, expected, 0.05) << c.name << " vector " << vector << " at " << hertz << " Hz";
      }
    }
  }
}

// +6 dB on band 3 of every channel: the mean normalisation leaves +5.4 dB on band 3 and -0.6 dB elsewhere,
// and the overlapping sections give about +3.2 dB at 250 Hz and -0.6 dB at 4 kHz.
TEST_F(EqualizerTest, OneBandRaisedGivesTheOverlappedResponse) {
  Params().equalizerEnable = 1;
  ASSERT_EQ(Equalizer()->SetBandGain(3, 6 * kDb), S_OK);
  Lines lines;
  CFxEqualizerStage* stage = MakeStage(48000, 1, lines);
  for (auto [hertz, db] : {std::pair{250.0, 3.2}, std::pair{4000.0, -0.6}}) {
    Lines out = Run(stage, lines, 160, [&](int, ULONG n) {
      return float(8000.0 * std::sin(2 * std::numbers::pi * hertz / 48000 * n));
    });
    for (int c : {0, 1, 2, 7})
      EXPECT_NEAR(
          20 *
              std::log10(sim::testing::FitSine(out[size_t(c)], 100 * kBlock, hertz / 48000).amplitude / 8000),
          db, 0.1)
          << hertz << " Hz channel " << c;
  }
}

TEST_F(EqualizerTest, BothLaneFormsGiveTheSameSamplesAndMeters) {
  Params().equalizerEnable = 1;
  Params().meterEnable = 1;
  const LONG gains[10] = {12, -6, 3, 0, -12, 6, 9, -3, 4, -9};
  for (ULONG ch = 0; ch < kChannels; ++ch)
    for (ULONG band = 0; band < 10; ++band)
      Equalizer()->SetChannelBandGain(ch, band, gains[(band + ch) % 10] * kDb);
  Lines results[2];
  LONG meters[2][10];
  for (ULONG vector : {0u, 1u}) {
    Lines lines;
    CFxEqualizerStage* stage = MakeStage(48000, vector, lines);
    Params().bandGainChangeMask = 0xFF;
    std::mt19937 random(11);
    results[vector] = Run(stage, lines, 30, [&](int, ULONG) { return Noise(random); });
    std::memcpy(meters[vector], Params().meters, sizeof meters[vector]);
  }
  for (int c = 0; c < kChannels; ++c)
    EXPECT_EQ(std::memcmp(results[0][size_t(c)].data(), results[1][size_t(c)].data(), 30 * kBlock * 4), 0)
        << c;
  EXPECT_EQ(std::memcmp(meters[0], meters[1], sizeof meters[0]), 0);
}

// With the equaliser off and the meters on, a tone passes unchanged and its band reads
// 20 log10(A x peak section gain / 18360 x the channel's smart-volume gain).
TEST_F(EqualizerTest, MetersReadTheBandOfATone) {
  Params().meterEnable = 1;
  Params().channelCurrentGains[2] = 0.5f;
  // Off the exact centres, so that the sampled peaks of each block come close to the tone's peak.
  for (auto [band, hertz] : {std::pair{2, 130.0}, std::pair{5, 1010.0}, std::pair{8, 7950.0}}) {
    Lines lines;
    CFxEqualizerStage* stage = MakeStage(48000, 1, lines);
    const double amplitude = 10000.0;
    Lines out = Run(stage, lines, 40, [&](int ch, ULONG n) {
      return ch == 2 ? float(amplitude * std::sin(2 * std::numbers::pi * hertz / 48000 * n)) : 0.0f;
    });
    EXPECT_EQ(out[2][1000], float(amplitude * std::sin(2 * std::numbers::pi * hertz / 48000 * 1000)));
    const CFxEqualizerStage::Section& s = CFxEqualizerStage::SectionsFor(48000)[band];
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hertz / 48000);
    const double sectionGain =
        double(s.scale) * std::abs((1.0 - z1 * z1) / (1.0 + double(s.a1) * z1 + double(s.a2) * z1 * z1));
    const double expectedDb = 20 * std::log10(amplitude * sectionGain / 18360.0 * 0.5);
    const LONG* levels = Params().meters;
    EXPECT_NEAR(levels[band] / 65536.0, expectedDb, 0.1) << band;
    for (int k = 0; k < 10; ++k) {
      if (k == band) continue;
      EXPECT_LT(levels[k], levels[band]) << band << " vs " << k;
    }
  }
}

// Peak hold: a loud block's reading stays for 19 more blocks and goes with the 20th (the top band, whose
// section rings for less than a block, shows it); silence reads -96 dB on every band.
TEST_F(EqualizerTest, MetersHoldTheirPeakForTwentyBlocks) {
  Params().meterEnable = 1;
  Lines lines;
  CFxEqualizerStage* stage = MakeStage(48000, 1, lines);
  Run(stage, lines, 20, [](int, ULONG) { return 0.0f; });
  for (LONG meter : Params().meters) EXPECT_EQ(meter, kFxIdleMeter);
  Run(stage, lines, 1,
      [](int, ULONG n) { return float(20000.0 * std::sin(2 * std::numbers::pi * 15900.0 / 48000 * n)); });
  const LONG held = Params().meters[9];
  EXPECT_GT(held, -10 * kDb);
  Run(stage, lines, 19, [](int, ULONG) { return 0.0f; });
  EXPECT_EQ(Params().meters[9], held);
  // What is left is the section's ring at the start of the first silent block, and then nothing.
  Run(stage, lines, 1, [](int, ULONG) { return 0.0f; });
  EXPECT_LT(Params().meters[9], held - 10 * kDb);
  Run(stage, lines, 1, [](int, ULONG) { return 0.0f; });
  EXPECT_EQ(Params().meters[9], kFxIdleMeter);
}

// The LFE line is neither equalised nor metered; a refused gain set leaves the channel's weights.
TEST_F(EqualizerTest, LowFrequencyChannelIsLeftAloneAndOversizedGainsAreRefused) {
  Params().equalizerEnable = 1;
  Params().meterEnable = 1;
  ASSERT_EQ(Equalizer()->SetBandGain(1, 12 * kDb), S_OK);
  Lines lines;
  CFxEqualizerStage* stage = MakeStage(48000, 1, lines);
  Lines out = Run(stage, lines, 25,
                  [](int ch, ULONG n) { return ch == 5 ? float(20000.0 * std::sin(n * 0.01)) : 0.0f; });
  for (ULONG n = 0; n < out[5].size(); ++n) ASSERT_EQ(out[5][n], float(20000.0 * std::sin(n * 0.01))) << n;
  for (LONG meter : Params().meters) EXPECT_EQ(meter, kFxIdleMeter);

  const float before = stage->Weight(0, 2);
  ASSERT_EQ(Equalizer()->SetChannelBandGain(0, 2, std::numeric_limits<LONG>::max()), S_OK);
  out = Run(stage, lines, 4, [](int, ULONG n) { return float(1000.0 * std::sin(n * 0.05)); });
  EXPECT_EQ(stage->Weight(0, 2), before);
  EXPECT_EQ(Params().bandGainChangeMask, 0u);
  for (float x : out[0]) ASSERT_TRUE(std::isfinite(x));
}

// Through the render node: a tone in the mix moves its band's meter in the parameter block's record.
TEST_F(EqualizerTest, RenderedToneShowsInTheEngineLevels) {
  ASSERT_EQ(engineInterface->EnableLevels(1), S_OK);
  Make({.mode = 7});
  mix->signal = [](int channel, ULONG n) {
    return channel == 0 ? fxrender::Sine(10000.0, 4000.0, 48000.0, n) : 0.0f;
  };
  for (int b = 0; b < 10; ++b) RenderFloat();
  const LONG* levels = Params().meters;
  EXPECT_EQ(std::max_element(levels, levels + 10) - levels, 7);
  EXPECT_GT(levels[7], -12 * kDb);
}

}  // namespace
