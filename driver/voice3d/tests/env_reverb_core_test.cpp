// The effect modules' echo reverb: mono down-mix, the dry/wet forms and its set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/engine/tests/engine_test_support.h"
#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_env_reverb_core.h"
#include "driver/voice3d/fx_environment_presets.h"
#include "driver/voice3d/fx_listener_params.h"
#include "platform/kernel/pool.h"

namespace {

// No seed function is supplied, and the true flag turns the random tap jitter off.
constexpr FxReverbRandomSeam kNoJitter = {nullptr, true};

class EnvReverbCoreTest : public fxtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetFxReverbRandomSeam(&kNoJitter);  // two inits give the same reverb
  }
  void TearDown() override {
    SetFxReverbRandomSeam(nullptr);
    // The core goes while the engine it was initialised with is still up, so it must come before
    // the base tear-down.
    core.Free();
    EngineTest::TearDown();
  }
  // Blocks of one value on both sides, the first sample of the second block set to `impulse` when given
  // (the first block fades the send in).
  std::vector<SHORT> Run(SHORT value, ULONG mix, int blocks, SHORT impulse = 0) {
    // Only the left side is returned. The impulse replaces sample 0 of block 1, so it sits at
    // index 128 of the result.
    std::vector<SHORT> out;
    for (int b = 0; b < blocks; ++b) {
      std::vector<SHORT> left(128, value), right(128, value);
      if (b == 1 && impulse) left[0] = right[0] = impulse;
      core.Process16(left.data(), right.data(), mix);
      out.insert(out.end(), left.begin(), left.end());
    }
    return out;
  }
  CFxEnvReverbCore core;
};

// Adding two equal extremes leaves the 16-bit range (-32768 twice is -65536), so the down-mix must
// halve without clipping or wrapping. Every 16-bit value is exact in a float, which allows the
// exact comparison.
TEST_F(EnvReverbCoreTest, EqualFullScaleSidesGiveTheSameMonoSample) {
  for (ULONG floatMode : {0u, 1u}) {
    engine->floatMode = floatMode;
    core.Free();
    ASSERT_EQ(core.Init(engine), S_OK);
    for (SHORT value : {SHORT(32767), SHORT(-32768)}) {
      std::vector<SHORT> left(128, value), right(128, value);
      core.Process16(left.data(), right.data(), 1);
      EXPECT_EQ(core.MonoPlane()[0], float(value)) << "float mode " << floatMode;
      std::vector<float> fl(128, float(value)), fr(128, float(value));
      core.ProcessFloat(fl.data(), fr.data(), 1);
      EXPECT_EQ(core.MonoPlane()[127], float(value)) << "float form, float mode " << floatMode;
    }
  }
}

TEST_F(EnvReverbCoreTest, TheMixFlagKeepsSevenEighthsOfTheDrySignal) {
  ASSERT_EQ(core.Init(engine), S_OK);
  ASSERT_EQ(core.SetLevel(0), S_OK);  // nothing reaches the reverb
  // 32000 gives 28000 and -32768 gives -28672, both exact. 9 gives 63 >> 3 = 7, which shows that
  // the fraction is dropped and not rounded.
  for (SHORT value : {SHORT(32000), SHORT(-32768), SHORT(9)}) {
    const std::vector<SHORT> out = Run(value, 1, 20);
    for (SHORT sample : out) ASSERT_EQ(sample, SHORT((LONG(value) * 7) >> 3)) << value;
  }
  for (SHORT sample : Run(20000, 0, 20)) ASSERT_EQ(sample, 0) << "without the flag: no dry signal";
}

TEST_F(EnvReverbCoreTest, WithoutTheMixFlagOnlyTheReverberationRemains) {
  ASSERT_EQ(core.Init(engine), S_OK);
  const std::vector<SHORT> wet = Run(0, 0, 40, 30000);
  EXPECT_LT(std::abs(wet[128]), 50) << "the impulse itself is gone";
  double early = 0.0;
  double tail = 0.0;
  // The click's own block (128 to 255) is summed apart from everything after it. The samples are
  // integers, so a sum of squares below 1.0 means that the whole block is zero.
  for (size_t i = 128; i < wet.size(); ++i) (i < 256 ? early : tail) += double(wet[i]) * wet[i];
  EXPECT_LT(early, 1.0);
  EXPECT_GT(tail, 1e4) << "the reverberation follows";

  core.Free();
  // A new start without jitter repeats the first reverb, so the two runs can be compared sample by
  // sample.
  ASSERT_EQ(core.Init(engine), S_OK);
  const std::vector<SHORT> mixed = Run(0, 1, 40, 30000);
  EXPECT_EQ(mixed[128], SHORT((30000 * 7) >> 3));
  EXPECT_NEAR(mixed[1000], (wet[1000] * 7) / 8, 1.5) << "the same reverberation, scaled";
}

TEST_F(EnvReverbCoreTest, ListenerWritesCommitAndApplyAsAnEnvironment) {
  ASSERT_EQ(core.Init(engine), S_OK);
  const ULONG environment = 5;
  core.WriteListener(kFxEax2ListenerEnvironment, &environment);
  core.CommitListener();
  core.ApplyListener();
  EXPECT_EQ(core.Listener()->Eax2().environment, environment);
  EXPECT_EQ(core.Listener()->Applied().decayTime, FxEax2EnvironmentRow(environment).decayTime);
  const LONG room = -2500;
  // Property 2 is the room level, as the read-back below shows. Applying before the commit must
  // leave the old value in force.
  core.WriteListener(2, &room);
  core.ApplyListener();
  EXPECT_NE(core.Listener()->Applied().room, room) << "a write waits for its commit";
  core.CommitListener();
  core.ApplyListener();
  EXPECT_EQ(core.Listener()->Applied().room, room);
}

TEST_F(EnvReverbCoreTest, AnyMissingPartFailsInitialisationAndLeavesNothing) {
  EXPECT_EQ(core.SetLevel(100), E_FAIL) << "no voice block yet";
  HRESULT hr = E_OUTOFMEMORY;
  unsigned n = 1;
  // Attempt n fails the n-th allocation of Init, so each allocation gets its turn. Once n passes
  // the last one nothing fails, Init answers S_OK and the loop ends; 200 is only a stop for a core
  // that never succeeds.
  for (; hr != S_OK && n < 200; ++n) {
    core.Free();
    sim::PoolFailNthAllocation(n);
    hr = core.Init(engine);
    sim::PoolResetInjection();
    if (hr != S_OK) {
      EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
    }
  }
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(core.Level(), 32767) << "the parameter block's environment level";
}

}  // namespace
