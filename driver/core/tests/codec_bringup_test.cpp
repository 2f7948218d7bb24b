#include "driver/core/codec_bringup.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/core/endpoint_type.h"
#include "driver/core/stream_engine_interface.h"
#include "driver/core/tests/core_test_machine.h"
#include "platform/hw/codec_ids.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"

namespace {

using core_test::As;

// The card's line-out group with its side jack moved to an association of its own: a 3-jack group
// (sequences 0 to 2) and an association that has only a sequence-3 pin.
constexpr UCHAR kSidePin = 0x17;
constexpr ULONG kSideAlone = 0x01012093;  // association 9, sequence 3

class BringUpTest : public ::testing::Test {
 protected:
  void Boot(core_test::MachineSetup setup = {}) {
    machine_ = std::make_unique<core_test::CoreMachine>(std::move(setup));
    ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
    if (!machine_->Adapter()) {
      ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
    }
  }
  void TearDown() override {
    machine_.reset();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  CHdaAudioHal* Adapter() { return machine_->Adapter(); }
  IStreamEngine* Engine(ULONG index) {
    IStreamEngine* engine = nullptr;
    EXPECT_EQ(Adapter()->GetStreamEngine(index, &engine), STATUS_SUCCESS);
    return engine;
  }
  std::vector<ULONG> EndpointTypes() {
    std::vector<ULONG> types;
    for (ULONG i = 0; i < Adapter()->GetStreamEngineCount(); ++i) types.push_back(Engine(i)->GetTypeIndex());
    return types;
  }
  // The pin node at the jack end of an endpoint (the sink of a render chain, the first source of a capture).
  IEndpointPinType* JackPin(IStreamEngine* engine) {
    const ULONG kind = engine->IsCapture() ? kNodeSourcePin : kNodeSinkPin;
    for (ULONG i = 0; i < engine->GetPinCount(); ++i) {
      ICodecNode* node = nullptr;
      engine->GetPin(i, &node);
      if (node->GetKind() == kind) return As<IEndpointPinType>(node, IID_IEndpointPinType);
    }
    return nullptr;
  }
  std::vector<JackDescription> Jacks(IStreamEngine* engine) {
    IEndpointPinType* pin = JackPin(engine);
    std::vector<JackDescription> jacks(pin->GetJackCount());
    pin->GetJackDescriptions(static_cast<ULONG>(jacks.size() * sizeof(JackDescription)), jacks.data());
    return jacks;
  }
  ULONG MaxChannels(IStreamEngine* engine) {
    ULONG channels = 0;
    for (ULONG i = 0; i < engine->GetFormatCount(); ++i) {
      WAVEFORMATEXTENSIBLE format{};
      engine->GetFormat(i, &format);
      channels = std::max<ULONG>(channels, format.Format.nChannels);
    }
    return channels;
  }
  UnsolicitedRegistration* RegistrationOf(UCHAR nodeId) {
    for (auto* r = Adapter()->Registrations(); r; r = r->next) {
      if (r->nodeId == nodeId) return r;
    }
    return nullptr;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
};

TEST_F(BringUpTest, EndpointsFollowTheJackGroups) {
  const struct {
    const char* name;
    const char* fixture;
    std::vector<std::pair<UCHAR, ULONG>> pinConfigs;
    std::vector<ULONG> types;
    ULONG lineOutChannels;  // of the first endpoint, 0 when it is no line out
  } cases[] = {
      // A speaker pin makes no endpoint; the rear mic records beside the stereo mix.
      {"four-jack line out", "ref_a_codec_a", {}, {1, 2, 3, 17, 11, 6, 9}, 8},
      {"three-jack line out", "ref_a_codec_a", {{kSidePin, kSideAlone}}, {1, 2, 3, 17, 11, 6, 9}, 6},
      {"a second line-out group",
       "ref_a_codec_a",
       {{kSidePin, kSideAlone & ~0xFu}},
       {1, 1, 2, 3, 17, 11, 6, 9},
       6},
      {"sequence 1 alone", "sequence1_only", {}, {2}, 0},
      {"partner board", "partner_codec_b", {}, {1, 2, 7, 6}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core_test::MachineSetup setup;
    setup.codecFile = sim::hw::CodecDescriptionPath(c.fixture);
    setup.pinConfigs = c.pinConfigs;
    Boot(setup);
    EXPECT_EQ(EndpointTypes(), c.types);
    if (c.lineOutChannels) {
      EXPECT_EQ(MaxChannels(Engine(0)), c.lineOutChannels);
    }
    machine_.reset();
  }
}

TEST_F(BringUpTest, JackDescriptionsComeFromThePinConfiguration) {
  core_test::MachineSetup setup;
  setup.pinConfigs = {{kSidePin, kSideAlone}};
  Boot(setup);
  const auto lineOut = Jacks(Engine(0));
  ASSERT_EQ(lineOut.size(), 3u);
  const ULONG channels[] = {0x3, 0xC, 0x30};
  const ULONG colors[] = {0x00FF00, 0xFF8000, 0};  // green, orange, black
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lineOut[i].channelMapping, channels[i]) << i;
    EXPECT_EQ(lineOut[i].color, colors[i]) << i;
    EXPECT_EQ(lineOut[i].geoLocation, 1u) << i;
    EXPECT_EQ(lineOut[i].portConnection, 0u) << i;  // a jack
    EXPECT_EQ(lineOut[i].isConnected, 1u) << i;
    EXPECT_EQ(lineOut[i].reserved, 1u) << i;
  }
  const auto frontMic = Jacks(Engine(4));
  ASSERT_EQ(frontMic.size(), 1u);
  EXPECT_EQ(frontMic[0].color, 0xFF0080u);
  EXPECT_EQ(frontMic[0].geoLocation, 2u);
  // The CD pin: fixed, location 0, no presence detection.
  const auto cd = Jacks(Engine(6));
  ASSERT_EQ(cd.size(), 1u);
  EXPECT_EQ(cd[0].geoLocation, 14u);
  EXPECT_EQ(cd[0].portConnection, 1u);
  EXPECT_EQ(cd[0].isConnected, 0u);
  EXPECT_EQ(cd[0].connectionType, 2u);
}

TEST_F(BringUpTest, ChainsTakeConsecutiveIdsAndRegisterTheirJacks) {
  Boot();
  // Node ids run over the whole adapter, consecutive within an endpoint.
  ULONG expected = 0;
  for (ULONG e = 0; e < Adapter()->GetStreamEngineCount(); ++e) {
    IStreamEngine* engine = Engine(e);
    for (ULONG i = 0; i < engine->GetPinCount(); ++i) {
      ICodecNode* node = nullptr;
      ASSERT_EQ(engine->GetPin(i, &node), STATUS_SUCCESS);
      EXPECT_EQ(node->GetId(), expected++) << "endpoint " << e << " node " << i;
    }
  }
  EXPECT_EQ(Adapter()->GetNodeCount(), expected);

  // The headphone: stream pin, mute and volume on its mixer, the pin's gain pad, the jack.
  IStreamEngine* headphone = Engine(1);
  std::vector<ULONG> kinds;
  for (ULONG i = 0; i < headphone->GetPinCount(); ++i) {
    ICodecNode* node = nullptr;
    headphone->GetPin(i, &node);
    kinds.push_back(node->GetKind());
  }
  EXPECT_EQ(kinds,
            (std::vector<ULONG>{kNodeSourcePin, kNodeMute, kNodeVolume, kNodeDeviceSpecific, kNodeSinkPin}));
  ICodecNode* volume = nullptr;
  ICodecNode* sink = nullptr;
  headphone->GetPin(2, &volume);
  headphone->GetPin(4, &sink);

  const struct {
    UCHAR nodeId;
    ULONG kind;   // 0: not registered
    ULONG value;  // 0: not checked
  } cases[] = {
      {0x14, kUnsolicitedJack, 0},  // value checked below
      {0x13, kUnsolicitedControl, volume->GetId()},
      {0x18, kUnsolicitedJack, sink->GetId()},
      {0x19, 0, 0},  // S/PDIF out
      {0x1D, 0, 0},  // no presence detection
      {0x1E, 0, 0},  // speaker
      {0x15, 0, 0},  // a line-out jack other than the group's first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "node " << int{c.nodeId});
    UnsolicitedRegistration* registration = RegistrationOf(c.nodeId);
    ASSERT_EQ(registration != nullptr, c.kind != 0);
    if (!registration) continue;
    EXPECT_EQ(registration->kind, c.kind);
    if (c.value) {
      EXPECT_EQ(registration->value, c.value);
    }
    EXPECT_TRUE(machine_->Codec().Unsolicited(c.nodeId).enabled);
  }
  // The line out's registration carries its sink pin.
  ICodecNode* lineOutSink = nullptr;
  Engine(0)->GetPin(Engine(0)->GetPinCount() - 1, &lineOutSink);
  EXPECT_EQ(RegistrationOf(0x14)->value, lineOutSink->GetId());
}

TEST_F(BringUpTest, NothingRegisteredStartsNoThread) {
  // A line out without presence detection, whose converter amplifier cannot mute.
  Boot({sim::hw::CodecDescriptionPath("amp_without_mute")});
  EXPECT_EQ(Adapter()->Registrations(), nullptr);
  const int withoutRegistrations = sim::LiveThreadCount();
  // The endpoint mutes in software.
  ICodecNode* mute = nullptr;
  ASSERT_EQ(Engine(0)->GetPin(1, &mute), STATUS_SUCCESS);
  EXPECT_EQ(mute->GetKind(), kNodeMute);
  EXPECT_NE(As<IStreamProcessor>(mute, IID_IStreamProcessor), nullptr);
  machine_.reset();

  // The same machine with registered jacks runs one thread more: the notification thread.
  Boot();
  EXPECT_EQ(sim::LiveThreadCount(), withoutRegistrations + 1);
}

// What reaches the adapter's callback object, and on which thread.
struct Notifications {
  std::vector<AdapterNotification> received;
  HANDLE thread = nullptr;
  // Raised again from inside the first notification (a response while the thread walks its list).
  sim::hw::Codec* codec = nullptr;
  UCHAR raiseAgain = 0;

