/*
 * Tests CFxVoiceSplitter, which stands between one voice and two consumers, by feeding it samples
 * whose value tells their channel and frame. A swapped channel, a delay or a gain then shows up as
 * plain arithmetic on the outputs. The fixture owns the voice and the parameters, while the
 * splitter lives on the reference the voice holds. A test sets the parameters, calls Make, then
 * pulls the front pair and the rest in turn with equal lengths.
 */
#include "driver/engine/fx_voice_splitter.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/engine/fx_interfaces.h"
#include "platform/kernel/pool.h"

namespace {

// The voice: channel c of frame n is (c + 1) x 1000 + n, counted over every pull; it keeps the node it is
// handed, as the voice does.
class CountingVoice final : public IFxVoicePull {
 public:
  HRESULT QueryInterface(REFIID, void** result) override {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // The frame number moves on only after all channels are written, so they share it: a second pull
  // of 128 starts channel 2 at 3128. The tests compare at most 512 frames, so the channel ranges,
  // 1000 apart, do not meet.
  NTSTATUS Pull(void* out, ULONG count) override {
    auto* lines = static_cast<float* const*>(out);
    for (ULONG c = 0; c < channels; ++c) {
      for (ULONG i = 0; i < count; ++i) lines[c][i] = float((c + 1) * 1000 + frame + i);
    }
    frame += count;
    return STATUS_SUCCESS;
  }
  NTSTATUS Connect(IFxVoice3DNode* node) override {
    // Take the new reference before dropping the old one, so that connecting the same node again
    // cannot destroy it in between; null only lets go.
    if (node) node->AddRef();
    if (this->node) this->node->Release();
    this->node = node;
    return STATUS_SUCCESS;
  }
  NTSTATUS PullStereo(float*, float*, float*, ULONG) override { return STATUS_NOT_IMPLEMENTED; }

  ULONG channels = 6;
  ULONG frame = 0;
  IFxVoice3DNode* node = nullptr;
};

// A voice node as the splitter drives it: counts starts and stops.
class CountingNode final : public CFxUnknown, public CFxForwardingInterface<CountingNode, IFxVoice3DNode> {
 public:
  CountingNode() : CFxUnknown(nullptr) {}
  HRESULT Start() override { return ++starts, S_OK; }
  HRESULT Stop() override { return ++stops, S_OK; }
  HRESULT Forward(ULONG, ULONG, ULONG) override { return S_OK; }
  HRESULT SetVolumes(const LONG*) override { return S_OK; }
  HRESULT GetPosition(ULONG* position) override { return *position = 77, S_OK; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Resume(IFxVoice3DNode*) override { return S_OK; }
  // Succeeds here, so an E_NOTIMPL seen through the splitter is the splitter's own answer.
  HRESULT SetChannelVolume(LONG, ULONG) override { return S_OK; }
  int starts = 0;
  int stops = 0;
};

class VoiceSplitterTest : public ::testing::Test {
 protected:
  void SetUp() override { params_ = new CFxParams(nullptr); }
  void TearDown() override {
    voice_.Connect(nullptr);  // the voice lets go: the splitter goes
    delete params_;
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  CFxVoiceSplitter* Make(ULONG rate, ULONG bits, ULONG speakerMode) {
    auto* splitter = new CFxVoiceSplitter(params_, nullptr);
    // This reference covers Init. After success the voice holds one too, so the pointer returned
    // is borrowed and stays good until the voice lets go. After a refusal only ok is looked at,
    // since the Release may have ended the splitter.
    static_cast<CFxUnknown*>(splitter)->AddRef();
    const ULONG ok = splitter->Init(&voice_, rate, voice_.channels, bits, speakerMode);
    static_cast<CFxUnknown*>(splitter)->Release();
    return ok ? splitter : nullptr;
  }
  // One pull of both outputs, as the two nodes make it: the front pair, then the rest.
  void PullBoth(CFxVoiceSplitter* splitter, ULONG frames) {
    front_.assign(2, std::vector<float>(frames));
    // Filled with -1 so that a channel written as silence (0) differs from one never written.
    rest_.assign(voice_.channels, std::vector<float>(frames, -1.0f));
    silent_.assign(frames, -1.0f);
    splitter->FrontPull()->PullStereo(silent_.data(), front_[0].data(), front_[1].data(), frames);
    std::vector<float*> lines;
    for (auto& line : rest_) lines.push_back(line.data());
    splitter->RestPull()->Pull(lines.data(), frames);
  }

  CFxParams* params_ = nullptr;
  CountingVoice voice_;
  std::vector<std::vector<float>> front_;
  std::vector<std::vector<float>> rest_;
  std::vector<float> silent_;  // the front pull's first output
};

TEST_F(VoiceSplitterTest, SixChannelsInMode6PassUnchanged) {
  CFxVoiceSplitter* splitter = Make(48000, 16, 6);
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(voice_.node, static_cast<IFxVoice3DNode*>(splitter)) << "the splitter is the voice's node";
  // 5 ms of history: 48000 x 5 / 1000 = 240 frames. The three pulls below reach frame 383 and so
  // pass the length of one 256-frame block.
  EXPECT_EQ(splitter->HistoryFrames(), 240u);
  EXPECT_EQ(splitter->BlockFrames(), 256u);
  for (ULONG block = 0; block < 3; ++block) {
    PullBoth(splitter, 128);
    for (ULONG i = 0; i < 128; ++i) {
      const ULONG n = block * 128 + i;
      ASSERT_EQ(front_[0][i], float(1000 + n));
      ASSERT_EQ(front_[1][i], float(2000 + n));
      ASSERT_EQ(silent_[i], 0.0f);
      ASSERT_EQ(rest_[0][i], 0.0f);
      ASSERT_EQ(rest_[1][i], 0.0f);
      for (ULONG c = 2; c < 6; ++c) ASSERT_EQ(rest_[c][i], float((c + 1) * 1000 + n)) << "channel " << c;
    }
  }
}

TEST_F(VoiceSplitterTest, WithThePl2xDecoderTheRestArrives5msLate) {
  params_->speakerMode = 6;
  params_->pl2x.enable = 1;
  CFxVoiceSplitter* splitter = Make(48000, 32, 6);
  ASSERT_NE(splitter, nullptr);
  std::vector<std::vector<float>> rest(6);
  std::vector<float> left;
  for (ULONG block = 0; block < 4; ++block) {
    PullBoth(splitter, 128);
    left.insert(left.end(), front_[0].begin(), front_[0].end());
    for (ULONG c = 2; c < 6; ++c) rest[c].insert(rest[c].end(), rest_[c].begin(), rest_[c].end());
  }
  for (ULONG n = 0; n < 512; ++n) {
    ASSERT_EQ(left[n], float(1000 + n)) << "the front pair is not delayed";
    for (ULONG c = 2; c < 6; ++c) {
      // Frame 239 is still silence; frame 240 carries voice frame 0, which for channel 2 is 3000 x
      // 0.70794576 = 2123.84. The 32-bit voice keeps the fraction.
      const float expected = n < 240 ? 0.0f : float((c + 1) * 1000 + n - 240) * 0.70794576f;
      ASSERT_FLOAT_EQ(rest[c][n], expected) << "channel " << c << " frame " << n;
    }
  }
}

TEST_F(VoiceSplitterTest, SurroundLevelsScaleSixteenBitSamplesRounded) {
  // Stereo speakers with the surround flag and no decoder: the front pair at 12321 / 32768.
  params_->speakerMode = 4;
  params_->surroundFlags = 1;
  CFxVoiceSplitter* splitter = Make(48000, 16, 4);
  ASSERT_NE(splitter, nullptr);
  PullBoth(splitter, 16);
  for (ULONG i = 0; i < 16; ++i) {
    // Adding 0x4000 before the shift rounds to nearest: for i = 2, 1002 x 12321 / 32768 is 376.76
    // and gives 377, where the bare shift would give 376.
    EXPECT_EQ(front_[0][i], float((LONG(1000 + i) * 12321 + 0x4000) >> 15));
    EXPECT_EQ(rest_[2][i], float(3000 + i)) << "mode 4 is no surround mode";
  }
}

TEST_F(VoiceSplitterTest, WidthsConsumersAndForwarding) {
  for (ULONG bits : {8u, 24u}) EXPECT_EQ(Make(48000, bits, 6), nullptr) << bits << "-bit voices are refused";
  CFxVoiceSplitter* splitter = Make(96000, 16, 6);
  ASSERT_NE(splitter, nullptr);
  EXPECT_EQ(splitter->BlockFrames(), 512u);
  EXPECT_EQ(splitter->HistoryFrames(), 480u);

  auto* a = new CountingNode;
  auto* b = new CountingNode;
  auto* c = new CountingNode;
  for (auto* node : {a, b, c}) static_cast<CFxUnknown*>(node)->AddRef();
  EXPECT_EQ(splitter->RestPull()->Connect(a), STATUS_SUCCESS);
  EXPECT_EQ(splitter->FrontPull()->Connect(b), STATUS_SUCCESS);
  EXPECT_EQ(splitter->Connect(c), FX_E_UNSUPPORTED) << "a third consumer";
  voice_.node->Start();
  voice_.node->Stop();
  ULONG position = 0;
  EXPECT_EQ(voice_.node->GetPosition(&position), S_OK);
  EXPECT_EQ(position, 77u);
  EXPECT_EQ(voice_.node->SetChannelVolume(0, 0x8000), E_NOTIMPL);
  // One call on the splitter comes out as two on the connected nodes, hence the sums of 2; the
  // refused node sees none.
  EXPECT_EQ(a->starts + b->starts, 2);
  EXPECT_EQ(a->stops + b->stops, 2);
  EXPECT_EQ(c->starts, 0);
  for (auto* node : {a, b, c}) static_cast<CFxUnknown*>(node)->Release();
}

}  // namespace
