/*
 * Runs the HDA adapter against a simulated bus and codec: interface queries, failed construction,
 * verb composition, codec checks, list lookups, DMA engines, unsolicited responses, teardown and
 * power changes. Tests boot a machine without endpoints, create the adapter and add only the nodes
 * or registrations they need. Responses and threads make progress when the simulated scheduler
 * runs, so RunPending or RunFor comes before their effects are checked. After each test the
 * machine is destroyed first, and then no pool memory and no timer resolution request may remain.
 * The power tests let the machine start the adapter, so that transitions can be sent through
 * port-class.
 */
#include "driver/core/hda_audio_hal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "driver/core/codec_node_interfaces.h"
#include "driver/core/codec_nodes.h"
#include "driver/core/stream_engine_interface.h"
#include "driver/core/tests/core_test_machine.h"
#include "platform/base/format.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/ktime.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/scheduler.h"

namespace {

using sim::hw::AmpDirection;
using sim::hw::AmpSide;

class AdapterTest : public ::testing::Test {
 protected:
  // The adapter's own parts, on a codec whose pins make no endpoint.
  void Boot(core_test::MachineSetup setup = {}) {
    // Applied to the caller's setup too, so a test that picks its own codec description still gets
    // no endpoints.
    setup.endpoints = false;
    machine_ = std::make_unique<core_test::CoreMachine>(std::move(setup));
    ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
  }
  void TearDown() override {
    // The adapter holds pool memory and, while in D0, a timer resolution request. Both are given
    // back only when it is destroyed, so the checks have to follow the reset.
    machine_.reset();
    EXPECT_EQ(sim::PoolLeakReport(), "");
    EXPECT_EQ(sim::TimerResolutionRequests(), 0);
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
};

// The card's fixture with its codec at another link address.
std::string CodecAtAddress(const std::filesystem::path& folder, int address) {
  std::ifstream in(sim::hw::CodecDescriptionPath("ref_a_codec_a"));
  std::stringstream text;
  text << in.rdbuf();
  std::string description = text.str();
  // The searched text is 7 characters long with both line breaks, so adding 7 to its position
  // gives the start of the line after the codec header, where the address line goes in.
  description.insert(description.find("\ncodec\n") + 7, "  address " + std::to_string(address) + "\n");
  const auto path = folder / "address.codec";
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before its path is handed out.
  std::ofstream(path) << description;
  return path.string();
}

// The object name contains the address of the IAudioHal base. The cast matters because with
// several bases another interface pointer to the same adapter can have a different address and so
// give another name.
std::u16string CallbackName(CHdaAudioHal* adapter) {
  return sim::FormatWideF(u"\\Callback\\AudioHalAddr%p", static_cast<IAudioHal*>(adapter));
}

// Opens the object only if it exists, since the Create argument is FALSE; a missing name gives
// STATUS_OBJECT_NAME_NOT_FOUND. On success the caller owns a reference and has to drop it with
// ObDereferenceObject. The UNICODE_STRING points into name, which must stay alive during the call.
NTSTATUS OpenCallbackObject(const std::u16string& name, PCALLBACK_OBJECT* object) {
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, name.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  return ExCreateCallback(object, &attributes, FALSE, FALSE);
}

TEST_F(AdapterTest, AnswersItsInterfaces) {
  Boot();
  ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
  CHdaAudioHal* adapter = machine_->Adapter();
  // A null expected pointer marks an interface the adapter must refuse. IUnknown has to give the
  // same pointer as IAudioHal, because COM compares IUnknown pointers to tell whether two
  // interfaces belong to one object.
  const struct {
    const char* name;
    const IID& iid;
    PVOID expected;
  } cases[] = {
      {"IUnknown", IID_IUnknown, static_cast<IAudioHal*>(adapter)},
      {"IAudioHal", IID_IAudioHal, static_cast<IAudioHal*>(adapter)},
      {"IHdaBusAccess", IID_IHdaBusAccess, static_cast<IHdaBusAccess*>(adapter)},
      {"IAdapterPowerManagement", IID_IAdapterPowerManagement,
       static_cast<IAdapterPowerManagement*>(adapter)},
      {"ICodecNode", IID_ICodecNode, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null start value shows that a refused query really clears the output pointer.
    PVOID object = reinterpret_cast<PVOID>(1);
    const NTSTATUS status = adapter->QueryInterface(c.iid, &object);
    EXPECT_EQ(status, c.expected ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    EXPECT_EQ(object, c.expected);
    // A successful query adds a reference. Left unreleased, it would keep the adapter alive past
    // the machine and show up in the leak check.
    if (NT_SUCCESS(status)) static_cast<IUnknown*>(object)->Release();
  }
}

// The adapter and its ASIO port come from the pool together: without either there is no adapter.
TEST_F(AdapterTest, AnAdapterWithoutMemoryForItselfOrItsAsioPortIsNotMade) {
  Boot();
  const ULONG tag = sim::PoolTagFromString("PcCr");
  // With 1 the first allocation under the tag fails, with 2 the second. In the second case one
  // block has already been allocated, so a live count of 0 proves that it is freed again.
  for (unsigned failing : {1u, 2u}) {
    SCOPED_TRACE(failing);
    sim::PoolFailAllocation(tag, failing);
    CHdaAudioHal* adapter = reinterpret_cast<CHdaAudioHal*>(1);
    EXPECT_EQ(CHdaAudioHal::Create(&adapter), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(adapter, nullptr);
    EXPECT_EQ(sim::PoolLiveCount(tag), 0u);
    EXPECT_EQ(sim::TimerResolutionRequests(), 0);
  }
}

TEST_F(AdapterTest, BusAccessBeforeTheBusInterfaceFails) {
  Boot();
  CHdaAudioHal* adapter = nullptr;
  // Calls Create directly instead of going through the machine, which leaves the adapter without
  // its bus interface and its lists.
  ASSERT_EQ(CHdaAudioHal::Create(&adapter), STATUS_SUCCESS);
  ULONG response = 0xDEAD;
  EXPECT_EQ(adapter->SendVerb(kVerbGetParameter, kParamVendorId, 0, &response), STATUS_UNSUCCESSFUL);
  // Without a bus the response is left untouched. This differs from a transfer that was tried and
  // failed, which writes 0.
  EXPECT_EQ(response, 0xDEADu);
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  HANDLE handle = nullptr;
  USHORT word = 0;
  EXPECT_EQ(adapter->AllocateDmaEngine(FALSE, &format, &handle, &word), STATUS_INVALID_DEVICE_REQUEST);
  // The handle is still null because no engine was allocated; the calls must fail on the absent
  // bus interface before they use it.
  EXPECT_EQ(adapter->AllocateDmaBuffer(handle, 4096, nullptr, nullptr, nullptr, nullptr),
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(adapter->SetDmaEngineState(handle, RunState), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(adapter->FreeDmaBuffer(handle), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(adapter->FreeDmaEngine(handle), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(adapter->GetLinkPositionRegister(handle), nullptr);
  // Without lists there is nothing to look up.
  IStreamEngine* engine = nullptr;
  EXPECT_EQ(adapter->GetStreamEngine(0, &engine), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(adapter->GetStreamEngineCount(), 0u);
  // This adapter was never handed to the machine, so the test has to give up its reference itself.
  adapter->Release();
}

TEST_F(AdapterTest, ComposesCommandWordsWithTheCodecAddress) {
  auto folder = sim::MachineDirectory::CreateTemporary();
  Boot({CodecAtAddress(folder->Root(), 3)});
  ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
  CHdaAudioHal* adapter = machine_->Adapter();
  ASSERT_EQ(adapter->CodecAddress(), 3);

  // A 12-bit verb with an 8-bit payload: parameter 0x09 of node 2.
  ULONG caps = 0;
  ASSERT_EQ(adapter->SendVerb(kVerbGetParameter, 0x09, 0x02, &caps), STATUS_SUCCESS);
  EXPECT_NE(caps, 0u);
  // The command word is put together from address 3 in bits 31-28, node 0x02 in bits 27-20, verb
  // 0xF00 in bits 19-8 and payload 0x09 in bits 7-0, which makes 0x302F0009. Running that word
  // directly on the codec must give the same answer as SendVerb.
  EXPECT_EQ(caps, machine_->Codec().Execute(3u << 28 | 0x002F0009));

  // A 4-bit verb with a 16-bit payload: the left output gain of node 2, as the endpoint builder unmutes it.
  ASSERT_EQ(adapter->SendVerb(kVerbSetAmpGainMute, 0xA000 | 0x25, 0x02, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(machine_->Codec().Amp(0x02, AmpDirection::Output, AmpSide::Left),
            (sim::hw::AmpState{0x25, false}));
  // Payload 0xA000 sets bit 15 for the output amplifier and bit 13 for the left side only, so the
  // right side keeps the gain it had before.
  EXPECT_EQ(machine_->Codec().Amp(0x02, AmpDirection::Output, AmpSide::Right), (sim::hw::AmpState{0x57, false}));
  ULONG gain = 0;
  ASSERT_EQ(adapter->SendVerb(kVerbGetAmpGainMute, 0xA000, 0x02, &gain), STATUS_SUCCESS);
  EXPECT_EQ(gain, 0x25u);

  // A failed transfer answers 0.
  machine_->Bus().FailRoutine(sim::hda::BusRoutine::TransferCodecVerbs, STATUS_IO_DEVICE_ERROR);
  // A nonzero start value, so that the 0 checked below must have been written by the failing call.
  ULONG response = 0xDEAD;
  EXPECT_EQ(adapter->SendVerb(kVerbGetParameter, 0x09, 0x02, &response), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(response, 0u);
}

TEST_F(AdapterTest, InitCreatesTheNamedCallbackObjectAndTeardownRemovesIt) {
  Boot();
  ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
  CHdaAudioHal* adapter = machine_->Adapter();
  EXPECT_EQ(adapter->PowerState(), PowerDeviceD0);
  EXPECT_EQ(adapter->GetDeviceObject(), machine_->Fdo());
  EXPECT_EQ(adapter->FunctionGroupNode(), 1);

  PCALLBACK_OBJECT object = nullptr;
  const std::u16string name = CallbackName(adapter);
  ASSERT_EQ(OpenCallbackObject(name, &object), STATUS_SUCCESS);
  // Static because the callback is passed as a plain function pointer, and a lambda that captures
  // a local does not convert to one. It is set to 0 separately, since a static keeps its value if
  // the test runs again in the same process.
  static int calls;
  calls = 0;
  PVOID registration = nullptr;
  ASSERT_EQ(adapter->RegisterCallback([](PVOID, PVOID, PVOID) { ++calls; }, nullptr, &registration),
            STATUS_SUCCESS);
  ExNotifyCallback(object, nullptr, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(adapter->UnregisterCallback(registration), STATUS_SUCCESS);
  // Dropped before the adapter is released; a reference still held here could keep the object in
  // existence and spoil the lookup at the end.
  ObDereferenceObject(object);

  machine_->ReleaseAdapter();
  // The name was built while the adapter existed, as it contains its address. Opening it now has
  // to fail, which shows that teardown removed the object.
  EXPECT_EQ(OpenCallbackObject(name, &object), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(AdapterTest, RefusesCodecsThatAreNotOurs) {
  const struct {
    const char* fixture;
    NTSTATUS status;
  } cases[] = {
      {"unsupported", STATUS_NO_SUCH_DEVICE},
      {"modem_group", STATUS_INVALID_DEVICE_REQUEST},
      {"family", STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    Boot({sim::hw::CodecDescriptionPath(c.fixture)});
    EXPECT_EQ(machine_->CreateAdapter(), c.status);
    // Destroyed inside the loop so that the leak report covers this codec alone. For the refused
    // ones it shows that a creation abandoned halfway gives back what it had allocated.
    machine_.reset();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
}

TEST_F(AdapterTest, ListLookupsStopAtTheCount) {
  Boot();
  ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
  CHdaAudioHal* adapter = machine_->Adapter();
  const ULONG types[] = {0};
  // The node adds itself to the adapter's list while it is being created, so the count below is 1
  // with no separate AddNode call.
  ASSERT_EQ(CPinNode::Create(adapter, 0, kNodeSourcePin, 0, 1, types, 0, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(adapter->GetNodeCount(), 1u);

  ICodecNode* node = reinterpret_cast<ICodecNode*>(1);
  // With one node in the list, index 1 equals the count and is the first one refused. The output
  // pointer is cleared as well.
  EXPECT_EQ(adapter->GetNode(1, &node), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(adapter->GetNode(0, &node), STATUS_SUCCESS);
  EXPECT_EQ(node->GetId(), 0u);
  IStreamEngine* engine = reinterpret_cast<IStreamEngine*>(1);
  EXPECT_EQ(adapter->GetStreamEngine(adapter->GetStreamEngineCount(), &engine), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(adapter->AddNode(nullptr), STATUS_INVALID_PARAMETER);

  // A list entry that cannot be had leaves the node to its creator.
  sim::PoolFailAllocation(sim::PoolTagFromString("Lis"), 1);
  // The node is already allocated when its list entry fails, so Create has to free it. The count
  // stays at 1, and the leak check in TearDown would report a node left behind.
  EXPECT_EQ(CPinNode::Create(adapter, 1, kNodeSourcePin, 0, 1, types, 0, nullptr),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(adapter->GetNodeCount(), 1u);
}

TEST_F(AdapterTest, DmaEnginesTakeTheStreamFormat) {
  Boot();
  ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
  CHdaAudioHal* adapter = machine_->Adapter();
  // 24 valid bits in 32-bit containers: the extensible format's valid bits reach the converter format.
  WAVEFORMATEXTENSIBLE format{};
  // The fields agree with each other: 2 channels of 4 bytes give a block of 8, and 48000 blocks
  // per second give 384000 bytes. The 22 is the size of the extensible part after the base
  // structure.
  format.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 32, 22};
  format.Samples.wValidBitsPerSample = 24;
  format.dwChannelMask = 3;
  // In 0x0031 the low digit is the channel count minus one, so 1 means stereo, and the 3 in bits
  // 6-4 means 24 bits. Using the 32-bit container size instead would give 0x0041.
  const struct {
    BOOLEAN capture;
    USHORT word;
  } cases[] = {{FALSE, 0x0031}, {TRUE, 0x0031}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capture ? "capture" : "render");
    HANDLE handle = nullptr;
    USHORT word = 0xFFFF;
    ASSERT_EQ(adapter->AllocateDmaEngine(c.capture, &format.Format, &handle, &word), STATUS_SUCCESS);
    EXPECT_EQ(word, c.word);
    PMDL mdl = nullptr;
    SIZE_T size = 0;
    ULONG fifo = 0;
    UCHAR streamId = 0;
    ASSERT_EQ(adapter->AllocateDmaBuffer(handle, 4800, &mdl, &size, &fifo, &streamId), STATUS_SUCCESS);
    EXPECT_EQ(size, 4800u);
    EXPECT_NE(streamId, 0);
    volatile ULONG* position = adapter->GetLinkPositionRegister(handle);
    ASSERT_NE(position, nullptr);
    ASSERT_EQ(adapter->SetDmaEngineState(handle, StopState), STATUS_SUCCESS);
    ASSERT_EQ(adapter->SetDmaEngineState(handle, RunState), STATUS_SUCCESS);
    sim::RunFor(sim::Ms(5));
    // The stream moves 384 bytes per millisecond, so 5 ms make 1920 bytes. That is below the
    // buffer's 4800, so the position has not wrapped yet.
    EXPECT_EQ(*position, 5u * 384);
    // Taken down in the reverse order of setup: the stream is stopped and reset before its buffer
    // is freed, and the engine goes last because the buffer belongs to it.
    EXPECT_EQ(adapter->SetDmaEngineState(handle, StopState), STATUS_SUCCESS);
    EXPECT_EQ(adapter->SetDmaEngineState(handle, ResetState), STATUS_SUCCESS);
    EXPECT_EQ(adapter->FreeDmaBuffer(handle), STATUS_SUCCESS);
    EXPECT_EQ(adapter->FreeDmaEngine(handle), STATUS_SUCCESS);
  }
  EXPECT_EQ(adapter->GetLinkPositionRegister(nullptr), nullptr);
  EXPECT_EQ(machine_->Bus().EnginesAllocated(sim::hw::StreamDirection::Render), 0);
}

TEST_F(AdapterTest, UnsolicitedResponsesCoalesceUntilTheThreadClearsTheFlag) {
  Boot();
  ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
  CHdaAudioHal* adapter = machine_->Adapter();
  ASSERT_EQ(adapter->RegisterUnsolicited(kUnsolicitedJack, 7, 0x14), STATUS_SUCCESS);
  ASSERT_EQ(adapter->RegisterUnsolicited(kUnsolicitedControl, 9, 0x06), STATUS_SUCCESS);
  // New registrations go to the head of the list, so the control entry registered last comes first
  // and the jack entry follows it.
  UnsolicitedRegistration* control = adapter->Registrations();
  UnsolicitedRegistration* jack = control->next;
  ASSERT_EQ(jack->nodeId, 0x14);
  EXPECT_TRUE(machine_->Codec().Unsolicited(0x14).enabled);
  // The adapter chooses the tag and programs it into the codec. Responses carry it back, and that
  // is how they are matched to a registration.
  EXPECT_EQ(machine_->Codec().Unsolicited(0x14).tag, jack->tag);

  // Two responses before anyone looked: one event, the registration fired.
  machine_->Codec().SetJackPresence(0x14, false);
  machine_->Codec().SetJackPresence(0x14, true);
  // Responses are delivered only when the scheduler runs, so both presence changes are waiting by
  // now and are handled without any thread clearing the flag in between.
  sim::RunPending();
  EXPECT_EQ(KeReadStateEvent(adapter->JackEvent()), 1);
  EXPECT_EQ(KeReadStateEvent(adapter->ControlEvent()), 0);
  EXPECT_EQ(jack->fired, 1);

  // While the flag stays set, further responses set nothing.
  KeResetEvent(adapter->JackEvent());
  machine_->Codec().SetJackPresence(0x14, false);
  sim::RunPending();
  EXPECT_EQ(KeReadStateEvent(adapter->JackEvent()), 0);

  // Once the thread has cleared it, the next one counts again.
  InterlockedExchange(&jack->fired, 0);
  machine_->Codec().SetJackPresence(0x14, true);
  sim::RunPending();
  EXPECT_EQ(KeReadStateEvent(adapter->JackEvent()), 1);

  // A control registration has its own event; a tag nobody registered is ignored.
  machine_->Codec().RaiseUnsolicited(0x06, 0, 0);
  sim::RunPending();
  EXPECT_EQ(KeReadStateEvent(adapter->ControlEvent()), 1);
  KeResetEvent(adapter->ControlEvent());
  KeResetEvent(adapter->JackEvent());
  HDAUDIO_CODEC_RESPONSE stray{};
  // An unsolicited response carries its tag in bits 31-26, and 0x3F is the largest tag that fits.
  // The handler is called directly because no node of the codec was given this tag.
  stray.Response = 0x3Fu << 26;
  CHdaAudioHal::OnUnsolicitedResponse(stray, adapter);
  EXPECT_EQ(KeReadStateEvent(adapter->ControlEvent()), 0);
  EXPECT_EQ(KeReadStateEvent(adapter->JackEvent()), 0);
}

// Global because the thread routine receives only the adapter as its context. The thread sets it
// as its last step.
bool g_threadEnded = false;

// Waits without a timeout, so the thread ends only when teardown sets the stop event.
void WaitForStop(PVOID context) {
  KeWaitForSingleObject(static_cast<CHdaAudioHal*>(context)->StopEvent(), Executive, KernelMode, FALSE,
                        nullptr);
  g_threadEnded = true;
}

TEST_F(AdapterTest, TeardownWaitsForTheThreadAndUnregistersEverything) {
  Boot();
  ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
  CHdaAudioHal* adapter = machine_->Adapter();
  ASSERT_EQ(adapter->RegisterUnsolicited(kUnsolicitedJack, 1, 0x14), STATUS_SUCCESS);
  ASSERT_EQ(adapter->RegisterUnsolicited(kUnsolicitedJack, 2, 0x18), STATUS_SUCCESS);
  ASSERT_EQ(adapter->StartNotificationThread(&WaitForStop), STATUS_SUCCESS);
  // Lets the thread start and reach its wait; the check that follows shows that it is still
  // waiting before teardown begins.
  sim::RunPending();
  ASSERT_FALSE(g_threadEnded);
  ASSERT_EQ(machine_->Bus().EventCallbacksRegistered(0), 2);
  ASSERT_EQ(machine_->Bus().InterfaceReferences(0), 1);

  // The flag is checked straight after this call with no scheduler run in between, so the release
  // itself has to set the stop event and wait for the thread to finish.
  machine_->ReleaseAdapter();
  EXPECT_TRUE(g_threadEnded);
  EXPECT_FALSE(machine_->Codec().Unsolicited(0x14).enabled);
  EXPECT_FALSE(machine_->Codec().Unsolicited(0x18).enabled);
  EXPECT_EQ(machine_->Bus().EventCallbacksRegistered(0), 0);
  EXPECT_EQ(machine_->Bus().InterfaceReferences(0), 0);
  // Counted while the machine still exists, so the adapter's own teardown must have freed these
  // blocks, not the destruction of the machine.
  for (const char* tag : {"PcCr", "HalH", "HALB", "Temp", "Lis"}) {
    EXPECT_EQ(sim::PoolLiveCount(sim::PoolTagFromString(tag)), 0u) << tag;
  }
  EXPECT_EQ(sim::TimerResolutionRequests(), 0);
}

TEST_F(AdapterTest, RegistrationTheBusRefusesIsFreed) {
  Boot();
  ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
  machine_->Bus().FailRoutine(sim::hda::BusRoutine::RegisterEventCallback, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(machine_->Adapter()->RegisterUnsolicited(kUnsolicitedJack, 1, 0x14),
            STATUS_INSUFFICIENT_RESOURCES);
  // The refused entry must not stay in the list, and the node must not be enabled either, because
  // its responses would have no callback to go to.
  EXPECT_EQ(machine_->Adapter()->Registrations(), nullptr);
  EXPECT_FALSE(machine_->Codec().Unsolicited(0x14).enabled);
}

// Power goes through port-class, as the system sends it.
class AdapterPowerTest : public AdapterTest {
 protected:
  void SetUp() override {
    core_test::MachineSetup setup;
    // The machine creates and starts the adapter during boot, so these tests do not call
    // CreateAdapter and begin in D0 with one timer resolution request.
    setup.startAdapter = true;
    Boot(setup);
  }
};

TEST_F(AdapterPowerTest, CapabilitiesAllowSurpriseRemoval) {
  DEVICE_CAPABILITIES capabilities{};
  EXPECT_EQ(machine_->Adapter()->QueryDeviceCapabilities(&capabilities), STATUS_SUCCESS);
  EXPECT_TRUE(capabilities.SurpriseRemovalOK);
  POWER_STATE d3;
  d3.DeviceState = PowerDeviceD3;
  EXPECT_EQ(machine_->Adapter()->QueryPowerChangeState(d3), STATUS_SUCCESS);
}

TEST_F(AdapterPowerTest, TheCurrentStateSendsNoVerb) {
  // One armed transfer failure: a verb sent by the transition would take it.
  machine_->Bus().FailRoutine(sim::hda::BusRoutine::TransferCodecVerbs, STATUS_IO_DEVICE_ERROR);
  POWER_STATE d0;
  d0.DeviceState = PowerDeviceD0;
  machine_->Adapter()->PowerChangeState(d0);
  EXPECT_EQ(machine_->Adapter()->SendVerb(kVerbGetParameter, kParamVendorId, 0, nullptr),
            STATUS_IO_DEVICE_ERROR);
}

TEST_F(AdapterPowerTest, TimerResolutionFollowsThePowerState) {
  EXPECT_EQ(sim::TimerResolutionRequests(), 1);
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(machine_->Adapter()->PowerState(), PowerDeviceD3);
  EXPECT_EQ(sim::TimerResolutionRequests(), 0);
  // Leaving D3 is not enough to ask for the finer timer again; of the states tried here only D0
  // holds a request. The count returns to exactly 1, so a round trip does not stack requests.
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD2), STATUS_SUCCESS);
  EXPECT_EQ(sim::TimerResolutionRequests(), 0);
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(machine_->Adapter()->PowerState(), PowerDeviceD0);
  EXPECT_EQ(sim::TimerResolutionRequests(), 1);
  // Teardown after D3 releases nothing twice (checked in TearDown).
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
}

TEST_F(AdapterPowerTest, CodecThatNoLongerAnswersKeepsTheState) {
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
  machine_->Bus().InjectVerbFault(
      {0, kVerbGetParameter, kParamVendorId, sim::hda::VerbFault::Kind::NoResponse});
  // The status is success even though the adapter did not follow. It probes the codec's vendor id
  // before it accepts D0 and, without an answer, keeps D3 as its state.
  ASSERT_EQ(machine_->Node().SetPowerState(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(machine_->Adapter()->PowerState(), PowerDeviceD3);
  // Port-class counts the device in D0 now; the adapter takes the next D0 as a change.
  machine_->Bus().ClearVerbFaults();
  POWER_STATE d0;
  d0.DeviceState = PowerDeviceD0;
  // Since the adapter still records D3, this call is a real transition and not the early exit for
  // an unchanged state. The fault has been cleared, so the probe is answered and D0 is accepted.
  machine_->Adapter()->PowerChangeState(d0);
  EXPECT_EQ(machine_->Adapter()->PowerState(), PowerDeviceD0);
}

}  // namespace
