// Frame counts at and past what each mix node and stage is sized for: 0, 1, its size, its size + 1 and
// 65536. Past the size a call is refused or done in pieces; nothing reads or writes past a buffer (the
// address-sanitizer tree runs this too).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "driver/engine/fx_bass_manager.h"
#include "driver/engine/fx_pitch_shifter.h"
#include "driver/engine/fx_smart_volume.h"
#include "driver/engine/fx_virtual_speaker_panner.h"
#include "driver/engine/tests/graph_test_support.h"

namespace fxgraph {
namespace {

constexpr ULONG kHuge = 65536;

std::vector<ULONG> CountsAround(ULONG size) { return {0, 1, size, size + 1, kHuge}; }

// Lines long enough for any count, filled with a tone, so that a stage doing the work in pieces has
// real input everywhere.
struct Lines {
  explicit Lines(ULONG channels) : data(channels, std::vector<float>(kHuge + 1)) {
    for (auto& line : data)
      for (size_t i = 0; i < line.size(); ++i) line[i] = 0.25f * std::sin(0.05f * float(i));
    for (auto& line : data) pointers.push_back(line.data());
  }
  bool Finite() const {
    for (const auto& line : data)
      for (float v : line)
        if (!std::isfinite(v)) return false;
    return true;
  }
  std::vector<std::vector<float>> data;
  std::vector<float*> pointers;
};

class FrameBoundsTest : public GraphTest {};

TEST_F(FrameBoundsTest, MixNodesAndTheirStagesRefuseMoreThanTheyHold) {
  struct Node {
    ULONG rate, channels, role;
  } nodes[] = {{44100, 2, kFxRole44k},        {48000, 2, kFxRoleMatrix1}, {48000, 6, kFxRoleMatrix2},
               {48000, 8, kFxRoleMultichannel}, {96000, 2, kFxRoleHighRate}, {192000, 8, kFxRoleMain},
               {44100, 2, kFxRoleEnvironment}};
  for (const Node& n : nodes) {
    auto* mix = new CFxMixNode;
    ASSERT_EQ(mix->Setup(engine, n.rate, n.channels, n.role), S_OK);
    auto* consumer = new CollectingConsumer(mix);
    mix->Connect(consumer);
    Connect(mix, n.rate, 0, 0);
    const ULONG size = mix->MaxPeriodFrames();
    EXPECT_GE(size, 128u) << "an engine period fits";
    for (ULONG frames : CountsAround(size)) {
      SCOPED_TRACE(testing::Message() << n.rate << " Hz role " << n.role << ", " << frames << " frames");
      const size_t before = consumer->left.size();
      mix->RunPeriod(kFxMixClear | kFxMixAll | kFxMixClosing, frames);
      if (frames > size) {
        EXPECT_EQ(consumer->left.size(), before) << "refused";
      }
    }
    for (int rateClass = 0; rateClass < 6; ++rateClass) {
      for (int pair = 0; pair < 4; ++pair) {
        CFxMixStage* stage = mix->Stage(rateClass, pair);
        if (!stage || pair != 0) continue;
        for (ULONG frames : CountsAround(stage->Capacity())) {
          SCOPED_TRACE(testing::Message() << "stage of class " << rateClass << ", " << frames << " frames");
          stage->Mix(kFxMixClear | kFxMixAll, frames);
          EXPECT_EQ(stage->Frames(), frames > stage->Capacity() ? 0u : frames);
          std::vector<float> left(kHuge), right(kHuge);
          stage->CopyPairAt(TRUE, left.data(), right.data(), frames);
        }
      }
    }
    DropProducers();
    static_cast<CFxUnknown*>(mix)->Release();
  }
}

TEST_F(FrameBoundsTest, RenderChainStagesRefuseOrWorkInPieces) {
  CFxParams& params = Params();
  // Refusing stages answer 0 above their block and touch nothing.
  {
    std::unique_ptr<CFxVirtualSpeakerPanner> panner(CFxVirtualSpeakerPanner::Create(8, 7));
    ASSERT_TRUE(panner && panner->Init());
    CFxBassManager bass(&params, 5, 1, 100.0, 48000, 0, 0);
    ASSERT_EQ(bass.Init(), 1);
    for (ULONG frames : CountsAround(CFxVirtualSpeakerPanner::kMaxFrames)) {
      SCOPED_TRACE(frames);
      Lines lines(8);
      const Lines untouched = lines;
      const bool fits = frames <= CFxVirtualSpeakerPanner::kMaxFrames;
      EXPECT_EQ(panner->Process(lines.pointers.data(), frames), fits ? 1 : 0);
      EXPECT_EQ(bass.Process(lines.pointers.data(), frames), fits ? 1 : 0);
      if (!fits) {
        EXPECT_EQ(lines.data, untouched.data);
      }
      EXPECT_TRUE(lines.Finite());
    }
  }
  // Stages that cut a long call into their own blocks.
  {
    constexpr ULONG kBlock = 128;
    CFxPitchShifter shifter(&params);
    ASSERT_EQ(shifter.Init(2, kBlock, 1), 1);
    shifter.SetLevel(-5);
    CFxSmartVolume volume(2, kBlock, &params, 1);
    ASSERT_EQ(volume.Init(48000), 1);
    for (ULONG frames : CountsAround(kBlock)) {
      SCOPED_TRACE(frames);
      Lines lines(2);
      EXPECT_EQ(shifter.Process(lines.pointers.data(), frames), frames);
      volume.Process(lines.pointers.data(), frames);
      EXPECT_TRUE(lines.Finite());
    }
  }
}

}  // namespace
}  // namespace fxgraph
