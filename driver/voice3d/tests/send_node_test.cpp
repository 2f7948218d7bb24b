// The environment send node: its filters, its panned mixes into two and four outputs and the cross-fade
// between them, and a silent node.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/engine/fx_3d_math.h"
#include "driver/voice3d/fx_listener_params.h"
#include "driver/voice3d/fx_voice_env_params.h"
#include "driver/voice3d/fx_voice_send_node.h"

namespace {

constexpr ULONG kRate = 44100;
constexpr ULONG kBlock = 128;

class SendNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    send = CFxVoiceSendNode::Make();
    node = static_cast<CFxVoiceSendNode*>(send);
    send->Reset();
    ASSERT_EQ(send->Setup(kRate, kBlock, 1), 1u);
    send->SetPending();
  }
  void TearDown() override { send->Destroy(); }
  // Renders a block of `value` and returns its direct copy.
  std::vector<float> RenderDc(float value) {
    std::vector<float> in(kBlock, value), direct(kBlock);
    send->Render(direct.data(), in.data(), kBlock);
    return direct;
  }
  // Renders a unit click and pulls the node's mix of it into a cleared stereo pair.
  void PullClick(std::vector<float>* left, std::vector<float>* right) {
    std::vector<float> in(kBlock, 0.0f), direct(kBlock);
    in[0] = 1.0f;
    send->Render(direct.data(), in.data(), kBlock);
    left->assign(kBlock, 0.0f);
    right->assign(kBlock, 0.0f);
    ULONG flag = 0;
    node->PullStereo(left->data(), right->data(), &flag, kBlock, 0);
  }

  IFxVoiceSend* send = nullptr;
  CFxVoiceSendNode* node = nullptr;
  const float ahead[3] = {0.0f, 0.0f, 1.0f};
};

// Unity at DC, and the requested power gain at the reference frequency.
TEST_F(SendNodeTest, OnePoleMeetsItsLevelAtTheReference) {
  for (LONG hf : {-100, -600, -2000, -6000}) {
    SCOPED_TRACE(hf);
    CFxOnePole filter;
    float state = 0.0f;
    filter.state = &state;
    filter.Set(0, hf, 5000.0f, kRate);
    ASSERT_EQ(filter.mode, 3u);
    EXPECT_NEAR(filter.gain / (1.0f - filter.pole), 1.0, 1e-5) << "DC";
    const double w = 2.0 * M_PI * 5000.0 / kRate;
    const double a = filter.pole;
    const double power = std::pow(filter.gain, 2) / (1.0 - 2.0 * a * std::cos(w) + a * a);
    EXPECT_NEAR(power, std::pow(10.0, hf / 2000.0), 1e-4);

    // And on a played tone, once the filter settles.
    std::vector<float> tone(8192), out(8192);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(std::sin(w * double(i)));
    filter.Apply(tone.data(), out.data(), ULONG(tone.size()));
    double inPower = 0, outPower = 0;
    for (size_t i = 4096; i < tone.size(); ++i) {
      inPower += tone[i] * tone[i];
      outPower += out[i] * out[i];
    }
    EXPECT_NEAR(10.0 * std::log10(outPower / inPower), hf / 200.0, 0.05);
  }
  CFxOnePole flat;
  flat.Set(0, 0, 5000.0f, kRate);
  EXPECT_EQ(flat.mode, 0u);
}

TEST_F(SendNodeTest, FiltersSplitTheDirectAndSendCopies) {
  node->SetDirectFilter(-2000, 5000.0f);
  node->SetSendFilter(0, 5000.0f);
  EXPECT_EQ(node->DirectFilter().mode, 3u);
  EXPECT_EQ(node->SendFilter().mode, 0u);
  std::vector<float> direct = RenderDc(1000.0f);
  EXPECT_LT(direct[0], 1000.0f) << "the direct low-pass starts from rest";
  EXPECT_TRUE(node->Flags() & kFxSendRendered);
}

// A send of gain 1 straight ahead: each side gets volume / 65535; the quad form splits it by 0.333.
TEST_F(SendNodeTest, ChangeBetweenTwoAndFourOutputsIsCrossFaded) {
  node->SetVolumes(0xFFFF, 0xFFFF);
  node->SetGainAndPosition(1.0f, ahead);
  std::vector<float> l(kBlock), r(kBlock), bl(kBlock), br(kBlock);
  RenderDc(1.0f);
  ULONG front = 0, back = 0;
  node->PullStereo(l.data(), r.data(), &front, kBlock, 0);
  EXPECT_EQ(front, 1u);
  EXPECT_FLOAT_EQ(l[0], 0.0f) << "the first mix fades in";
  EXPECT_NEAR(l[kBlock - 1], 1.0f * (kBlock - 1) / kBlock, 1e-4);
  RenderDc(1.0f);
  front = 0;
  node->PullStereo(l.data(), r.data(), &front, kBlock, 0);
  EXPECT_NEAR(l[5], 1.0f, 1e-5) << "steady";

  RenderDc(1.0f);
  front = back = 0;
  node->PullQuad(l.data(), r.data(), &front, bl.data(), br.data(), &back, kBlock, 0);
  const float quad = (1.0f + 0.707f) * 0.333f;
  EXPECT_NEAR(l[0], 1.0f, 1e-5) << "the two-output gain fades out";
  EXPECT_NEAR(l[kBlock / 2], 0.5f * 1.0f + 0.5f * quad, 2e-2);
  EXPECT_NEAR(bl[kBlock - 1], (1.0f - 0.707f) * 0.333f * (kBlock - 1) / kBlock, 1e-3);
  EXPECT_EQ(back, 1u);

  RenderDc(1.0f);
  front = 0;
  node->PullStereo(l.data(), r.data(), &front, kBlock, 0);
  EXPECT_NEAR(l[0], quad, 1e-5) << "and back again, cross-faded";
  EXPECT_NEAR(l[kBlock - 1], 1.0f * (kBlock - 1) / kBlock + quad / kBlock, 1e-3);
}

