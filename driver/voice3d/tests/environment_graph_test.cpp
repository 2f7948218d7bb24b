// The graph's environment step run on the real listener block and reverb.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "driver/engine/tests/graph_test_support.h"
#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_environment_makers.h"
#include "driver/voice3d/fx_listener_params.h"
#include "platform/kernel/crt.h"
#include "platform/kernel/ktime.h"

namespace fxgraph {
namespace {

ULONG FixedSeed() { return 7; }
const FxReverbRandomSeam kNoJitter = {&FixedSeed, true};

class EnvironmentGraphTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    FxRegisterEnvironment();
    SetFxReverbRandomSeam(&kNoJitter);
  }
  void TearDown() override {
    SetFxReverbRandomSeam(nullptr);
    GraphTest::TearDown();
  }
  CFxListenerParamsEax2* Listener() { return dynamic_cast<CFxListenerParamsEax2*>(Graph().Listener()); }

  // A click into the environment mix, and the front left of the reverb node, pulled `pull` frames a time.
  std::vector<float> FrontOfClick(ULONG pull, ULONG frames) {
    CFxMixNode* sends = Graph().EnvironmentMix();
    TestProducer* send = Connect(sends, 44100, 0, kFxConnectionFlag);
    send->signal = [](ULONG n) { return n == 0 ? 1.0f : 0.0f; };
    std::vector<float> front;
    for (ULONG done = 0; done < frames; done += pull) {
      sends->RunPeriod(kFxMixClear | kFxMixClosing, pull);
      std::vector<float> l(pull), r(pull), bl(pull), br(pull);
      ULONG frontFlag = 0, backFlag = 0;
      Graph().EnvironmentNode()->PullQuad(l.data(), r.data(), &frontFlag, bl.data(), br.data(), &backFlag,
                                          pull, 0);
      front.insert(front.end(), l.begin(), l.end());
    }
    DropProducers();
    return front;
  }
};

