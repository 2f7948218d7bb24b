// The surround effect chain: its stages in order, the chain switched off, and how the group, the filter set
// and the room table follow the settings.
#include <gtest/gtest.h>

#include "driver/effects/fx_surround_chain.h"
#include "driver/effects/tests/effects_test_support.h"
#include "driver/effects/tests/surround_test_support.h"
#include "driver/engine/fx_params.h"

namespace {

using namespace fxsurround;

class SurroundChainTest : public fxtest::PoolCheckedTest {
 protected:
  template <class Effect>
  static Channels Run(Effect& effect, const Channels& x, size_t call = 512) {
    return fxsurround::Run([&](float* const* in, float* const* out, ULONG n) { effect.Process(in, out, n); }, x, 2,
                           call);
  }
  static void Formatted(CFxEffect& effect, WORD channels) {
    const WAVEFORMATEXTENSIBLE format = Format(channels);
    ASSERT_EQ(effect.SetFormat(&format), 0);
  }
  static void ExpectEqual(const Channels& a, const Channels& b, double tolerance) {
    for (int c = 0; c < 2; ++c) {
      for (size_t n = 0; n < a[c].size(); ++n) ASSERT_NEAR(a[c][n], b[c][n], tolerance) << c << " " << n;
    }
  }
};

TEST_F(SurroundChainTest, StartsWithItsDefaultsAndPresetStage) {
  CFxSurroundChain chain;
  EXPECT_EQ(chain.ErrorState(), 0);
  EXPECT_EQ(chain.GetMode(), 1);
  EXPECT_EQ(chain.GetType(), 1);
  EXPECT_EQ(chain.GetSurroundParam(), 3);
  EXPECT_EQ(chain.GetFirPreset(), 3);
  EXPECT_EQ(chain.GetEnabled(), 1);
  EXPECT_EQ(chain.ChainOn(), 1);
  EXPECT_EQ(chain.Surround()->SurroundSet(), 3);
  EXPECT_EQ(chain.Surround()->Group(), 1);
  EXPECT_EQ(chain.RoomFilter()->Preset(), 3);
  ASSERT_NE(chain.Preset(), nullptr);
  EXPECT_EQ(chain.Preset()->Column(), 2);
  EXPECT_FLOAT_EQ(chain.Preset()->Processor()->OutputGain(), 0.2f);
  // The enable setters assign the change flags.
  chain.SetEnabledA(1);
  EXPECT_EQ(chain.ChangeFlags(), 2u);
  EXPECT_EQ(chain.UpdateParams(), 1);
  EXPECT_EQ(chain.UpdateParams(), 0);
}

// On: the virtual surround, then the room stage on the pair; room stage off: the virtual surround alone.
TEST_F(SurroundChainTest, RunsTheVirtualSurroundThenTheRoomStage) {
  const Channels x = Noise(6, 3072, 21);
  CFxSurroundChain chain;
  Formatted(chain, 6);
  EXPECT_EQ(chain.GetOutputFormat()->Format.nChannels, 2);
  EXPECT_EQ(chain.Surround()->Group(), 1) << "after SetFormat the group is the type";
  const Channels wet = Run(chain, x, 1536);

  CFxVirtualSurround surround;
  Formatted(surround, 6);
  surround.SelectGroup(1);
  surround.SelectSurroundSet(3);
  const Channels stage1 = Run(surround, x, 1536);
  ExpectEqual(stage1, SurroundReference(kFxSurroundBank[1], 3, x), 1e-4 * Peak(stage1[0]));
  CFxRoomFilter room;
  Formatted(room, 2);
  room.SetPreset(3);
  const Channels stage2 = Run(room, stage1, 1536);
  ExpectEqual(wet, stage2, 1e-6);

  CFxSurroundChain dryRoom;
  Formatted(dryRoom, 6);
  dryRoom.SetEnabledA(0);
  ExpectEqual(Run(dryRoom, x, 1536), stage1, 1e-6);
}

TEST_F(SurroundChainTest, OffGivesTheDownmixOrACopy) {
  for (WORD channels : {6, 2}) {
    SCOPED_TRACE(channels);
    const Channels x = Noise(channels, 512, 4);
    CFxSurroundChain chain;
    Formatted(chain, channels);
    chain.SetEnabledB(0);
    const Channels y = Run(chain, x);
    Channels expected = Silence(2, 512);
    if (channels == 6) {
      Channels in = x;
      float* inPtr[6] = {in[0].data(), in[1].data(), in[2].data(), in[3].data(), in[4].data(), in[5].data()};
      float* outPtr[2] = {expected[0].data(), expected[1].data()};
      chain.DownmixSixToStereo(inPtr, outPtr, 512);
    } else {
      expected = x;
    }
    ExpectEqual(y, expected, 0.0);
  }
}

TEST_F(SurroundChainTest, SettingsSelectGroupSetAndTable) {
  CFxSurroundChain chain;
  Formatted(chain, 6);
  for (LONG param : {2, 7, -3}) {
    chain.SetSurroundParam(param);
    EXPECT_EQ(chain.GetSurroundParam(), param);
  }
  // 2 and 7 both run filter set 2.
  const Channels x = Noise(6, 1024, 8);
  chain.SetSurroundParam(2);
  const Channels set2 = Run(chain, x);
  CFxSurroundChain other;
  Formatted(other, 6);
  other.SetSurroundParam(7);
  ExpectEqual(Run(other, x), set2, 0.0);

  // A type outside 0..2 is stored but keeps the group, and mode changes do not move it either.
  chain.SetType(0);
  EXPECT_EQ(chain.Surround()->Group(), 0);
  chain.SetType(5);
  EXPECT_EQ(chain.GetType(), 5);
  EXPECT_EQ(chain.Surround()->Group(), 0);
  chain.SetMode(2);
  EXPECT_EQ(chain.GetMode(), 2);
  EXPECT_EQ(chain.Surround()->Group(), 0);

  // The mode selected last, then a format: the group is the type.
  chain.SetType(1);
  chain.SetMode(2);
  EXPECT_EQ(chain.Surround()->Group(), 2);
  Formatted(chain, 6);
  EXPECT_EQ(chain.Surround()->Group(), 1);

  // The room table follows the FIR preset while the mode is 0..2.
  chain.SetFirPreset(0);
  EXPECT_EQ(chain.RoomFilter()->Preset(), 0);
}

TEST_F(SurroundChainTest, GroupOutsideTheBankKeepsTheCurrentOne) {
  CFxVirtualSurround surround;
  surround.SelectGroup(2);
  surround.SelectGroup(3);
  surround.SelectGroup(-1);
  EXPECT_EQ(surround.Group(), 2);
}

TEST_F(SurroundChainTest, UpdateAllCountsTheStagesThatChanged) {
  CFxSurroundChain chain;
  Formatted(chain, 6);
  // The chain's flags are clear; the three stages and their engines (convolver, block convolver,
  // processor) each have a pending change.
  EXPECT_EQ(chain.UpdateAll(), 6);
  EXPECT_EQ(chain.UpdateAll(), 0);
  chain.SetEnabledA(0);
  chain.SetSurroundParam(1);
  chain.SetFirPreset(1);
  EXPECT_EQ(chain.UpdateAll(), 3) << "the chain, the surround and its convolver; the room stage is off";
}

// A refused format stops the chain until a later format is taken.
TEST_F(SurroundChainTest, RefusedFormatStopsTheChain) {
  CFxSurroundChain chain;
  const WAVEFORMATEXTENSIBLE four = Format(4);
  EXPECT_EQ(chain.SetFormat(&four), -1);
  Channels x = Noise(6, 512, 2);
  const Channels before = x;
  float* p[6] = {x[0].data(), x[1].data(), x[2].data(), x[3].data(), x[4].data(), x[5].data()};
  EXPECT_EQ(chain.Process(p, p, 512), 0u);
  EXPECT_EQ(x, before);
  Formatted(chain, 6);
  EXPECT_EQ(chain.Process(p, p, 512), 512u);
}

TEST_F(SurroundChainTest, FailedAllocationsLeaveAChainThatAnswersZero) {
  // Made, formatted and run for one buffered call; true when every stage came through whole.
  auto scenario = [] {
    CFxSurroundChainHandle* handle = CFxSurroundChain::CreateHandle();
    if (!handle) return false;
    const WAVEFORMATEXTENSIBLE format = Format(6);
    const LONG formatted = handle->SetFormat(&format);
    Channels x = Noise(6, 512, 3);
    float* p[6] = {x[0].data(), x[1].data(), x[2].data(), x[3].data(), x[4].data(), x[5].data()};
    const ULONG done = handle->ProcessInPlace(p, 128);
    CFxSurroundChain* chain = handle->Chain();
    const bool whole = chain && formatted == 0 && chain->ErrorState() == 0 &&
                       chain->Surround()->Convolver().ErrorState() == 0 &&
                       chain->RoomFilter()->Convolver().ErrorState() == 0 && chain->Preset()->ErrorState() == 0 &&
                       chain->Preset()->Processor()->ErrorState() == 0;
    if (!chain || formatted != 0 || chain->ErrorState()) {
      EXPECT_EQ(done, 0u);
    }
    delete handle;
    return whole;
  };
  ExpectEveryFailedAllocationNoticed(scenario);
}

// A filter change requested before the chain has a format loads once the format is there.
TEST_F(SurroundChainTest, UpdateBeforeTheFormatKeepsTheLoadPending) {
  CFxSurroundChain chain;
  chain.UpdateAll();
  Formatted(chain, 6);
  const Channels y = Run(chain, Noise(6, 1024, 5));
  EXPECT_GT(Peak(y[0]), 0.01);
}

// The render pass's sync: a setter only for a value that differs; selector 1 switches the room stage off
// and follows the type.
TEST_F(SurroundChainTest, SyncPassesOnlyChangedSettings) {
  CFxSurroundChainHandle handle;
  const WAVEFORMATEXTENSIBLE format = Format(6);
  ASSERT_EQ(handle.SetFormat(&format), 0);
  CFxParams params(nullptr);
  params.surroundSelector = 0;
  params.surroundMode = 0;
  params.firPreset = 1;
  params.surroundParam = 0;
  handle.SetEnabledA(0);
  FxSyncSurroundChain(&handle, params);
  CFxSurroundChain* chain = handle.Chain();
  EXPECT_EQ(chain->GetEnabled(), 1);
  EXPECT_EQ(chain->GetMode(), 0);
  EXPECT_EQ(chain->GetFirPreset(), 1);
  EXPECT_EQ(chain->GetSurroundParam(), 0);
  EXPECT_EQ(chain->Surround()->Group(), 0);
  chain->UpdateAll();
  FxSyncSurroundChain(&handle, params);
  EXPECT_EQ(chain->UpdateAll(), 0) << "nothing changed";
  params.surroundSelector = 1;
  params.surroundType = 2;
  FxSyncSurroundChain(&handle, params);
  EXPECT_EQ(chain->GetEnabled(), 0);
  EXPECT_EQ(chain->GetType(), 2);
  EXPECT_EQ(chain->Surround()->Group(), 2);
  // A handle without a chain, or around another effect, is left alone.
  CFxOwningEffectHandle plain(new CFxEffect);
  FxSyncSurroundChain(&plain, params);
  FxSyncSurroundChain(nullptr, params);
}

}  // namespace
