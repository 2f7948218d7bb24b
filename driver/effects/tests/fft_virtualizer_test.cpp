/*
 * Checks the FFT virtualisers and their stages by comparing runs: small calls against whole
 * blocks, the convolver against a direct sum, the post stage against a model built from single
 * filter sections, and two engines on two threads against each one alone. Drive feeds eight
 * channels of repeatable noise through a virtualiser in place and collects the first two as
 * output. A virtualiser carries audio from call to call, so compared runs each get a fresh one.
 * Where a test writes the virtualisers' parameters directly, it does so before building them.
 */
#include "driver/effects/fx_fft_virtualizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "driver/effects/fx_engine_processors.h"
#include "driver/engine/fx_interfaces.h"
#include "driver/engine/fx_params.h"
#include "driver/engine/tests/engine_test_support.h"

namespace {

constexpr ULONG kBlock = kFxVirtualizerBlock;

// A pure hash of frame number and salt in wrapping 32-bit arithmetic, so a frame gets the same
// sample however the calls are cut. The remainder runs from 0 to 20000: 0 gives -4000, 10000 gives
// 0 and 20000 gives 4000.
float Noise(ULONG n, int salt) {
  uint32_t x = n * 2654435761u + uint32_t(salt + 1) * 40503u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return (float(x % 20001) / 10000.0f - 1.0f) * 4000.0f;
}

// Runs `frames` frames of eight noise channels in calls of `call` frames; the two outputs, interleaved.
std::vector<float> Drive(CFxVirtualizerBase& virtualizer, ULONG frames, ULONG call, int salt = 0) {
  std::vector<float> lines(8 * size_t(call));
  float* buffers[8];
  for (int c = 0; c < 8; ++c) buffers[c] = lines.data() + c * call;
  std::vector<float> out;
  for (ULONG start = 0; start < frames; start += call) {
    // Process gets the same buffers for input and output, so the lines must be filled again before
    // each call. Salt 1 uses noise sequences 8 to 15, apart from the 0 to 7 of salt 0.
    for (int c = 0; c < 8; ++c)
      for (ULONG n = 0; n < call; ++n) buffers[c][n] = Noise(start + n, c + 8 * salt);
    virtualizer.Process(buffers, buffers, call);
    for (ULONG n = 0; n < call; ++n) {
      out.push_back(buffers[0][n]);
      out.push_back(buffers[1][n]);
    }
  }
  return out;
}

class FftVirtualizer : public fxtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    FxRegisterRenderEffects();
  }

  template <class V>
  std::unique_ptr<V> Make() {
    std::unique_ptr<V> made(new V(engine));
    EXPECT_TRUE(made->Reset());
    return made;
  }
};

TEST_F(FftVirtualizer, SmallCallsReadTheBlockOutOverTheNextCalls) {
  for (bool headphone : {true, false}) {
    SCOPED_TRACE(headphone);
    // The return type is spelled out because the two branches return different pointer types.
    auto make = [&]() -> std::unique_ptr<CFxVirtualizerBase> {
      if (headphone) return Make<CFxHeadphoneVirtualizer>();
      return Make<CFxSpeakerVirtualizer>();
    };
    auto small = make();
    auto whole = make();
    const auto inCalls = Drive(*small, 2048, 128);
    const auto inBlocks = Drive(*whole, 2048, 512);
    // A 512-frame block is complete only with the fourth call of 128, so the first 3 x 128 = 384
    // frames, two floats each, are silence.
    for (size_t i = 0; i < 2 * 384; ++i) ASSERT_EQ(inCalls[i], 0.0f) << i;
    // Call 4 gives the start of block 1, which the 512-frame calls gave at once.
    for (size_t i = 0; i < 2 * (2048 - 384); ++i) ASSERT_EQ(inCalls[2 * 384 + i], inBlocks[i]) << i;
  }
}