// The environment reverb seeds the kernel generator with the system time, so the dither noise a listener
// hears on silence differs from boot to boot and repeats for the same time.
TEST_F(EnvironmentGraphTest, ReverbSeedsTheDitherNoiseWithTheSystemTime) {
  const FxReverbRandomSeam systemTime = {nullptr, true};
  SetFxReverbRandomSeam(&systemTime);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const LONGLONG bootTime = now.QuadPart - LONGLONG(KeQueryInterruptTime());
  Params().ditherEnable = 1;
  auto boot = [&](LONGLONG time) {
    kcrt::srand(1);  // as every boot finds it
    sim::SetSystemTimeBase(time);
    EXPECT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
    EXPECT_EQ(Graph().SetEnvironmentModel(kFxModelEax2), S_OK);
    std::vector<BYTE> heard;
    for (int period = 0; period < 4; ++period) {
      host.sink->queued = 0;
      host.sink->roomBlocks = 1;
      engineInterface->RunPeriod();
      heard.insert(heard.end(), host.sink->staging.begin(), host.sink->staging.begin() + 128 * 4);
    }
    EXPECT_EQ(engineInterface->Stop(), S_OK);
    return heard;
  };
  const std::vector<BYTE> first = boot(0x01D9'0000'1234'5678LL);
  EXPECT_NE(std::count(first.begin(), first.end(), BYTE(0)), std::ptrdiff_t(first.size())) << "no dither heard";
  EXPECT_NE(first, boot(0x01D9'0000'8765'4321LL));
  EXPECT_EQ(first, boot(0x01D9'0000'1234'5678LL));
  sim::SetSystemTimeBase(bootTime);
}

TEST_F(EnvironmentGraphTest, EnvironmentModelBuildsTheEnvironmentChain) {
  EXPECT_EQ(Graph().SetEnvironmentModel(kFxModelI3dl2), E_NOTIMPL) << "no graph yet";
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  EXPECT_EQ(Graph().SetEnvironmentModel(3), E_NOTIMPL);
  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelI3dl2), S_OK);
  const CFxGraph& g = Graph();
  ASSERT_NE(g.EnvironmentMix(), nullptr);
  EXPECT_EQ(g.EnvironmentMix()->Rate(), 44100u);
  EXPECT_EQ(g.EnvironmentMix()->Role(), kFxRoleEnvironment);
  ASSERT_NE(g.EnvironmentNode(), nullptr);
  EXPECT_EQ(g.EnvironmentNode()->BlockFrames(), 128u);
  ASSERT_NE(Listener(), nullptr);
  // Seeded with the environment switched off, and applied.
  EXPECT_EQ(Listener()->Applied().room, -10000);
  EXPECT_EQ(Listener()->Changed(), 0u);
  EXPECT_EQ(g.ChangeCounter(), 0);

  ASSERT_EQ(Graph().SetEnvironmentModel(kFxModelEax2), S_OK);
  EXPECT_EQ(g.Listener()->Model(), kFxModelEax2);
  EXPECT_EQ(g.ChangeCounter(), 0);

  FxI3dl2ListenerRecord hall = kFxEnvironmentWithoutReverb;
  hall.room = -1000;
  void* reverb = nullptr;
  ASSERT_EQ(engineInterface->QueryInterface(IID_IFxGlobalReverb, &reverb), S_OK);
  EXPECT_EQ(static_cast<IFxGlobalReverb*>(reverb)->SetEnvironment(&hall, 3), S_OK);
  static_cast<IFxGlobalReverb*>(reverb)->Release();
  EXPECT_EQ(Listener()->Hold(), 1u);
  Listener()->Apply();
  EXPECT_EQ(Listener()->Applied().room, -1000);
  EXPECT_EQ(Listener()->CurrentI3dl2Listener().room, -1000);
  EXPECT_EQ(engineInterface->Stop(), S_OK);
  EXPECT_EQ(g.Listener(), nullptr);
}

// A click into the environment mix under the EAX 2.0 generic environment comes out of the reverb node
// half a block late with the early reflections of the left taps at their delays.
TEST_F(EnvironmentGraphTest, ClickThroughTheEnvironmentNode) {
  for (ULONG pull : {128u, 64u}) {
    ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
    ASSERT_EQ(Graph().UseEax2Environment(), S_OK);
    Listener()->Apply();
    EXPECT_EQ(Listener()->Applied().reflections, -2602);
    const std::vector<float> front = FrontOfClick(pull, 1024);
    // Taps 0 and 1: 4 x (37, 70) samples plus the reflections delay, on multiples of 16.
    const ULONG d = ULONG(44100 * 0.007f);
    const ULONG length = 44032;
    const ULONG taps[2] = {length - ((length - (148 + d)) & ~15u), length - ((length - (280 + d)) & ~15u)};
    const double g = std::pow(10.0, (-2602 - 1000) / 2000.0);
    std::vector<ULONG> found;
    for (ULONG s = 0; s < 64 + 940; ++s) {
      if (std::fabs(front[s]) > 1e-6f) found.push_back(s);
    }
    EXPECT_EQ(found, (std::vector<ULONG>{64 + taps[0], 64 + taps[1]})) << "pull " << pull;
    EXPECT_NEAR(front[64 + taps[0]], -g, 1e-6);
    EXPECT_NEAR(front[64 + taps[1]], -g * 0.880, 1e-4);
    ASSERT_EQ(engineInterface->Stop(), S_OK);
  }
}

// The driver's global reverb settles into the applied environment and sounds; switched off it is silent.
TEST_F(EnvironmentGraphTest, GlobalReverbOnAndOff) {
  ASSERT_EQ(engineInterface->Start(48000, 2, 0), S_OK);
  void* answer = nullptr;
  ASSERT_EQ(engineInterface->QueryInterface(IID_IFxGlobalReverb, &answer), S_OK);
  auto* global = static_cast<IFxGlobalReverb*>(answer);
  FxI3dl2ListenerRecord room = kFxEnvironmentWithoutReverb;
  room.room = -500;
  room.reflections = -800;
  room.reverb = -300;
  room.decayTime = 2.3f;
  room.density = 100.0f;
  ASSERT_EQ(global->SetEnvironment(&room, 2), S_OK);
  ASSERT_NE(Listener(), nullptr);
  EXPECT_EQ(Listener()->Model(), kFxModelGlobal);
  Listener()->Apply();
  EXPECT_EQ(Listener()->Applied().reflections, -800);
  EXPECT_FLOAT_EQ(Listener()->Applied().size, 1.0f * 1.3f * 5.0f);
  double energy = 0.0;
  for (float s : FrontOfClick(128, 44100)) energy += double(s) * s;
  EXPECT_GT(energy, 1e-3);

  ASSERT_EQ(global->SetEnvironment(nullptr, 0), S_OK);
  Listener()->Apply();
  EXPECT_EQ(Listener()->Applied().room, -10000);
  FrontOfClick(128, 3 * 44100);  // the tail of the first click dies away over the new decay time
  float peak = 0.0f;
  for (float s : FrontOfClick(128, 44100)) peak = std::max(peak, std::fabs(s));
  EXPECT_LT(peak, 1e-6f);
  global->Release();
  EXPECT_EQ(engineInterface->Stop(), S_OK);
}

}  // namespace
}  // namespace fxgraph