  static void Callback(PVOID context, PVOID argument1, PVOID) {
    auto* self = static_cast<Notifications*>(context);
    self->received.push_back(*static_cast<AdapterNotification*>(argument1));
    self->thread = PsGetCurrentThreadId();
    if (self->raiseAgain && self->received.size() == 1) {
      self->codec->RaiseUnsolicited(self->raiseAgain, 0, 0);
      LARGE_INTEGER oneMs;
      oneMs.QuadPart = -10000;
      KeDelayExecutionThread(KernelMode, FALSE, &oneMs);  // the response is delivered meanwhile
    }
  }
};

TEST_F(BringUpTest, ControlEventsReachTheCallbackObjectFromTheThread) {
  Boot();
  Notifications notifications;
  notifications.codec = &machine_->Codec();
  notifications.raiseAgain = 0x13;
  PVOID registration = nullptr;
  ASSERT_EQ(Adapter()->RegisterCallback(&Notifications::Callback, &notifications, &registration),
            STATUS_SUCCESS);

  // The headphone mixer's volume changed: the volume node's id; a second change during the walk is
  // reported too.
  machine_->Codec().RaiseUnsolicited(0x13, 0, 0);
  sim::RunFor(sim::Ms(10));
  const ULONG volume = RegistrationOf(0x13)->value;
  ASSERT_EQ(notifications.received.size(), 2u);
  for (const AdapterNotification& n : notifications.received) {
    EXPECT_EQ(n.code, kNotifyControlChange);
    EXPECT_EQ(n.detail, kNotifyControlChangeDetail);
    EXPECT_EQ(n.value, volume);
    EXPECT_EQ(n.flag, 0u);
  }
  EXPECT_NE(notifications.thread, PsGetCurrentThreadId());

  // A jack off the headset board notifies nothing, and its flag is cleared for the next one.
  notifications.received.clear();
  machine_->Codec().SetJackPresence(0x18, true);
  sim::RunFor(sim::Ms(10));
  EXPECT_TRUE(notifications.received.empty());
  EXPECT_EQ(RegistrationOf(0x18)->fired, 0);
  EXPECT_EQ(Adapter()->UnregisterCallback(registration), STATUS_SUCCESS);
}

TEST_F(BringUpTest, HeadsetMicrophoneJackFollowsTheGpi) {
  const struct {
    ULONG gpi;
    bool notified;
    ULONG_PTR firstConfig;
  } cases[] = {
      {0x20, true, 1},
      {0x28, true, 0},   // second microphone configuration
      {0x60, false, 0},  // microphone functions suppressed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gpi);
    Boot({sim::hw::CodecDescriptionPath("headset_codec_c")});
    machine_->Codec().SetGpiData(c.gpi);
    Notifications notifications;
    PVOID registration = nullptr;
    ASSERT_EQ(Adapter()->RegisterCallback(&Notifications::Callback, &notifications, &registration),
              STATUS_SUCCESS);
    const UCHAR micPin = 0x09;
    ASSERT_EQ(Adapter()->BoardJackPin(), micPin);
    machine_->Codec().SetJackPresence(micPin, true);
    sim::RunFor(sim::Ms(10));
    ASSERT_EQ(notifications.received.size(), c.notified ? 1u : 0u);
    if (c.notified) {
      const AdapterNotification& n = notifications.received[0];
      EXPECT_EQ(n.code, kNotifyHeadsetJack);
      EXPECT_EQ(n.detail, kNotifyHeadsetJackDetail);
      EXPECT_EQ(n.value, Adapter()->BoardJackValue());
      EXPECT_EQ(n.flag, c.firstConfig);
    }
    // The line out's jack on the same board tells nobody.
    notifications.received.clear();
    machine_->Codec().SetJackPresence(0x06, true);
    sim::RunFor(sim::Ms(10));
    EXPECT_TRUE(notifications.received.empty());
    Adapter()->UnregisterCallback(registration);
    machine_.reset();
  }
}

TEST_F(BringUpTest, ReturnToD0ProgramsPinsAndRearmsEveryRegistration) {
  core_test::MachineSetup setup;
  setup.startAdapter = true;
  Boot(setup);
  sim::hw::Codec& codec = machine_->Codec();
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD0), STATUS_SUCCESS);

  const struct {
    UCHAR pin;
    UCHAR control;
  } pins[] = {{0x14, 0x40}, {0x16, 0x40}, {0x17, 0x40}, {0x18, 0x40},
              {0x1A, 0x20}, {0x1B, 0x20}, {0x1D, 0x20}};
  for (const auto& p : pins) EXPECT_EQ(codec.PinControl(p.pin), p.control) << int{p.pin};
  // Output jacks, input jacks and controls alike.
  for (UCHAR nodeId : {0x14, 0x18, 0x13, 0x1A, 0x1B, 0x1C}) {
    SCOPED_TRACE(int{nodeId});
    ASSERT_NE(RegistrationOf(nodeId), nullptr);
    EXPECT_TRUE(codec.Unsolicited(nodeId).enabled);
    EXPECT_EQ(codec.Unsolicited(nodeId).tag, RegistrationOf(nodeId)->tag);
  }
  // The S/PDIF converter is digital again.
  EXPECT_EQ(codec.Converter(0x07).digital & 1, 1);
}

}  // namespace