TEST_F(SendNodeTest, SilentNodeLeavesEarlierOutputAlone) {
  node->SetVolumes(0xFFFF, 0xFFFF);
  node->SetGainAndPosition(0.0f, ahead);
  std::vector<float> l(kBlock), r(kBlock);
  for (int round = 0; round < 2; ++round) {  // the first pull takes the gain change
    RenderDc(1.0f);
    std::fill(l.begin(), l.end(), 7.0f);
    ULONG front = 1;
    node->PullStereo(l.data(), r.data(), &front, kBlock, 0);
  }
  for (float v : l) ASSERT_EQ(v, 7.0f);

  RenderDc(1.0f);
  std::fill(l.begin(), l.end(), 7.0f);
  ULONG front = 0;
  node->PullStereo(l.data(), r.data(), &front, kBlock, 0);
  EXPECT_EQ(l[3], 0.0f) << "an empty pair is cleared";

  // Not pending, or not rendered: nothing.
  send->ClearPending();
  RenderDc(1.0f);
  std::fill(l.begin(), l.end(), 7.0f);
  front = 0;
  node->PullStereo(l.data(), r.data(), &front, kBlock, 0);
  EXPECT_EQ(front, 0u);
  EXPECT_EQ(l[0], 7.0f);
  // The fresh mix writes a rendered block whether or not the node is pending, over what the pair held.
  EXPECT_EQ(node->MixInto2Fresh(l.data(), r.data(), kBlock), STATUS_SUCCESS);
  EXPECT_EQ(l[0], 0.0f);
  EXPECT_EQ(r[kBlock - 1], 0.0f);
  std::fill(l.begin(), l.end(), 7.0f);
  node->MixInto2Fresh(l.data(), r.data(), kBlock);
  EXPECT_EQ(l[0], 7.0f) << "the block was taken";
}

// An environment block drives the node's gain and filters by its changed groups; without a listener or a
// node it pushes nothing, and the base's room level of -10000 keeps the send silent.
TEST_F(SendNodeTest, EnvironmentBlockPushesItsChangedGroups) {
  CFxListenerParamsEax2 listener(nullptr);
  const auto sendOfClick = [&] {
    std::vector<float> left, right;
    PullClick(&left, &right);
    double energy = 0;
    for (ULONG i = 0; i < kBlock; ++i) energy += left[i] * left[i] + right[i] * right[i];
    return energy;
  };

  CFxVoice3DParams unlisted(nullptr);
  unlisted.Attach(node);
  EXPECT_EQ(unlisted.Reapply(), 1);
  EXPECT_EQ(unlisted.Dirty(), 0x1FFFu) << "nothing pushed without a listener";
  EXPECT_EQ(node->Flags() & kFxSendGainChanged, 0u);

  CFxVoice3DParams base(&listener);
  EXPECT_TRUE(listener.HasSource(&base));
  base.Attach(node);
  EXPECT_EQ(base.Reapply(), 1);
  EXPECT_EQ(base.Dirty(), 0u);
  EXPECT_EQ(sendOfClick(), 0.0);

  CFxVoiceEnvParamsEax2 block(&listener);
  block.ResetEax2Voice();
  ASSERT_EQ(block.SetRoomHF(-1200), S_OK);
  block.CommitEax2();
  EXPECT_EQ(block.Reapply(), 1) << "no node yet";
  EXPECT_NE(block.Dirty(), 0u);
  block.Attach(node);
  EXPECT_EQ(block.SetDistance(-1.0f), 0);
  EXPECT_EQ(block.Reapply(), 1);
  EXPECT_EQ(block.Dirty(), 0u);
  CFxOnePole expected;
  expected.Set(0, -1200, 5000.0f, kRate);
  EXPECT_EQ(node->SendFilter().mode, expected.mode);
  EXPECT_EQ(node->SendFilter().pole, expected.pole);
  EXPECT_EQ(node->DirectFilter().mode, ULONG(kFxFilterPass));
  EXPECT_GT(sendOfClick(), 0.0) << "room level 0";
  EXPECT_NEAR(node->Gain(0), 0x7FFF / 65535.0, 1e-6) << "volumes of the block, source ahead";
}

// The block's push gives the send the gain of its room level, 10^(level / 2000), and none below -9999 mB.
TEST_F(SendNodeTest, PushGivesTheSendGainOfTheRoomLevel) {
  CFxListenerParamsEax2 listener(nullptr);
  CFxVoiceEnvParamsEax2 block(&listener);
  block.ResetEax2Voice();
  block.Attach(node);
  // The left send of a unit click, once the node has taken the pushed gain.
  const auto sendOfClick = [&] {
    std::vector<float> left, right;
    for (int b = 0; b < 2; ++b) PullClick(&left, &right);
    return double(left[0]);
  };
  ASSERT_EQ(block.Reapply(), 1);
  const double unity = sendOfClick();
  ASSERT_GT(unity, 0.0);
  for (LONG room : {-600, -2000, -9999, -10000}) {
    ASSERT_EQ(block.SetRoom(room), S_OK);
    block.CommitEax2();
    ASSERT_EQ(block.Reapply(), 1);
    ASSERT_EQ(block.RoomLevel(), room);
    const double expected = room < -9999 ? 0.0 : std::pow(10.0, room / 2000.0);
    EXPECT_NEAR(sendOfClick() / unity, expected, 1e-5) << room;
  }
}

}  // namespace