TEST_F(FftVirtualizer, BinauralOverlapAddIsA1024TapConvolution) {
  auto table = std::make_unique<FxBinauralTable>();
  for (int i = 0; i < kFxBinauralInputs; ++i)
    for (int ear = 0; ear < 2; ++ear)
      for (int t = 0; t < kFxBinauralTaps; ++t)
        table->taps[i][ear][t] = Noise(ULONG(t), 10 + 2 * i + ear) / 4000.0f * std::exp(-t / 300.0f) * 0.1f;
  auto convolver = std::make_unique<CFxBinauralConvolver>();
  ASSERT_TRUE(convolver->Reset());
  convolver->LoadFilters(*table);
  constexpr ULONG kFrames = 4 * kBlock;
  std::vector<float> out[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
  std::vector<float> in[kFxBinauralInputs];
  for (int i = 0; i < kFxBinauralInputs; ++i)
    for (ULONG n = 0; n < kFrames; ++n) in[i].push_back(Noise(n, i) / 4000.0f);
  for (ULONG b = 0; b < kFrames; b += kBlock) {
    const float* inputs[kFxBinauralInputs];
    for (int i = 0; i < kFxBinauralInputs; ++i) inputs[i] = in[i].data() + b;
    convolver->Process(inputs, out[0].data() + b, out[1].data() + b);
  }
  // Output n is compared with the sum for the same n, so the convolver may add no delay of its
  // own. The step of 7 shares no factor with the block length and so lands on varying positions
  // within the blocks.
  for (int ear = 0; ear < 2; ++ear)
    for (ULONG n = 0; n < kFrames; n += 7) {
      double expected = 0;
      for (int i = 0; i < kFxBinauralInputs; ++i)
        for (ULONG t = 0; t < kFxBinauralTaps && t <= n; ++t) expected += double(table->taps[i][ear][t]) * in[i][n - t];
      ASSERT_NEAR(out[ear][n], expected, 1e-4) << ear << " " << n;
    }
}

TEST_F(FftVirtualizer, CentreAndPostSwitchesWithoutStrengthOrGainChangeNothing) {
  auto plain = Make<CFxHeadphoneVirtualizer>();
  const auto reference = Drive(*plain, 4096, 128);
  Params().headphoneVirtualizerWordA = 1;    // centre on, strength 0
  Params().headphoneVirtualizerWordB = 1;    // post on, gain 0
  auto switched = Make<CFxHeadphoneVirtualizer>();
  EXPECT_EQ(Drive(*switched, 4096, 128), reference);
  // Both switches stay on and only the strength changes, so the difference shows that the centre
  // switch was live in the run above.
  Params().headphoneVirtualizerFloatA = 1.0f;
  auto extracting = Make<CFxHeadphoneVirtualizer>();
  EXPECT_NE(Drive(*extracting, 4096, 128), reference);
}

TEST_F(FftVirtualizer, PostGainIsAppliedUnclamped) {
  Params().headphoneVirtualizerWordB = 1;
  std::vector<float> out[4];
  for (int gain = 1; gain <= 3; ++gain) {
    Params().headphoneVirtualizerFloatB = float(gain);
    auto v = Make<CFxHeadphoneVirtualizer>();
    out[gain] = Drive(*v, 4096, 512, 0);
  }
  // The post stage is linear in its gain below the limiter: each step of 1 adds the same.
  double step = 0, mismatch = 0, change = 0;
  for (size_t i = 0; i < out[1].size(); ++i) {
    // If the outputs at gains 1, 2 and 3 were 10, 12 and 14, both differences would be 2 and the
    // mismatch 0. A clamp at 2 would make d32 zero and the mismatch as large as the step.
    const double d21 = out[2][i] - out[1][i], d32 = out[3][i] - out[2][i];
    step += std::fabs(d21);
    mismatch += std::fabs(d32 - d21);
    change = std::max(change, std::fabs(d32));
  }
  EXPECT_LT(mismatch, 0.02 * step);
  EXPECT_GT(change, 1.0);
}

// A full-scale 16-bit sine at the 24-bit scale F: the post stage gives input + gain x (F y + 0.5 F b), DC
// blocked, far below the limiter's threshold, which then only delays it by 32 samples.
TEST_F(FftVirtualizer, PostStageWorksAtTheTwentyFourBitScale) {
  constexpr float F = 8388608.0f;
  constexpr ULONG kBlocks = 8, kFrames = kBlocks * kBlock, kDelay = 90, kLookAhead = 32;
  auto make = [](CFxIirSection& s, std::initializer_list<float> b, std::initializer_list<float> a) {
    ASSERT_TRUE(s.Create(b.begin(), LONG(b.size()), a.begin(), LONG(a.size())));
  };
  CFxIirSection harmonic, highPass, lowPass, dcBlocker;
  make(harmonic, {2.34867e-8f, 9.39469e-8f, 1.409204e-7f, 9.39469e-8f, 2.34867e-8f},
       {1, -3.9520996f, 5.8581104f, -3.8598862f, 0.9538757f});
  make(highPass, {0.9793252f, -1.9586504f, 0.9793252f}, {1, -1.9812280f, 0.9814330f});
  make(lowPass, {0.0021105f, 0.0042210f, 0.0021105f}, {1, -1.8747321f, 0.8832720f});
  make(dcBlocker, {0.9960807f, -1.9921581f, 0.9960807f}, {1, -1.9921427f, 0.9921768f});
  std::vector<float> input(kFrames), x(kFrames), u(kDelay + kFrames), b(kFrames), expected(kFrames);
  for (ULONG n = 0; n < kFrames; ++n) {
    input[n] = 32767.0f * std::sin(2.0f * 3.14159265f * 100.0f * float(n) / 48000.0f);
    x[n] = input[n] / F;
  }
  // The 90 zeros in front of u are the delay's empty start: u[kDelay + n] is the current sample
  // and u[n] the one 90 earlier.
  harmonic.Process(u.data() + kDelay, x.data(), LONG(kFrames));
  highPass.Process(b.data(), x.data(), LONG(kFrames));
  lowPass.ProcessInPlace(b.data(), LONG(kFrames));
  for (ULONG n = 0; n < kFrames; ++n) {
    const float un = u[kDelay + n], d = u[n];
    // Odd powers take the current sample and even powers the delayed one. The even powers are
    // never negative, so they add an offset, which the DC blocker below takes out.
    const float y = un * un * un * un * un + un * un * un + d * d * d * d + d * d;
    // The filters ran on x = input / F, so both terms are multiplied by F to return to the input's
    // scale. The gain is 1 here and does not appear.
    expected[n] = input[n] + (F * y + 0.5f * F * b[n]);
  }
  dcBlocker.ProcessInPlace(expected.data(), LONG(kFrames));

  CFxPostStage post;
  ASSERT_TRUE(post.Reset(kFxVirtualizerFullScale));
  double largest = 0;
  for (ULONG start = 0; start < kFrames; start += kBlock) {
    float left[kBlock], right[kBlock];
    std::copy_n(input.data() + start, kBlock, left);
    std::copy_n(input.data() + start, kBlock, right);
    post.Process(left, right, 1.0f);
    for (ULONG n = 0; n < kBlock; ++n) {
      // The first 32 outputs come before the delayed signal starts; output 32 belongs to
      // expected[0].
      if (start + n < kLookAhead) continue;
      ASSERT_NEAR(left[n], expected[start + n - kLookAhead], 0.05f) << start + n;
      ASSERT_EQ(right[n], left[n]) << start + n;
      largest = std::max(largest, std::fabs(double(expected[start + n - kLookAhead]) - input[start + n - kLookAhead]));
    }
  }
  EXPECT_GT(largest, 1.0);  // the stage adds something
}

TEST_F(FftVirtualizer, LimiterHoldsLoudPairsBelowItsThresholdAfter32Samples) {
  CFxVirtualizerLimiter limiter;
  limiter.Reset(kFxVirtualizerFullScale);
  float peak = 0;
  for (int b = 0; b < 8; ++b) {
    float left[kBlock], right[kBlock];
    // The sine reaches 1.83 times full scale, in one direction or the other, about every 314
    // samples and hence in each block of 512.
    for (ULONG n = 0; n < kBlock; ++n) left[n] = right[n] = 1.83f * kFxVirtualizerFullScale * std::sin(0.01f * float(b * kBlock + n));
    const float quiet = b == 0 ? left[10] : 0.0f;
    limiter.Process(left, right);
    if (b == 0) {
      EXPECT_EQ(left[10], quiet);  // the first block's first 32 samples stay as they were
    }
    // Peaks count only from the third block, after the limiter has had 1024 samples to settle.
    if (b >= 2) {
      for (float v : left) peak = std::max(peak, std::fabs(v));
    }
  }
  EXPECT_LE(peak, 0.85f * kFxVirtualizerFullScale * 1.001f);
  EXPECT_GT(peak, 0.8f * kFxVirtualizerFullScale);
}

TEST_F(FftVirtualizer, InterfacesSwitchThemOnAndRefuseAWidthOutOfRange) {
  auto* headphone = Query<IFxHeadphoneVirtualizer>(IID_IFxHeadphoneVirtualizer);
  auto* speaker = Query<IFxSpeakerVirtualizer>(IID_IFxSpeakerVirtualizer);
  ASSERT_EQ(headphone->Enable(1), S_OK);
  EXPECT_NE(Params().headphoneVirtualizer, nullptr);
  EXPECT_EQ(Params().headphoneVirtualizerEnable, 1);
  ASSERT_EQ(speaker->Enable(1), S_OK);
  EXPECT_NE(Params().speakerVirtualizer, nullptr);
  EXPECT_EQ(speaker->SetLevel(2.5f), S_OK);
  // A refused level must leave the stored one at 2.5.
  EXPECT_EQ(speaker->SetLevel(10.5f), E_INVALIDARG);
  EXPECT_EQ(Params().speakerVirtualizerLevel, 2.5f);
  // Switching off clears the flag but keeps the object.
  EXPECT_EQ(speaker->Enable(0), S_OK);
  EXPECT_EQ(Params().speakerVirtualizerEnable, 0);
  EXPECT_NE(Params().speakerVirtualizer, nullptr);
}

// State shared between engines would show as a difference from the runs alone. Different
// parameters and different noise (salts 1 and 2) keep one engine's audio from passing for the
// other's.
TEST_F(FftVirtualizer, TwoEnginesAtOnceGiveWhatEachGivesAlone) {
  IFxEngine* otherInterface = nullptr;
  ASSERT_EQ(CreateFxEngine(&otherInterface, &host, nullptr), S_OK);
  auto* other = static_cast<CFxEngine*>(otherInterface);
  other->params->speakerVirtualizerLevel = 0.5f;
  Params().headphoneVirtualizerWordB = 1;
  Params().headphoneVirtualizerFloatB = 0.5f;
  std::vector<float> alone[2], together[2];
  {
    CFxHeadphoneVirtualizer a(engine);
    CFxSpeakerVirtualizer b(other);
    ASSERT_TRUE(a.Reset() && b.Reset());
    alone[0] = Drive(a, 16384, 128, 1);
    alone[1] = Drive(b, 16384, 128, 2);
  }
  {
    CFxHeadphoneVirtualizer a(engine);
    CFxHeadphoneVirtualizer* aa = &a;
    CFxSpeakerVirtualizer b(other);
    ASSERT_TRUE(a.Reset() && b.Reset());
    std::thread first([&] { together[0] = Drive(*aa, 16384, 128, 1); });
    together[1] = Drive(b, 16384, 128, 2);
    // The thread uses a, which lives in this scope, so it must be joined before the scope ends and
    // before together[0] is read.
    first.join();
  }
  EXPECT_EQ(together[0], alone[0]);
  EXPECT_EQ(together[1], alone[1]);
  // Released only after the scopes above have destroyed the virtualisers built on this engine.
  otherInterface->Release();
}

}  // namespace
