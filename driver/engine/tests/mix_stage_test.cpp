// Mix stages and mix nodes on their own: the rate kernels, the converters between the source rates, the
// cross-feed, the stage activity and the enhancement hook.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "driver/engine/fx_rate_tables.h"
#include "driver/engine/tests/graph_test_support.h"
#include "platform/kernel/pool.h"

namespace fxgraph {
namespace {

constexpr ULONG kMatrixPeriod = kFxMixClear | kFxMixClosing;  // what the graph gives a voice mix
constexpr ULONG kVoiceMixPeriod = kFxMixClear | kFxMixAll;    // the 44.1 kHz voice mix

class MixStageTest : public GraphTest {
 protected:
  void TearDown() override {
    DropProducers();
    for (CFxMixNode* node : nodes) static_cast<CFxUnknown*>(node)->Release();
    GraphTest::TearDown();
  }

  CFxMixNode* MakeNode(ULONG rate, ULONG channels, ULONG role) {
    auto* mix = new CFxMixNode;
    EXPECT_EQ(mix->Setup(engine, rate, channels, role), S_OK);
    consumer = new CollectingConsumer(mix);
    mix->Connect(consumer);
    nodes.push_back(mix);
    return mix;
  }

  std::vector<CFxMixNode*> nodes;
  CollectingConsumer* consumer = nullptr;
};

std::function<float(ULONG)> Sine(double amplitude, double hertz, double rate) {
  return [=](ULONG n) { return float(amplitude * std::sin(2.0 * std::numbers::pi * hertz * n / rate)); };
}

double Decibels(double ratio) { return 20.0 * std::log10(ratio); }

TEST(RateTables, MatchTheirTellingValues) {
  const FxRateTables& t = FxGetRateTables();
  struct Value {
    const char* name;
    float actual, expected, tolerance;
  } values[] = {
      {"H[0]", t.halfBand[0], -6.4598603e-6f, 1e-9f},    {"H[9]", t.halfBand[9], 1.1398043e-2f, 1e-8f},
      {"H[16]", t.halfBand[16], -0.20492686f, 1e-7f},    {"H[17]", t.halfBand[17], 0.63415915f, 1e-7f},
      {"P160[0][10]", t.up[0][10], 1.03f, 1e-6f},        {"P160[80][9]", t.up[80][9], 0.6284128f, 1e-6f},
      {"P160[80][10]", t.up[80][10], 0.6284128f, 1e-6f}, {"P147[0][11]", t.down[0][11], 0.9272828f, 1e-6f},
  };
  for (const Value& v : values) EXPECT_NEAR(v.actual, v.expected, v.tolerance) << v.name;

  double halfBandSum = 0.0;
  for (float h : t.halfBand) halfBandSum += h;
  EXPECT_NEAR(2.0 * halfBandSum, 1.0, 3e-6);
  for (int phase = 0; phase < kFxUpPhases; ++phase) {
    double sum = 0.0;
    for (float tap : t.up[phase]) sum += tap;
    EXPECT_NEAR(sum, 1.0, 2e-5) << "P160 phase " << phase;
  }
  for (int phase = 0; phase < kFxDownPhases; ++phase) {
    double sum = 0.0;
    for (float tap : t.down[phase]) sum += tap;
    EXPECT_NEAR(sum, 1.0, 2e-5) << "P147 phase " << phase;
  }
}

// Halving with the half-band low-pass keeps what is below the target's Nyquist frequency and removes
// what would alias; doubling passes the band.
TEST_F(MixStageTest, RateStepsPassTheBandAndRemoveAliases) {
  struct Case {
    ULONG nodeRate, sourceRate;
    double hertz;
    double minDb, maxDb;  // gain of the tone at its own frequency, or of everything for an alias
    bool alias;
  } cases[] = {
      {44100, 11025, 1000, -0.01, 0.01, false},  {44100, 22050, 5000, -0.01, 0.01, false},
      {48000, 96000, 10000, -0.05, 0.05, false}, {48000, 96000, 30000, -400, -80, true},
      {48000, 192000, 1000, -0.05, 0.05, false}, {96000, 48000, 10000, -0.05, 0.05, false},
      {192000, 48000, 1000, -0.05, 0.05, false},
  };
  for (const Case& c : cases) {
    CFxMixNode* mix = MakeNode(c.nodeRate, 2, kFxRoleMatrix1);
    TestProducer* source = Connect(mix, c.sourceRate, 0, kFxConnectionFlag);
    const double amplitude = 10000.0;
    source->signal = Sine(amplitude, c.hertz, c.sourceRate);
    for (int period = 0; period < 300; ++period) mix->RunPeriod(kMatrixPeriod, 128);
    const std::vector<float>& out = consumer->left;
    const size_t settled = out.size() / 4;
    double gainDb;
    if (c.alias) {
      double power = 0.0;
      for (size_t n = settled; n < out.size(); ++n) power += double(out[n]) * out[n];
      gainDb = Decibels(std::sqrt(2.0 * power / double(out.size() - settled)) / amplitude);
    } else {
      gainDb = Decibels(FitSine(out, settled, c.hertz / c.nodeRate).amplitude / amplitude);
    }
    EXPECT_GE(gainDb, c.minDb) << c.sourceRate << " -> " << c.nodeRate << " Hz, " << c.hertz << " Hz";
    EXPECT_LE(gainDb, c.maxDb) << c.sourceRate << " -> " << c.nodeRate << " Hz, " << c.hertz << " Hz";
  }
}

// Ten seconds of a 1 kHz sine through the polyphase converters: clean, the staging line never over its
// 256 samples, and on average exactly the source rate consumed.
TEST_F(MixStageTest, PolyphaseConversionIsCleanAndKeepsPace) {
  struct Case {
    ULONG nodeRate, sourceRate;
  } cases[] = {{48000, 44100}, {44100, 48000}};
  for (const Case& c : cases) {
    CFxMixNode* mix = MakeNode(c.nodeRate, 2, kFxRoleMatrix1);
    TestProducer* source = Connect(mix, c.sourceRate, 0, kFxConnectionFlag);
    source->signal = Sine(16384.0, 1000.0, c.sourceRate);
    CFxMixStage* converter = mix->Stage(FxRateClassOf(c.sourceRate), 0);
    const int periods = int(10 * c.nodeRate / 128);
    for (int period = 0; period < periods; ++period) {
      mix->RunPeriod(kMatrixPeriod, 128);
      // Before its flush a period's conversions sit on top of what stays pending.
      ASSERT_LE(converter->GetPending() + 128, LONG(CFxMixStage::kStagingFrames)) << "period " << period;
    }
    const std::vector<float>& out = consumer->left;
    ASSERT_EQ(out.size(), size_t(periods) * 128);
    SineFit fit = FitSine(out, c.nodeRate, 1000.0 / c.nodeRate);
    EXPECT_LT(fit.thdPlusNoiseDb, -80.0) << c.sourceRate << " -> " << c.nodeRate;
    EXPECT_NEAR(Decibels(fit.amplitude / 16384.0), 0.0, 0.01);
    double expectedSource = double(out.size()) * c.sourceRate / c.nodeRate;
    EXPECT_NEAR(double(source->position), expectedSource, 256.0) << c.sourceRate << " -> " << c.nodeRate;
  }
}

// 44.1 -> 48 kHz, sample for sample: output n is the polyphase sum of phase 147 n mod 160 at input
// floor(147 n / 160), formed in tap order in float, however the converter groups its frames.
TEST_F(MixStageTest, PolyphaseUpConversionIsTheTapSumOfEveryFrame) {
  CFxMixNode* mix = MakeNode(48000, 2, kFxRoleMatrix1);
  TestProducer* source = Connect(mix, 44100, 0, kFxConnectionFlag);
  const auto signal = Sine(16384.0, 1000.0, 44100);
  source->signal = signal;
  for (int period = 0; period < 40; ++period) mix->RunPeriod(kMatrixPeriod, 128);
  const FxRateTables& t = FxGetRateTables();
  const std::vector<float>& out = consumer->left;
  ASSERT_EQ(out.size(), size_t(40 * 128));
  for (ULONG n = 0; n < out.size(); ++n) {
    const ULONG phase = 147 * n % 160;
    const LONG position = LONG(147 * n / 160);
    float sum = 0.0f;
    for (int k = 0; k < kFxUpTaps; ++k) {
      if (position - k >= 0) sum += t.up[phase][k] * signal(ULONG(position - k));
    }
    if (n % 128 == 0) sum += 1e-12f;  // the node's guard against denormals, on each period's first frame
    ASSERT_EQ(out[n], sum) << "frame " << n;
  }
}

TEST_F(MixStageTest, SpeakerGateFollowsTheModeUnlessThePanSwitchIsOn) {
  struct Case {
    LONG panSwitch;
    ULONG before, code;
    ULONG gate;
  } cases[] = {
      {0, 1, 2, 1}, {0, 1, 7, 1}, {0, 1, 19, 1},         {0, 1, 20, 1}, {0, 2, 1, 0},
      {0, 2, 8, 1}, {0, 1, 0, 0}, {0, 1, 0x00B40006, 1}, {1, 1, 6, 0},
  };
  CFxMixNode* mix = MakeNode(44100, 2, kFxRole44k);
  for (const Case& c : cases) {
    Params().fixedSwitch = 0;
    mix->SetSpeakerMode(c.before);
    Params().fixedSwitch = c.panSwitch;
    mix->SetSpeakerMode(c.code);
    for (int rateClass = 0; rateClass < 3; ++rateClass)
      EXPECT_EQ(mix->Stage(rateClass, 0)->CrossFeedAllowed(), c.gate)
          << "pan " << c.panSwitch << ", " << c.before << " then " << c.code;
  }
}

// The cross-feed is a recursive loop: at DC the mid signal comes out x 1 / (1 - a/b), the side signal
// x 1 / (1 + a/b); after the sources stop it rings out for one period.
TEST_F(MixStageTest, CrossFeedAtDcAndItsRingOut) {
  struct Case {
    float rightScale;
    double gain;
  } cases[] = {{1.0f, 0.565}, {-1.0f, 4.346}};
  Params().fixedSwitch = 0;
  for (const Case& c : cases) {
    CFxMixNode* mix = MakeNode(44100, 2, kFxRole44k);
    mix->SetSpeakerMode(2);
    TestProducer* source = Connect(mix, 44100, 0, kFxConnectionFlag);
    source->signal = [](ULONG) { return 1000.0f; };
    source->rightScale = c.rightScale;
    // The 44.1 kHz voice mix does not hand its periods on; its reader pulls it.
    for (int period = 0; period < 100; ++period) {
      mix->RunPeriod(kVoiceMixPeriod, 128);
      consumer->Process();
    }
    ASSERT_FALSE(consumer->left.empty());
    EXPECT_NEAR(consumer->left.back() / 1000.0, c.gain, 0.001 * c.gain) << c.rightScale;
    EXPECT_NEAR(consumer->right.back() / 1000.0, c.rightScale * c.gain, 0.001 * c.gain) << c.rightScale;

    CFxMixStage* stage = mix->Stage(2, 0);
    source->StopLink();
    mix->RunPeriod(kVoiceMixPeriod, 128);
    EXPECT_EQ(stage->HasData(), 1u);
    mix->RunPeriod(kVoiceMixPeriod, 128);
    EXPECT_EQ(stage->HasData(), 0u);
  }
}

// A source stage that stopped and starts again brings no stale history or staged samples into the
// converter: silence after the restart stays exact silence.
// A stage whose buffer cannot be had fails the node's set-up with E_OUTOFMEMORY, at every allocation of the
// set-up, and the node goes without leaving a stage or a buffer behind (the fixture checks the pool).
TEST_F(MixStageTest, ASetUpThatCannotAllocateFailsWithOutOfMemoryAndLeavesNothing) {
  int failures = 0;
  for (unsigned nth = 1;; ++nth) {
    auto* mix = new CFxMixNode;
    sim::PoolFailNthAllocation(nth);
    const HRESULT hr = mix->Setup(engine, 48000, 8, kFxRoleMatrix1);
    sim::PoolResetInjection();
    delete mix;
    if (hr == S_OK) break;
    ASSERT_EQ(hr, E_OUTOFMEMORY) << "allocation " << nth;
    ++failures;
    ASSERT_LT(nth, 200u) << "the set-up never succeeds";
  }
  EXPECT_GE(failures, 4) << "four pairs, a stage each";
}

TEST_F(MixStageTest, RestartedStageStartsFromZeroedHistory) {
  CFxMixNode* mix = MakeNode(48000, 2, kFxRoleMatrix1);
  TestProducer* source = Connect(mix, 44100, 0, kFxConnectionFlag);
  source->signal = [](ULONG) { return 1000.0f; };
  for (int period = 0; period < 10; ++period) mix->RunPeriod(kMatrixPeriod, 128);
  source->StopLink();
  for (int period = 0; period < 3; ++period) mix->RunPeriod(kMatrixPeriod, 128);
  source->signal = [](ULONG) { return 0.0f; };
  source->StartLink();
  consumer->left.clear();
  for (int period = 0; period < 3; ++period) mix->RunPeriod(kMatrixPeriod, 128);
  ASSERT_EQ(consumer->left.size(), 3u * 128);
  // Only the voice mix's denormal guard (1e-12) may be there.
  for (size_t n = 0; n < consumer->left.size(); ++n) ASSERT_NEAR(consumer->left[n], 0.0f, 1e-9f) << n;
}

// The voices keep pointers to a stage's fade tables: every stage of the node holds the ramps from its first
// period on, also after a source stage carried data and stopped (which clears that stage's lines).
TEST_F(MixStageTest, FadeTablesHoldTheirRampsThroughAStop) {
  CFxMixNode* mix = MakeNode(48000, 8, kFxRoleMatrix1);
  TestProducer* source = Connect(mix, 44100, 0, kFxConnectionFlag);
  source->signal = [](ULONG) { return 1000.0f; };
  const auto checkRamps = [&](const char* when) {
    for (int rateClass = 0; rateClass < 6; ++rateClass) {
      for (int pair = 0; pair < 4; ++pair) {
        const CFxMixStage* stage = mix->Stage(rateClass, pair);
        if (!stage) continue;
        for (ULONG i = 0; i < CFxMixStage::kFadeFrames; ++i) {
          ASSERT_EQ(stage->GetFadeIn()[i], float(i) / 128.0f) << when << ", class " << rateClass
              << ", pair " << pair;
          ASSERT_EQ(stage->GetFadeOut()[i], float(128 - i) / 128.0f) << when << ", class " << rateClass;
        }
      }
    }
  };
  mix->RunPeriod(kMatrixPeriod, 128);
  checkRamps("first period");
  for (int period = 0; period < 10; ++period) mix->RunPeriod(kMatrixPeriod, 128);
  source->StopLink();
  for (int period = 0; period < 3; ++period) mix->RunPeriod(kMatrixPeriod, 128);
  checkRamps("after the stop");
}

// A processor that doubles its input, in place.
class DoublingProcessor final : public IFxMixProcessor {
 public:
  FX_ALLOCATED_CLASS
  LONG GetSetting(int index) override { return settings[index]; }
  void SetSetting(int index, LONG value) override {
    settings[index] = value;
    if (index == 0) pushed = value;
  }
  void Process(float* const* lines, ULONG channels, ULONG frames) override {
    lastFrames = frames;
    for (ULONG ch = 0; ch < channels; ++ch) {
      for (ULONG i = 0; i < frames; ++i) lines[ch][i] *= 2.0f;
    }
  }
  void Destroy() override { delete this; }
  LONG settings[2] = {};
  static LONG pushed;  // the last first setting pushed into any of them
  static ULONG lastFrames;  // the frame count of the last call
};
LONG DoublingProcessor::pushed = 0;
ULONG DoublingProcessor::lastFrames = 0;

IFxMixProcessor* MakeDoubling(ULONG, ULONG) { return new DoublingProcessor; }

// Switched on, a processor stays dry for four periods and cross-fades in the fifth; switched off, the
// front pair fades from where the processed signal was heading back to the dry signal.
TEST_F(MixStageTest, EnhancementSwitchOnHoldsDryThenFadesAndSwitchOffFadesBack) {
  SetFxMixProcessorMakers(&MakeDoubling, &MakeDoubling);
  struct Case {
    const char* name;
    LONG CFxParams::*enable;
    LONG level;  // pushed into the processor
  } cases[] = {{"voice clarity", &CFxParams::voiceClarityEnable, 6},
               {"brilliance", &CFxParams::brillianceEnable, 3}};
  Params().voiceClarityLevel = 6;
  Params().brillianceLevel = 3;
  for (const Case& c : cases) {
    CFxMixNode* mix = MakeNode(48000, 2, kFxRoleMatrix1);
    TestProducer* source = Connect(mix, 48000, 0, kFxConnectionFlag);
    source->signal = [](ULONG) { return 100.0f; };
    mix->RunPeriod(kMatrixPeriod, 128);
    Params().*c.enable = 1;
    consumer->left.clear();
    for (int period = 0; period < 6; ++period) mix->RunPeriod(kMatrixPeriod, 128);
    Params().*c.enable = 0;
    mix->RunPeriod(kMatrixPeriod, 128);
    const std::vector<float>& out = consumer->left;
    auto at = [&](int period, int i) { return out[size_t(period) * 128 + size_t(i)]; };
    for (int period = 0; period < 4; ++period) {
      for (int i : {1, 64, 127}) EXPECT_FLOAT_EQ(at(period, i), 100.0f) << c.name << " period " << period;
    }
    for (int i : {0, 32, 64, 127}) {
      EXPECT_NEAR(at(4, i), 100.0f + 100.0f * i / 128.0f, 1e-3) << c.name << " fading in at " << i;
      EXPECT_NEAR(at(6, i), 200.0f - 100.0f * i / 128.0f, 1e-3) << c.name << " fading out at " << i;
    }
    EXPECT_FLOAT_EQ(at(5, 64), 200.0f) << c.name;
    EXPECT_EQ(DoublingProcessor::pushed, c.level) << c.name;
  }
}

// At 96 and 192 kHz nodes the processors get the whole own-rate period, and a larger later period still
// fits the dry copy (ASan watches it).
TEST_F(MixStageTest, EnhancersTakeTheWholeOwnRatePeriodAtHighRates) {
  SetFxMixProcessorMakers(&MakeDoubling, &MakeDoubling);
  for (ULONG rate : {96000u, 192000u}) {
    for (LONG CFxParams::*enable : {&CFxParams::voiceClarityEnable, &CFxParams::brillianceEnable}) {
      CFxMixNode* mix = MakeNode(rate, 2, kFxRoleMatrix1);
      TestProducer* source = Connect(mix, 48000, 0, kFxConnectionFlag);
      source->signal = [](ULONG) { return 100.0f; };
      Params().*enable = 1;
      for (ULONG period : {128u, 128u, 256u, 128u, 256u, 256u, 256u, 256u}) {
        DoublingProcessor::lastFrames = 0;
        mix->RunPeriod(kMatrixPeriod, period);
        EXPECT_EQ(DoublingProcessor::lastFrames, period * rate / 48000) << rate << " Hz, period " << period;
      }
      // Past the dry periods the whole own-rate period is doubled, not only its first 128 frames.
      ASSERT_GE(consumer->left.size(), 256u);
      const float* last = consumer->left.data() + consumer->left.size() - 256;
      for (int i : {0, 127, 128, 255}) EXPECT_NEAR(last[i], 200.0f, 0.5f) << rate << " Hz at " << i;
      Params().*enable = 0;
    }
  }
}

}  // namespace
}  // namespace fxgraph
