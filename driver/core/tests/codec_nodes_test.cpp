/*
 * Makes codec nodes by hand on a simulated codec and checks what their settings do to the
 * amplifiers, the mixer inputs, the settings store and the sound at a jack. A test creates nodes
 * under ids of its choice, finds them again through the adapter and drives them through their
 * level, switch or selector interface. The results are read from the simulated codec and the store
 * rather than only from the node, which tells a cached value from one that reached the hardware.
 * The machine holds all shared state, so it must be booted before a node is made and destroyed
 * before the pool is checked.
 */
#include "driver/core/codec_nodes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/settings_store.h"
#include "driver/core/tests/core_test_machine.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/stream_format.h"
#include "platform/kernel/pool.h"

namespace {

using core_test::As;
using core_test::FindNode;
using sim::hw::AmpDirection;
using sim::hw::AmpSide;

// Converter 0x02's output amplifier has the function group's capabilities: 87 steps of 0.75 dB, 0 dB at
// the top. Input converters 0x08 and 0x09 have their own: 31 steps of 1.5 dB, 0 dB at step 11.
constexpr LONG kOutStep = 3 << 14;
// Levels count 1/65536 dB: a step of 3 << 14 = 49152 is 0.75 dB, so the bottom is -87 * 0.75 =
// -65.25 dB.
constexpr LONG kOutMin = -87 * kOutStep;
constexpr LONG kInStep = 6 << 14;
constexpr UCHAR kFront = 0x02;
constexpr UCHAR kCentre = 0x03;

// The helpers look the adapter, the codec and the nodes up afresh on each call, so they still work
// after a restart has replaced the adapter.
class CodecNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot({}); }
  // The nodes are made by each test, on a codec whose pins make no endpoint.
  void Boot(core_test::MachineSetup setup) {
    // Without endpoints the adapter's node list starts empty, so the tests can number nodes from 0
    // and check the exact node count.
    setup.endpoints = false;
    machine_ = std::make_unique<core_test::CoreMachine>(std::move(setup));
    ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
    ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
  }
  void TearDown() override {
    // The nodes belong to the adapter, so the machine has to go before the pool can be expected to
    // be empty.
    machine_.reset();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  CHdaAudioHal* Adapter() { return machine_->Adapter(); }
  sim::hw::Codec& Codec() { return machine_->Codec(); }
  template <class Interface>
  Interface* Node(ULONG id, REFIID iid) {
    // The tests release none of these pointers. Each is good only while the adapter keeps the
    // node, so none may be carried over a restart.
    return As<Interface>(FindNode(Adapter(), id), iid);
  }
  INodeLevel* Level(ULONG id) { return Node<INodeLevel>(id, IID_INodeLevel); }
  INodeSwitch* Switch(ULONG id) { return Node<INodeSwitch>(id, IID_INodeSwitch); }
  INodeMux* Mux(ULONG id) { return Node<INodeMux>(id, IID_INodeMux); }

  // A persisted value, or `fallback` when there is none.
  template <class T>
  T Stored(const WCHAR* name, T fallback) {
    // The value doubles as the read buffer: a stored one overwrites it and a missing one leaves it
    // alone, which is why the status can be ignored. Callers pass a fallback that cannot be the
    // expected value, such as 9 for a switch.
    SettingsReadWrite(machine_->Fdo(), kSettingsRead, name, &fallback, sizeof fallback);
    return fallback;
  }

  // Reads the amplifier in the simulated codec, past any cache in the node. The index picks an
  // input of a mixer and stays 0 for an output amplifier.
  UCHAR Gain(UCHAR nid, AmpDirection direction, AmpSide side, int index = 0) {
    return Codec().Amp(nid, direction, side, index).gain;
  }
  bool Muted(UCHAR nid, AmpDirection direction, AmpSide side, int index = 0) {
    return Codec().Amp(nid, direction, side, index).mute;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
};

TEST_F(CodecNodeTest, EachClassAnswersItsOwnInterfaces) {
  const ULONG types[] = {7};
  const ULONG inputs[] = {0, 1};
  const UCHAR front[] = {kFront};
  ASSERT_EQ(CCodecNode::CreateSum(Adapter(), 0, 2, inputs), STATUS_SUCCESS);
  ASSERT_EQ(CPinNode::Create(Adapter(), 1, kNodeSinkPin, 0, 1, types, 0, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(CSoftMuteNode::Create(Adapter(), 2, 1, 1), STATUS_SUCCESS);
  ASSERT_EQ(CHdaGainNode::Create(Adapter(), 3, 2, 0x1A), STATUS_SUCCESS);
  ASSERT_EQ(CHdaVolumeNode::Create(Adapter(), 4, 3, 1, front, false, 0), STATUS_SUCCESS);
  ASSERT_EQ(CGainPadNode::Create(Adapter(), 5, 4, 0x18), STATUS_SUCCESS);
  ASSERT_EQ(CMuxNode::Create(Adapter(), 6, 2, inputs), STATUS_SUCCESS);
  // Pairs interfaces a node has with ones it lacks, so that a class answering too much fails as
  // surely as one answering too little.
  const struct {
    ULONG id;
    ULONG kind;
    const IID& iid;
    bool answered;
  } cases[] = {
      {0, kNodeSum, IID_ICodecNode, true},
      {0, kNodeSum, IID_INodeMux, false},
      {1, kNodeSinkPin, IID_IEndpointPinType, true},
      {1, kNodeSinkPin, IID_INodeSwitch, false},
      {2, kNodeMute, IID_INodeSwitch, true},
      {2, kNodeMute, IID_IStreamProcessor, true},
      {2, kNodeMute, IID_INodeLevel, false},
      {3, kNodeAgc, IID_INodeSwitch, true},
      {4, kNodeVolume, IID_INodeLevel, true},
      {4, kNodeVolume, IID_INodeSwitch, false},
      {5, kNodeDeviceSpecific, IID_INodeLevel, true},
      {6, kNodeSelector, IID_INodeMux, true},
      {6, kNodeSelector, IID_INodeLevel, false},
      {6, kNodeSelector, IID_IUnknown, true},
  };
  for (const auto& c : cases) {
    ICodecNode* node = FindNode(Adapter(), c.id);
    ASSERT_NE(node, nullptr) << c.id;
    EXPECT_EQ(node->GetKind(), c.kind) << c.id;
    PVOID object = nullptr;
    const NTSTATUS status = node->QueryInterface(c.iid, &object);
    // A refused interface gives STATUS_INVALID_PARAMETER and leaves the pointer null.
    EXPECT_EQ(status, c.answered ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER) << c.id;
    EXPECT_EQ(object != nullptr, c.answered) << c.id;
    // Gives back the reference the query added; otherwise the node would outlive the adapter and
    // show up in the pool report.
    if (object) static_cast<IUnknown*>(object)->Release();
  }
  // The adapter's list holds the only reference of each.
  EXPECT_EQ(Adapter()->GetNodeCount(), 7u);
}

TEST_F(CodecNodeTest, PinsKeepTypesJacksAndInputs) {
  // Six entries, one more than a pin takes: the second refused call below passes them all. No
  // types, or a null array with a count, is refused as well.
  const ULONG types[] = {7, 11, 6, 8, 9, 2};
  JackDescription jacks[2] = {{3, 0xFF0080, 1, 1, 0, 3, 1, 1}, {12, 0xFF8000, 1, 1, 0, 3, 1, 1}};
  EXPECT_EQ(CPinNode::Create(Adapter(), 0, kNodeSourcePin, 0, 0, types, 0, nullptr),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(CPinNode::Create(Adapter(), 0, kNodeSourcePin, 0, 6, types, 0, nullptr),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(CPinNode::Create(Adapter(), 0, kNodeSourcePin, 0, 1, nullptr, 0, nullptr),
            STATUS_INVALID_PARAMETER);
  // A refused create must not leave a half-made node on the adapter's list.
  EXPECT_EQ(Adapter()->GetNodeCount(), 0u);

  // Takes only the first two types, 7 and 11. The 6 refused below stands in the caller's array but
  // beyond this count.
  ASSERT_EQ(CPinNode::Create(Adapter(), 4, kNodeSinkPin, 3, 2, types, 2, jacks), STATUS_SUCCESS);
  ICodecNode* node = FindNode(Adapter(), 4);
  auto* pin = As<IEndpointPinType>(node, IID_IEndpointPinType);
  // Until one is set, the current type is the first of the list.
  EXPECT_EQ(pin->GetType(), 7u);
  EXPECT_EQ(pin->SetType(6), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(pin->SetType(11), STATUS_SUCCESS);
  EXPECT_EQ(pin->GetType(), 11u);

  // Zeroed so that a field the copy did not reach can be told from a copied one.
  JackDescription copy[2] = {};
  EXPECT_EQ(pin->GetJackDescriptions(0, copy), STATUS_INVALID_PARAMETER);
  // A description is 32 bytes, so 36 cover the first one and just the leading channelMapping of
  // the second. The copy is cut at the byte count, not at whole descriptions.
  EXPECT_EQ(pin->GetJackDescriptions(36, copy), STATUS_SUCCESS);
  EXPECT_EQ(copy[0].channelMapping, 3u);
  EXPECT_EQ(copy[1].channelMapping, 12u);
  EXPECT_EQ(copy[1].color, 0u);  // only 36 of the 64 bytes were asked for

  ULONG ids[4] = {};
  // Goes in as the room in the array and comes back as the number of inputs, here 4 and then 1.
  ULONG count = 4;
  EXPECT_EQ(node->GetInputs(&count, ids), STATUS_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ids[0], 3u);
  // A null list is accepted only with a count of zero, which clears the inputs.
  EXPECT_EQ(node->SetInputs(2, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(node->SetInputs(0, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(node->GetInputCount(), 0u);
}

TEST_F(CodecNodeTest, VolumeRoundsTheGainUpAndReportsTheLevelSet) {
  const UCHAR front[] = {kFront};
  ASSERT_EQ(CHdaVolumeNode::Create(Adapter(), 5, 4, 1, front, false, 0), STATUS_SUCCESS);
  INodeLevel* volume = Level(5);
  // Started at 1, a value that none of the three results has, so a result left unwritten would
  // show.
  LONG maximum = 1, minimum = 1, step = 1;
  ASSERT_EQ(volume->GetRange(&maximum, &minimum, &step), STATUS_SUCCESS);
  EXPECT_EQ(maximum, 0);
  EXPECT_EQ(minimum, kOutMin);
  EXPECT_EQ(step, kOutStep);

  // The gain is the distance from the minimum in steps, rounded up: -30000 lies 86.39 steps above
  // it and gives 87, and one unit above it already gives 1. Levels out of range are clamped in the
  // gain and the read-back, but in-range levels read back as asked, not rounded to a step.
  const struct {
    const char* name;
    LONG level;
    UCHAR gain;
    LONG readBack;
  } cases[] = {
      {"top", 0, 87, 0},
      {"one step down", -kOutStep, 86, -kOutStep},
      {"between two steps", -30000, 87, -30000},
      {"just above the minimum", kOutMin + 1, 1, kOutMin + 1},
      {"below the minimum", kOutMin - 1000000, 0, kOutMin},
      {"above the maximum", 100000, 87, 0},
  };
  // Muted behind the node's back (the fixture powers it on unmuted): the sets must keep that bit.
  ASSERT_EQ(Adapter()->SendVerb(kVerbSetAmpGainMute, 0xB000 | 0x80 | 87, kFront, nullptr), STATUS_SUCCESS);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(volume->SetLevel(0, c.level), STATUS_SUCCESS);
    EXPECT_EQ(Gain(kFront, AmpDirection::Output, AmpSide::Left), c.gain);
    LONG level = 0;
    ASSERT_EQ(volume->GetLevel(0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, c.readBack);
    // The level is kept as it was asked for.
    EXPECT_EQ(Stored<LONG>(u"Unit05_0", 1), c.level);
  }
  // The sets kept the amplifier's mute bit.
  EXPECT_TRUE(Muted(kFront, AmpDirection::Output, AmpSide::Left));

  // A gain changed behind the node's back is what it reports.
  ASSERT_EQ(Adapter()->SendVerb(kVerbSetAmpGainMute, 0xA000 | 50, kFront, nullptr), STATUS_SUCCESS);
  // The payload above set only the left output side to gain 50. As that no longer matches the last
  // level set, the node works the level out from the gain: (50 - 87) * 0.75 = -27.75 dB.
  LONG level = 0;
  ASSERT_EQ(volume->GetLevel(0, &level), STATUS_SUCCESS);
  EXPECT_EQ(level, kOutMin + 50 * kOutStep);
  // One converter carries channels 0 and 1, so 2 is the first channel out of range.
  EXPECT_EQ(volume->SetLevel(2, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(volume->GetLevel(0, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(CodecNodeTest, ChannelsMapToWidgetsAndSides) {
  const UCHAR converters[] = {kFront, kCentre};
  ASSERT_EQ(CHdaVolumeNode::Create(Adapter(), 0, 0, 2, converters, false, 0), STATUS_SUCCESS);
  INodeLevel* volume = Level(0);
  ULONG channels = 0;
  ASSERT_EQ(volume->GetChannelCount(&channels), STATUS_SUCCESS);
  EXPECT_EQ(channels, 4u);
  // Each converter takes two channels in the order given, left before right, so channel 3 is the
  // right side of the second converter.
  const struct {
    ULONG channel;
    UCHAR widget;
    AmpSide side;
  } cases[] = {{0, kFront, AmpSide::Left},
               {1, kFront, AmpSide::Right},
               {2, kCentre, AmpSide::Left},
               {3, kCentre, AmpSide::Right}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    // Each channel gets a level of its own, so a swapped side or widget would show: channel 0 goes
    // one step down to gain 86, channel 3 four steps down to 83.
    ASSERT_EQ(volume->SetLevel(c.channel, -(static_cast<LONG>(c.channel) + 1) * kOutStep), STATUS_SUCCESS);
    EXPECT_EQ(Gain(c.widget, AmpDirection::Output, c.side), 86 - c.channel);
  }
}

TEST_F(CodecNodeTest, StoredUnitValuesComeBackAfterARestart) {
  const UCHAR front[] = {kFront};
  ASSERT_EQ(CHdaVolumeNode::Create(Adapter(), 5, 4, 1, front, false, 0), STATUS_SUCCESS);
  ASSERT_EQ(CHdaMuteNode::Create(Adapter(), 6, 5, 1, front, false, 0), STATUS_SUCCESS);
  ASSERT_EQ(Level(5)->SetLevel(1, -10 * kOutStep), STATUS_SUCCESS);
  ASSERT_EQ(Switch(6)->SetSwitch(0, 0), STATUS_SUCCESS);
  ASSERT_EQ(Switch(6)->SetSwitch(1, 1), STATUS_SUCCESS);
  EXPECT_EQ(Stored<LONG>(u"Unit05_1", 1), -10 * kOutStep);
  // A stored 0 has to be told from no value at all, hence the fallback of 9.
  EXPECT_EQ(Stored<UCHAR>(u"Unit06_0", 9), 0);
  EXPECT_EQ(Stored<UCHAR>(u"Unit06_1", 9), 1);

  // The new adapter resets the function group; the nodes made again restore what was stored.
  ASSERT_EQ(machine_->Restart(), STATUS_SUCCESS);
  // Shows that the restart really lost the gain, so that the 77 below can only come from the
  // store.
  ASSERT_EQ(Gain(kFront, AmpDirection::Output, AmpSide::Right), 87);
  // The ids must be the same as before the restart, because the stored names are built from them:
  // Unit05_1 is node 5, channel 1.
  ASSERT_EQ(CHdaVolumeNode::Create(Adapter(), 5, 4, 1, front, false, 0), STATUS_SUCCESS);
  ASSERT_EQ(CHdaMuteNode::Create(Adapter(), 6, 5, 1, front, false, 0), STATUS_SUCCESS);
  // Ten steps below 87. It is read after the mute node was made too, so restoring the mute on the
  // same amplifier must have kept the gain.
  EXPECT_EQ(Gain(kFront, AmpDirection::Output, AmpSide::Right), 77);
  EXPECT_EQ(Gain(kFront, AmpDirection::Output, AmpSide::Left), 87);
  EXPECT_FALSE(Muted(kFront, AmpDirection::Output, AmpSide::Left));
  EXPECT_TRUE(Muted(kFront, AmpDirection::Output, AmpSide::Right));
}

TEST_F(CodecNodeTest, FailedCodecCommandKeepsCacheAndStore) {
  const UCHAR front[] = {kFront};
  ASSERT_EQ(CHdaVolumeNode::Create(Adapter(), 5, 4, 1, front, false, 0), STATUS_SUCCESS);
  ASSERT_EQ(Level(5)->SetLevel(0, -kOutStep), STATUS_SUCCESS);
  // Makes the amplifier verb to this converter fail, so that the next SetLevel gets an error from
  // the bus.
  machine_->Bus().InjectVerbFault({kFront, kVerbSetAmpGainMute, std::nullopt, sim::hda::VerbFault::Kind::Fail,
                                   STATUS_IO_DEVICE_ERROR, 1});
  EXPECT_EQ(Level(5)->SetLevel(0, -5 * kOutStep), STATUS_IO_DEVICE_ERROR);
  // The level reaches the store only after the codec took it; the refused -5 steps must show up
  // neither here nor in the level read below.
  EXPECT_EQ(Stored<LONG>(u"Unit05_0", 1), -kOutStep);
  LONG level = 0;
  ASSERT_EQ(Level(5)->GetLevel(0, &level), STATUS_SUCCESS);
  EXPECT_EQ(level, -kOutStep);
}

TEST_F(CodecNodeTest, MixerInputMuteCoversEveryInput) {
  // The capture mixer 0x12 takes the rear mic and the analog mix; both inputs muted first.
  const UCHAR mixer[] = {0x12};
  // In the payload 0x7000 picks the input amplifier on both sides, bits 8 to 11 the input and 0x80
  // the mute: 0x7180 mutes input 1.
  for (USHORT index : {0, 1})
    ASSERT_EQ(Adapter()->SendVerb(kVerbSetAmpGainMute, 0x7000 | index << 8 | 0x80, 0x12, nullptr), STATUS_SUCCESS);
  ASSERT_TRUE(Muted(0x12, AmpDirection::Input, AmpSide::Left, 1));
  // Making the node is enough to open both inputs on both sides, although they were muted before
  // and no switch has been set.
  ASSERT_EQ(CHdaMuteNode::Create(Adapter(), 3, 2, 1, mixer, true, HdaAmpBinding::kAllInputs), STATUS_SUCCESS);
  for (int index : {0, 1}) {
    EXPECT_FALSE(Muted(0x12, AmpDirection::Input, AmpSide::Left, index));
    EXPECT_FALSE(Muted(0x12, AmpDirection::Input, AmpSide::Right, index));
  }
  INodeSwitch* mute = Switch(3);
  // Channel 0 is the left side of every input, so one call mutes two amplifiers and leaves the
  // right sides open.
  ASSERT_EQ(mute->SetSwitch(0, 1), STATUS_SUCCESS);
  EXPECT_TRUE(Muted(0x12, AmpDirection::Input, AmpSide::Left, 0));
  EXPECT_TRUE(Muted(0x12, AmpDirection::Input, AmpSide::Left, 1));
  EXPECT_FALSE(Muted(0x12, AmpDirection::Input, AmpSide::Right, 0));
  UCHAR muted = 0;
  ASSERT_EQ(mute->GetSwitch(0, &muted), STATUS_SUCCESS);
  EXPECT_EQ(muted, 1);
  // Muted only while every input is.
  ASSERT_EQ(Adapter()->SendVerb(kVerbSetAmpGainMute, 0x4000 | 0x2000 | 1 << 8, 0x12, nullptr),
            STATUS_SUCCESS);
  // Only the left side of input 1 was opened behind the node's back, yet the answer changes: the
  // node asks the hardware, and input 0 being muted is not enough.
  ASSERT_EQ(mute->GetSwitch(0, &muted), STATUS_SUCCESS);
  EXPECT_EQ(muted, 0);
}

TEST_F(CodecNodeTest, AmplifierWithoutMuteGetsASoftMute) {
  // SetUp has already booted the default codec; that machine is taken down before another is
  // built.
  machine_.reset();
  Boot({sim::hw::CodecDescriptionPath("amp_without_mute")});
  const UCHAR converter[] = {0x02};
  // The hardware mute node refuses an amplifier that has no mute bit, and the caller is left to
  // make the software one instead.
  EXPECT_EQ(CHdaMuteNode::Create(Adapter(), 0, 0, 1, converter, false, 0), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Adapter()->GetNodeCount(), 0u);
  // A software mute takes one channel, a single switch for the whole block; a count of 2 is
  // refused, and so is channel 1 below.
  EXPECT_EQ(CSoftMuteNode::Create(Adapter(), 0, 0, 2), STATUS_INSUFFICIENT_RESOURCES);
  ASSERT_EQ(CSoftMuteNode::Create(Adapter(), 0, 0, 1), STATUS_SUCCESS);
  ULONG channels = 0;
  ASSERT_EQ(Switch(0)->GetChannelCount(&channels), STATUS_SUCCESS);
  EXPECT_EQ(channels, 1u);
  EXPECT_EQ(Switch(0)->SetSwitch(1, 1), STATUS_INVALID_PARAMETER);
}

TEST_F(CodecNodeTest, SoftMuteZeroesTheBlockWhileOn) {
  ASSERT_EQ(CSoftMuteNode::Create(Adapter(), 0, 0, 1), STATUS_SUCCESS);
  // The same node seen from its other side: the switch decides, and the processor applies it to
  // each block that passes.
  auto* processor = Node<IStreamProcessor>(0, IID_IStreamProcessor);
  INodeSwitch* mute = Switch(0);

  WAVEFORMATEXTENSIBLE pcm{};
  pcm.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 32, 22};
  // The subformat id of PCM. The AC-3 copy below differs only in the first field, and that is what
  // makes the node treat the data as raw bytes.
  pcm.SubFormat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  WAVEFORMATEXTENSIBLE ac3 = pcm;
  // Sets how many bytes a block has: 3 frames of 4 bytes are 12, so byte 11 is the last to be
  // zeroed.
  ac3.Format.nBlockAlign = 4;
  ac3.SubFormat.Data1 = 0x00000092;
  WAVEFORMATEX plain{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};

  const struct {
    const char* name;
    const WAVEFORMATEX* format;
    bool planar;
  } cases[] = {
      {"extensible PCM", &pcm.Format, true}, {"plain PCM", &plain, true}, {"AC-3", &ac3.Format, false}};
  for (const auto& c : cases) {
    for (UCHAR on : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (on ? " on" : " off"));
      ASSERT_EQ(mute->SetSwitch(0, on), STATUS_SUCCESS);
      // Four samples in each buffer for a three-frame block: the fourth is there to catch a write
      // past the end.
      std::array<std::array<float, 4>, 8> channels;
      for (auto& channel : channels) channel.fill(1.0f);
      std::array<float*, 8> table;
      for (size_t i = 0; i < 8; ++i) table[i] = channels[i].data();
      std::array<BYTE, 32> region;
      region.fill(0x55);
      // PCM goes in as a table of pointers to float channels, even for a 16-bit format; AC-3 goes
      // in as one byte region. The node tells them apart by the format alone.
      ASSERT_EQ(processor->Process(c.format, c.planar ? static_cast<PVOID>(table.data()) : region.data(), 3),
                STATUS_SUCCESS);
      if (c.planar) {
        // Three frames of the format's two channels; the other buffers are not the format's.
        EXPECT_EQ(channels[0][2], on ? 0.0f : 1.0f);
        EXPECT_EQ(channels[1][0], on ? 0.0f : 1.0f);
        EXPECT_EQ(channels[1][3], 1.0f);
        EXPECT_EQ(channels[2][0], 1.0f);
      } else {
        // The last byte of the block and the first one behind it: the first is cleared, the second
        // must survive.
        EXPECT_EQ(region[11], on ? 0 : 0x55);
        EXPECT_EQ(region[12], 0x55);
      }
    }
  }
}

TEST_F(CodecNodeTest, GainNodeSwitchesTheMicrophoneAmplifier) {
  // The rear mic pin's input amplifier has a step-count field of 3: on is gain 2.
  ASSERT_EQ(CHdaGainNode::Create(Adapter(), 1, 0, 0x1A), STATUS_SUCCESS);
  INodeSwitch* gain = Switch(1);
  // On before off, so that the off pass has a gain to take away.
  for (UCHAR on : {1, 0}) {
    SCOPED_TRACE(on);
    ASSERT_EQ(gain->SetSwitch(0, on), STATUS_SUCCESS);
    // The node has one switch channel, but it sets both sides of the pin.
    EXPECT_EQ(Gain(0x1A, AmpDirection::Input, AmpSide::Left), on ? 2 : 0);
    EXPECT_EQ(Gain(0x1A, AmpDirection::Input, AmpSide::Right), on ? 2 : 0);
    UCHAR value = 9;
    ASSERT_EQ(gain->GetSwitch(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, on);
  }
  EXPECT_EQ(gain->SetSwitch(1, 1), STATUS_INVALID_PARAMETER);
}

TEST_F(CodecNodeTest, GainPadRestoresItsStoredLevelOnBothSides) {
  // Headphone pin 0x18: 3 steps of 10 dB, 0 dB at the top.
  constexpr LONG kPadStep = 40 << 14;
  // Written before the node exists, as the node reads it when it is made. The 24 in the name is
  // the pin, 0x18 in decimal, not the node's id.
  LONG stored = -kPadStep;
  ASSERT_EQ(
      SettingsReadWrite(machine_->Fdo(), kSettingsWrite, u"GainPadControlVolume24", &stored, sizeof stored),
      STATUS_SUCCESS);
  ASSERT_EQ(CGainPadNode::Create(Adapter(), 7, 6, 0x18), STATUS_SUCCESS);
  // One step below the top of 3.
  EXPECT_EQ(Gain(0x18, AmpDirection::Output, AmpSide::Left), 2);
  EXPECT_EQ(Gain(0x18, AmpDirection::Output, AmpSide::Right), 2);

  INodeLevel* pad = Level(7);
  // Three steps down is gain 0 on the left. The pad keeps one stored value, which now holds this
  // level, while the right side still reports its own -10 dB below.
  ASSERT_EQ(pad->SetLevel(0, -3 * kPadStep), STATUS_SUCCESS);
  EXPECT_EQ(Gain(0x18, AmpDirection::Output, AmpSide::Left), 0);
  EXPECT_EQ(Stored<LONG>(u"GainPadControlVolume24", 1), -3 * kPadStep);
  LONG level = 0;
  ASSERT_EQ(pad->GetLevel(1, &level), STATUS_SUCCESS);
  EXPECT_EQ(level, -kPadStep);
}

TEST_F(CodecNodeTest, MixerSelectorProgramsTheMixerInputs) {
  // Capture mixer 0x12: input 0 is the rear mic pin 0x1A, input 1 the analog mix.
  const ULONG inputs[] = {1, 2};
  ASSERT_EQ(CHdaMixerMuxNode::Create(Adapter(), 3, 2, inputs, 0x1A, 0x12), STATUS_SUCCESS);
  INodeMux* mux = Mux(3);
  // Positions count from 1. The first opens the microphone input and mutes the mix; the second
  // opens both, so the microphone is not muted when the mix is chosen.
  const struct {
    ULONG position;
    bool micMuted;
    bool mixMuted;
  } cases[] = {{1, false, true}, {2, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    ASSERT_EQ(mux->SetSelected(c.position), STATUS_SUCCESS);
    for (AmpSide side : {AmpSide::Left, AmpSide::Right}) {
      // Compares gain and mute together, so selecting an input must also leave its gain at 0.
      EXPECT_EQ(Codec().Amp(0x12, AmpDirection::Input, side, 0), (sim::hw::AmpState{0, c.micMuted}));
      EXPECT_EQ(Codec().Amp(0x12, AmpDirection::Input, side, 1), (sim::hw::AmpState{0, c.mixMuted}));
    }
  }
  EXPECT_EQ(mux->SetSelected(3), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(mux->SetSelected(0), STATUS_INVALID_PARAMETER);
  ULONG selected = 0;
  ASSERT_EQ(mux->GetSelected(&selected), STATUS_SUCCESS);
  // The two refused positions changed nothing: the last valid selection still stands.
  EXPECT_EQ(selected, 2u);
}

TEST_F(CodecNodeTest, PathSelectorReplaysANodeThatComesBackOnce) {
  // Microphone path: source pin 0 and a volume on converter 0x08; mix path: source pin 2 and a volume
  // (here on converter 0x09, to tell the two apart).
  const ULONG micType[] = {7};
  const ULONG mixType[] = {15};
  const UCHAR micConverter[] = {0x08};
  const UCHAR mixConverter[] = {0x09};
  // The two choices are named by the last node of each path, the volumes 1 and 3.
  const ULONG inputs[] = {1, 3};
  // All nodes of both paths. The selector needs them to know which nodes leave the active path and
  // which come back to it.
  const ULONG chain[] = {0, 1, 2, 3};
  ASSERT_EQ(CPinNode::Create(Adapter(), 0, kNodeSourcePin, 0, 1, micType, 0, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(CHdaVolumeNode::Create(Adapter(), 1, 0, 1, micConverter, true, 0), STATUS_SUCCESS);
  ASSERT_EQ(CPinNode::Create(Adapter(), 2, kNodeSourcePin, 0, 1, mixType, 0, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(CHdaVolumeNode::Create(Adapter(), 3, 2, 1, mixConverter, true, 0), STATUS_SUCCESS);
  ASSERT_EQ(CHdaPathMuxNode::Create(Adapter(), 4, 2, inputs, 0x1A, 0x12, 4, chain), STATUS_SUCCESS);
  INodeMux* mux = Mux(4);

  // With the microphone selected, the mix path's volume only caches.
  ASSERT_EQ(mux->SetSelected(1), STATUS_SUCCESS);
  ASSERT_EQ(Level(3)->SetLevel(0, 4 * kInStep), STATUS_SUCCESS);
  // Still 0 dB, step 11, although the level was accepted; written through, it would be 11 + 4 =
  // 15.
  EXPECT_EQ(Gain(0x09, AmpDirection::Input, AmpSide::Left), 11);
  LONG level = 0;
  ASSERT_EQ(Level(3)->GetLevel(0, &level), STATUS_SUCCESS);
  EXPECT_EQ(level, 4 * kInStep);

  // Selecting the mix brings it back: the cached level reaches the hardware; the microphone's now caches.
  ASSERT_EQ(mux->SetSelected(2), STATUS_SUCCESS);
  EXPECT_EQ(Gain(0x09, AmpDirection::Input, AmpSide::Left), 15);
  ASSERT_EQ(Level(1)->SetLevel(0, -kInStep), STATUS_SUCCESS);
  // The microphone path is now the inactive one, so the step down to 10 stays in the cache.
  EXPECT_EQ(Gain(0x08, AmpDirection::Input, AmpSide::Left), 11);

  // Selecting the same path again replays nothing.
  ASSERT_EQ(Adapter()->SendVerb(kVerbSetAmpGainMute, 0x4000 | 0x2000 | 20, 0x09, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(mux->SetSelected(2), STATUS_SUCCESS);
  // The gain of 20 written behind the node's back survives. A replay would have put the cached 15
  // back.
  EXPECT_EQ(Gain(0x09, AmpDirection::Input, AmpSide::Left), 20);
}

TEST_F(CodecNodeTest, PowerUpWritesTheCachedStateBack) {
  const UCHAR front[] = {kFront};
  ASSERT_EQ(CHdaVolumeNode::Create(Adapter(), 0, 0, 1, front, false, 0), STATUS_SUCCESS);
  ASSERT_EQ(CHdaMuteNode::Create(Adapter(), 1, 0, 1, front, false, 0), STATUS_SUCCESS);
  // Only the left channel gets a level and a mute, which leaves the right side to show what
  // happens without a cached value.
  ASSERT_EQ(Level(0)->SetLevel(0, -10 * kOutStep), STATUS_SUCCESS);
  ASSERT_EQ(Switch(1)->SetSwitch(0, 1), STATUS_SUCCESS);

  POWER_STATE state;
  state.DeviceState = PowerDeviceD3;
  // The way back to D0 is what resets the codec, so the nodes have to write their state again
  // after that reset.
  Adapter()->PowerChangeState(state);
  state.DeviceState = PowerDeviceD0;
  Adapter()->PowerChangeState(state);  // the function reset returns every amplifier to its power-on state
  // Volume and mute share one amplifier, so the two replays must each keep the other's part: gain
  // 77 here and the mute bit below.
  EXPECT_EQ(Gain(kFront, AmpDirection::Output, AmpSide::Left), 77);
  EXPECT_TRUE(Muted(kFront, AmpDirection::Output, AmpSide::Left));
  // The right side has nothing cached: it stays at the fixture's power-on state, unmuted at 0 dB.
  EXPECT_EQ(Gain(kFront, AmpDirection::Output, AmpSide::Right), 87);
  EXPECT_FALSE(Muted(kFront, AmpDirection::Output, AmpSide::Right));
}

// What the front jack hears of a constant block through the converter while the nodes change its
// amplifier: -12 dB is 16 steps, mute is silence, 0 dB is the block itself.
TEST_F(CodecNodeTest, VolumeAndMuteNodesSetTheLevelAtTheJack) {
  const UCHAR front[] = {kFront};
  ASSERT_EQ(CHdaVolumeNode::Create(Adapter(), 0, 0, 1, front, false, 0), STATUS_SUCCESS);
  ASSERT_EQ(CHdaMuteNode::Create(Adapter(), 1, 0, 1, front, false, 0), STATUS_SUCCESS);
  // The encoder's result is dereferenced unchecked, which is fine for this fixed format; a format
  // it cannot encode would have no value.
  const USHORT format = *sim::hw::EncodeStreamFormat(48000, 16, 2);
  Codec().Execute(ULONG(kFront) << 20 | 0x706u << 8 | 0x10);  // stream 1, channel 0
  // The format verb has a 4-bit code and a 16-bit payload, hence the shift by 16 where the stream
  // verb above is shifted by 8.
  Codec().Execute(ULONG(kFront) << 20 | 0x2u << 16 | format);
  UCHAR jack = 0;
  // Looks for the first pin that the front converter feeds instead of fixing its number; the
  // recorder must sit on that pin to hear the block.
  for (UCHAR pin = 0x10; pin < 0x30 && !jack; ++pin)
    if (Codec().ConverterFeeding(pin) == kFront) jack = pin;
  ASSERT_NE(jack, 0);
  auto recorder = std::make_shared<sim::hw::MemoryRecorder>();
  Codec().SetSink(jack, recorder);
  // Four stereo frames, left positive and right negative, so swapped channels would not compare
  // equal.
  const SHORT block[8] = {8000, -8000, 8000, -8000, 8000, -8000, 8000, -8000};
  auto play = [&] {
    recorder->Clear();
    // Stream 1 has to match the number given to the converter above.
    Codec().ReceiveRender(1, format, reinterpret_cast<const BYTE*>(block), 4);
    std::vector<SHORT> heard(8);
    const std::vector<BYTE> data = recorder->Data();
    if (data.size() == sizeof block) std::memcpy(heard.data(), data.data(), sizeof block);
    return heard;
  };
  const std::vector<SHORT> original(block, block + 8);
  ASSERT_EQ(Switch(1)->SetSwitch(0, 0), STATUS_SUCCESS);
  ASSERT_EQ(Switch(1)->SetSwitch(1, 0), STATUS_SUCCESS);
  EXPECT_EQ(play(), original);
  // -12 dB is -786432, which is 16 steps of 49152 below the top: gain 71.
  for (ULONG channel : {0u, 1u}) ASSERT_EQ(Level(0)->SetLevel(channel, -12 << 16), STATUS_SUCCESS);
  const std::vector<SHORT> lowered = play();
  // About 2010 of the original 8000. Dividing the right channel by -8000 keeps the ratio positive
  // for the logarithm.
  EXPECT_NEAR(20 * std::log10(lowered[0] / 8000.0), -12.0, 0.1);
  EXPECT_NEAR(20 * std::log10(lowered[1] / -8000.0), -12.0, 0.1);
  ASSERT_EQ(Switch(1)->SetSwitch(0, 1), STATUS_SUCCESS);
  ASSERT_EQ(Switch(1)->SetSwitch(1, 1), STATUS_SUCCESS);
  EXPECT_EQ(play(), std::vector<SHORT>(8, 0));
  ASSERT_EQ(Switch(1)->SetSwitch(0, 0), STATUS_SUCCESS);
  ASSERT_EQ(Switch(1)->SetSwitch(1, 0), STATUS_SUCCESS);
  // Unmuting alone would bring back the lowered block, as the mute keeps the gain, so the level
  // has to return to 0 as well.
  for (ULONG channel : {0u, 1u}) ASSERT_EQ(Level(0)->SetLevel(channel, 0), STATUS_SUCCESS);
  EXPECT_EQ(play(), original) << "bit-exact again at 0 dB";
}

}  // namespace
