// Filters and pins as user mode sees them: property and event requests, pin creation, states, bad input.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/kernel/device_changes.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/tests/test_driver.h"
#include "platform/testing/fault_capture.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"

namespace pctest {
namespace {

// Runs user-mode style requests against the test driver's filter and pins, then checks both the
// status the caller gets and what the driver recorded. A fixture boots a fresh machine per test
// and opens the render filter from a client process. Requests go through that client, while Rec()
// exposes the calls that reached the driver, so a refusal can be told from a handler that ran and
// failed. Several tests clear part of that record between steps, because their counts and
// sequences are exact. kNoNode is the node a recorded call shows when the request addressed the
// filter itself.
constexpr ULONG kNoNode = 0xFFFFFFFF;

// The fixture owns a booted machine, one client process, one open filter handle and the pin
// handles made through CreatePin. Tests that need a second process build their own UserClient on
// top of it.
class PcKsTest : public ::testing::Test {
 protected:
  // The machine has to be up before the client can find the filter by category and name. A failed
  // ASSERT here makes GoogleTest skip the test body, so the tests use filter_ without checking it
  // again.
  void SetUp() override {
    machine_ = std::make_unique<Machine>();
    client_ = std::make_unique<UserClient>();
    ASSERT_EQ(machine_->Node().Boot(), STATUS_SUCCESS);
    filter_ = client_->OpenFilter(KSCATEGORY_RENDER, u"Wave");
    ASSERT_NE(filter_, nullptr);
  }
  // Closes from the inside out: pins, then the filter they were created on, then the client, then
  // the machine.
  void TearDown() override {
    for (HANDLE pin : pins_) client_->Close(pin);
    client_->Close(filter_);
    client_.reset();
    machine_.reset();
    // The leak report is read after the client and the machine are destroyed, so memory they still
    // held while alive is not counted. An empty report means that all of it was given back.
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // A pin create request for `pin` with a format record; the handle is closed by TearDown.
  NTSTATUS CreatePin(ULONG pin, const std::vector<BYTE>& format, HANDLE* handle = nullptr) {
    // The format record has to follow KSPIN_CONNECT directly in one buffer. LONGLONG units give
    // the struct its 8-byte alignment, and adding 7 rounds the size up: in a 64-bit build 72 + 82
    // bytes make 154, which becomes 20 units or 160 bytes. The vector starts zeroed, so fields not
    // set below stay zero.
    std::vector<LONGLONG> request((sizeof(KSPIN_CONNECT) + format.size() + 7) / 8);
    auto* connect = reinterpret_cast<PKSPIN_CONNECT>(request.data());
    connect->Interface = {KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
    connect->Medium = {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
    connect->PinId = pin;
    connect->Priority = {KSPRIORITY_NORMAL, 1};
    std::memcpy(connect + 1, format.data(), format.size());
    // The handle is created while the client's process is current, because the later requests and
    // the close go through that same client.
    sim::ProcessScope scope(client_->Process());
    HANDLE created = nullptr;
    const NTSTATUS status = sim::CreatePinHandle(filter_, connect, GENERIC_READ | GENERIC_WRITE, &created);
    // Keyed on the handle rather than on the status, so a handle that came back is closed even if
    // the test goes on to fail on the status.
    if (created) pins_.push_back(created);
    if (handle) *handle = created;
    return status;
  }

  // Sends the state as a 4-byte property value on the pin handle. The caller names only the target
  // state; the steps in between are left to the port, as StateMovesOneStepAtATime checks.
  NTSTATUS SetPinState(HANDLE pin, ULONG state) {
    KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    return client_->Property(pin, &request, sizeof request, &state, sizeof state);
  }

  // The defaults, 48000 Hz, 16 bits and 2 channels, give a format that the render pin and the
  // capture pin both accept, so a test can vary one value and know what caused a refusal.
  static std::vector<BYTE> Pcm(ULONG rate = 48000, USHORT bits = 16, USHORT channels = 2,
                               sim::FormatRecord record = sim::FormatRecord::WaveFormatEx) {
    return sim::MakeAudioFormat(record, WAVE_FORMAT_PCM, rate, bits, channels);
  }

  std::unique_ptr<Machine> machine_;
  std::unique_ptr<UserClient> client_;
  HANDLE filter_ = nullptr;
  // Handles that TearDown still has to close, in creation order. A test that closes one itself
  // must also take it out of here, or TearDown would close the same handle a second time.
  std::vector<HANDLE> pins_;
};

TEST_F(PcKsTest, A24ByteGetReachesTheFilterHandler) {
  KSPROPERTY request{kTestSet, kGetOnlyId, KSPROPERTY_TYPE_GET};
  // A GUID of 16 bytes plus two ULONGs. This is the smallest property request; the table test
  // below shows 20 bytes being refused.
  static_assert(sizeof request == 24);
  ULONG value = 0, returned = 0;
  ASSERT_EQ(client_->Property(filter_, &request, sizeof request, &value, sizeof value, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(value, kGetOnlyAnswer);
  EXPECT_EQ(returned, sizeof value);
  ASSERT_EQ(Rec().properties.size(), 1u);
  const PropertyCall& call = Rec().properties[0];
  EXPECT_TRUE(call.filter);
  EXPECT_EQ(call.node, kNoNode);
  EXPECT_EQ(call.verb, KSPROPERTY_TYPE_GET);
  // Nothing follows the KSPROPERTY in the request, so the handler sees no instance data. Node
  // requests differ: there the bytes after KSNODEPROPERTY count as instance data.
  EXPECT_EQ(call.instanceSize, 0u);
  EXPECT_EQ(call.valueSize, sizeof value);
  EXPECT_FALSE(call.minorTarget);
}

TEST_F(PcKsTest, ANodeChannelRequestReachesTheNodeHandlerWithTheChannel) {
  KSNODEPROPERTY_AUDIO_CHANNEL request{};
  // The TOPOLOGY flag is what makes the port read NodeId and route to the node's handler. Without
  // it the same property is looked up on the filter and not found.
  request.NodeProperty.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                   KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY};
  request.NodeProperty.NodeId = kVolumeNode;
  request.Channel = 1;
  // Volume levels are in units of 1/65536 dB, so -0x60000 is -6 dB. The value is nonzero so that
  // the read below, which starts from 0, proves that the level was stored.
  LONG level = -0x60000;
  ASSERT_EQ(client_->Property(filter_, &request, sizeof request, &level, sizeof level), STATUS_SUCCESS);
  request.NodeProperty.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
  LONG read = 0;
  ASSERT_EQ(client_->Property(filter_, &request, sizeof request, &read, sizeof read), STATUS_SUCCESS);
  EXPECT_EQ(read, level);
  ASSERT_EQ(Rec().properties.size(), 2u);
  for (const PropertyCall& call : Rec().properties) {
    EXPECT_FALSE(call.filter);
    EXPECT_EQ(call.node, kVolumeNode);
    EXPECT_EQ(call.channel, 1);
    // The request is 40 bytes and KSNODEPROPERTY takes 32 of them, which leaves 8 bytes of
    // instance data: the channel and its reserved field.
    EXPECT_EQ(call.instanceSize, sizeof request - sizeof(KSNODEPROPERTY));
  }
}

TEST_F(PcKsTest, AVolumeSetThatSucceedsIsReportedToUserModeAndGetsAndFailuresAreNot) {
  std::vector<sim::DeviceChange> changes;
  // The callback holds a reference to the local vector, so the listener must be removed before the
  // vector goes out of scope.
  const ULONG_PTR listener =
      sim::IoAddDeviceChangeListener([&](const sim::DeviceChange& change) { changes.push_back(change); });
  KSNODEPROPERTY_AUDIO_CHANNEL request{};
  request.NodeProperty.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                   KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY};
  request.NodeProperty.NodeId = kVolumeNode;
  LONG level = -0x30000;
  ASSERT_EQ(client_->Property(filter_, &request, sizeof request, &level, sizeof level), STATUS_SUCCESS);
  // The same struct is reused with a different verb, then with a bad node. Neither request may add
  // a change, so the single entry counted at the end has to come from the first set.
  request.NodeProperty.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
  ASSERT_EQ(client_->Property(filter_, &request, sizeof request, &level, sizeof level), STATUS_SUCCESS);
  request.NodeProperty.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
  request.NodeProperty.NodeId = 7;  // past the last node
  EXPECT_NE(client_->Property(filter_, &request, sizeof request, &level, sizeof level), STATUS_SUCCESS);
  sim::IoRemoveDeviceChangeListener(listener);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, sim::DeviceChange::Kind::ControlChange);
  EXPECT_EQ(changes[0].node, kVolumeNode);
  const auto wave = sim::IoListDeviceInterfaces(&KSCATEGORY_RENDER, true);
  ASSERT_FALSE(wave.empty());
  // Ties the report to the device: the change carries the instance id of the render interface,
  // which lets a listener tell whose control moved.
  EXPECT_EQ(changes[0].instanceId, wave[0].instanceId);
}

// Table of property requests with the status, the number of handler calls and the returned length
// for each. Most rows stop in the port with no handler call. The last three do reach the handler
// once: a size query, a value buffer that is too short, and a basic support request.
TEST_F(PcKsTest, PropertyRequestsGetThePortsStatusWithoutTheHandler) {
  struct Case {
    const char* name;
    GUID set;
    ULONG id;
    ULONG flags;
    ULONG node;
    // How much of the 40-byte request is passed: 24 bytes end after the KSPROPERTY, 32 take in the
    // node id, 40 also the channel. A topology request of 24 bytes therefore has no node id to
    // read.
    ULONG inputSize;
    ULONG valueSize;
    NTSTATUS status;
    size_t handlerCalls;
    ULONG returned;
  };
  const ULONG get = KSPROPERTY_TYPE_GET, set = KSPROPERTY_TYPE_SET, topology = KSPROPERTY_TYPE_TOPOLOGY;
  const ULONG basic = KSPROPERTY_TYPE_BASICSUPPORT;
  const Case cases[] = {
      {"set on a get-only item", kTestSet, kGetOnlyId, set, kNoNode, 24, 4, STATUS_NOT_FOUND, 0, 0},
      {"basic support on a get-only item", kTestSet, kGetOnlyId, basic, kNoNode, 24, 4, STATUS_NOT_FOUND, 0,
       0},
      {"unknown id", kTestSet, 9, get, kNoNode, 24, 4, STATUS_NOT_FOUND, 0, 0},
      {"node item on the filter", KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, get, kNoNode, 24, 4,
       STATUS_NOT_FOUND, 0, 0},
      {"no verb", kTestSet, kGetOnlyId, 0, kNoNode, 24, 4, STATUS_INVALID_PARAMETER, 0, 0},
      {"two verbs", kTestSet, kGetSetId, get | set, kNoNode, 24, 4, STATUS_INVALID_PARAMETER, 0, 0},
      {"short request", kTestSet, kGetOnlyId, get, kNoNode, 20, 4, STATUS_INVALID_BUFFER_SIZE, 0, 0},
      {"node request without its node id", KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, get | topology, 0,
       24, 4, STATUS_INVALID_BUFFER_SIZE, 0, 0},
      {"node past the last", KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, get | topology, 7, 40, 4,
       STATUS_INVALID_PARAMETER, 0, 0},
      {"node without the item", kTestSet, kGetOnlyId, get | topology, 1, 32, 4, STATUS_NOT_FOUND, 0, 0},
      {"size query", kTestSet, kGetOnlyId, get, kNoNode, 24, 0, STATUS_BUFFER_OVERFLOW, 1, 4},
      {"short value", kTestSet, kGetOnlyId, get, kNoNode, 24, 2, STATUS_BUFFER_TOO_SMALL, 1, 0},
      {"basic support", KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, basic | topology, 0, 40, 4,
       STATUS_SUCCESS, 1, 4},
  };
  for (const Case& c : cases) {
    // Cleared per row, since handlerCalls is the count for that row alone.
    Rec().properties.clear();
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    request.NodeProperty.Property = {c.set, c.id, c.flags};
    request.NodeProperty.NodeId = c.node;
    ULONG value[2] = {};
    // Starts at 99 so that an expected 0 proves that the length was written, even for requests
    // that fail.
    ULONG returned = 99;
    // A value size of 0 goes with a null pointer, which is the form of a size query: the answer is
    // STATUS_BUFFER_OVERFLOW with the needed 4 bytes in returned. A 2-byte buffer gets
    // STATUS_BUFFER_TOO_SMALL and a length of 0 instead.
    EXPECT_EQ(client_->Property(filter_, &request, c.inputSize, c.valueSize ? value : nullptr, c.valueSize,
                                &returned),
              c.status)
        << c.name;
    EXPECT_EQ(Rec().properties.size(), c.handlerCalls) << c.name;
    EXPECT_EQ(returned, c.returned) << c.name;
  }
}

TEST_F(PcKsTest, PinPropertiesDescribeThePins) {
  auto pinQuery = [&](ULONG id, ULONG pin, void* value, ULONG size, ULONG* returned = nullptr) {
    KSP_PIN request{};
    request.Property = {KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET};
    request.PinId = pin;
    return client_->Property(filter_, &request, sizeof request, value, size, returned);
  };
  ULONG count = 0;
  // The pin count belongs to the filter, so a plain KSPROPERTY is enough. The other pin properties
  // need KSP_PIN, which adds the pin id.
  KSPROPERTY ctypes{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  ASSERT_EQ(client_->Property(filter_, &ctypes, sizeof ctypes, &count, sizeof count), STATUS_SUCCESS);
  EXPECT_EQ(count, 5u);
  struct Case {
    ULONG pin;
    ULONG flow;
    ULONG communication;
  };
  for (const Case& c : {Case{0, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK},
                        Case{1, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE},
                        Case{2, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK}}) {
    // Neither start value is a valid answer for its property. In particular
    // KSPIN_COMMUNICATION_NONE is 0, so starting communication at 0 would hide a value that was
    // never written.
    ULONG flow = 0, communication = 9;
    EXPECT_EQ(pinQuery(KSPROPERTY_PIN_DATAFLOW, c.pin, &flow, sizeof flow), STATUS_SUCCESS);
    EXPECT_EQ(pinQuery(KSPROPERTY_PIN_COMMUNICATION, c.pin, &communication, sizeof communication),
              STATUS_SUCCESS);
    EXPECT_EQ(flow, c.flow) << c.pin;
    EXPECT_EQ(communication, c.communication) << c.pin;
  }
  ULONG flow;
  // With 5 pins the ids run from 0 to 4, so 5 is the first one out of range.
  EXPECT_EQ(pinQuery(KSPROPERTY_PIN_DATAFLOW, 5, &flow, sizeof flow), STATUS_INVALID_PARAMETER);

  ULONG needed = 0;
  EXPECT_EQ(pinQuery(KSPROPERTY_PIN_DATARANGES, 0, nullptr, 0, &needed), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(needed, sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO));
  // The header is 8 bytes and the range 88, so needed is 96 and divides evenly into 12 units.
  // LONGLONG storage keeps the range aligned for the cast below.
  std::vector<LONGLONG> ranges(needed / 8);
  ASSERT_EQ(pinQuery(KSPROPERTY_PIN_DATARANGES, 0, ranges.data(), needed), STATUS_SUCCESS);
  // Skips the 8-byte KSMULTIPLE_ITEM that precedes the ranges.
  auto* audio = reinterpret_cast<KSDATARANGE_AUDIO*>(reinterpret_cast<BYTE*>(ranges.data()) + 8);
  EXPECT_EQ(audio->MaximumSampleFrequency, 48000u);

  // The client's range meets the pin's: the port's own intersection, since the miniport has none.
  struct {
    KSP_PIN pin;
    KSMULTIPLE_ITEM list;
    KSDATARANGE_AUDIO range;
  } intersection{};
  intersection.pin.Property = {KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET};
  intersection.pin.PinId = 0;
  // Size covers the list header and the one range behind it, but not the KSP_PIN in front.
  intersection.list = {sizeof intersection.list + sizeof intersection.range, 1};
  // Starting from the pin's own range and narrowing it makes the result predictable: 1 channel and
  // 16 bits come from the client's limits, 48000 Hz from the shared maximum.
  intersection.range = *audio;
  intersection.range.MaximumChannels = 1;
  intersection.range.MaximumBitsPerSample = 16;
  KSDATAFORMAT_WAVEFORMATEX result{};
  ULONG returned = 0;
  ASSERT_EQ(client_->Property(filter_, &intersection, sizeof intersection, &result, sizeof result, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof result);
  EXPECT_EQ(result.WaveFormatEx.nChannels, 1);
  EXPECT_EQ(result.WaveFormatEx.wBitsPerSample, 16);
  EXPECT_EQ(result.WaveFormatEx.nSamplesPerSec, 48000u);
  // A range holding the single rate 96000 lies wholly above the pin's 48000 maximum, so there is
  // no overlap left to pick a format from.
  intersection.range.MinimumSampleFrequency = 96000;
  intersection.range.MaximumSampleFrequency = 96000;
  EXPECT_EQ(client_->Property(filter_, &intersection, sizeof intersection, &result, sizeof result),
            STATUS_NO_MATCH);
}

// A client follows a stream through the filter by the node types and the connections.
TEST_F(PcKsTest, TopologyPropertiesListTheNodeTypesAndConnections) {
  auto query = [&](ULONG id, void* value, ULONG size, ULONG* returned) {
    KSPROPERTY request{KSPROPSETID_Topology, id, KSPROPERTY_TYPE_GET};
    return client_->Property(filter_, &request, sizeof request, value, size, returned);
  };
  ULONG needed = 0;
  EXPECT_EQ(query(KSPROPERTY_TOPOLOGY_NODES, nullptr, 0, &needed), STATUS_BUFFER_OVERFLOW);
  // 8 bytes of header and two 16-byte GUIDs, 40 in all. Asserted rather than expected, because the
  // copies below rely on that size.
  ASSERT_EQ(needed, sizeof(KSMULTIPLE_ITEM) + 2 * sizeof(GUID));
  std::vector<BYTE> nodes(needed);
  ULONG returned = 0;
  // One byte short, 39 of 40, must be refused outright rather than filled with part of the list.
  EXPECT_EQ(query(KSPROPERTY_TOPOLOGY_NODES, nodes.data(), needed - 1, &returned), STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(query(KSPROPERTY_TOPOLOGY_NODES, nodes.data(), needed, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, needed);
  KSMULTIPLE_ITEM header;
  // Copied out instead of cast, since a byte vector promises no alignment for these structs.
  std::memcpy(&header, nodes.data(), sizeof header);
  EXPECT_EQ(header.Count, 2u);
  GUID types[2];
  std::memcpy(types, nodes.data() + sizeof header, sizeof types);
  EXPECT_TRUE(IsEqualGUID(types[0], KSNODETYPE_VOLUME));
  EXPECT_TRUE(IsEqualGUID(types[1], KSNODETYPE_ADC));

  ASSERT_EQ(query(KSPROPERTY_TOPOLOGY_CONNECTIONS, nullptr, 0, &needed), STATUS_BUFFER_OVERFLOW);
  std::vector<BYTE> list(needed);
  ASSERT_EQ(query(KSPROPERTY_TOPOLOGY_CONNECTIONS, list.data(), needed, &returned), STATUS_SUCCESS);
  std::memcpy(&header, list.data(), sizeof header);
  ASSERT_EQ(header.Count, 5u);
  KSTOPOLOGY_CONNECTION first;
  std::memcpy(&first, list.data() + sizeof header, sizeof first);
  // KSFILTER_NODE marks an end of the connection that lies on the filter's own pins. The first
  // connection thus leads from the filter into pin 1 of node 0, the volume node in the list above.
  EXPECT_EQ(first.FromNode, KSFILTER_NODE);
  EXPECT_EQ(first.ToNode, 0u);
  EXPECT_EQ(first.ToNodePin, 1u);

  KSPROPERTY set{KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_SET};
  EXPECT_EQ(client_->Property(filter_, &set, sizeof set, nodes.data(), ULONG(nodes.size())), STATUS_NOT_FOUND);
}

TEST_F(PcKsTest, AnEnabledEventIsSignalledUntilDisabled) {
  // Covers the whole test, so the event handle is created, signalled, waited on and closed with
  // the client's process as the current one.
  sim::ProcessScope scope(client_->Process());
  // An auto-reset event: the wait that succeeds also clears it. The final wait can then time out
  // only if nothing signalled the event after the disable.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  KSE_NODE request{};
  request.Event = {KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                   KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY};
  request.NodeId = kVolumeNode;
  KSEVENTDATA data{};
  data.NotificationType = KSEVENTF_EVENT_HANDLE;
  data.EventHandle.Event = event;
  // The KSEVENTDATA goes in the output buffer when enabling, and in the input buffer when
  // disabling.
  ASSERT_EQ(client_->Control(filter_, IOCTL_KS_ENABLE_EVENT, &request, sizeof request, &data, sizeof data),
            STATUS_SUCCESS);
  EXPECT_EQ(Rec().log.back(), "event add 0");

  GUID set = KSEVENTSETID_AudioControlChange;
  Rec().waveEvents->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0, TRUE, 1);  // another node
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  Rec().waveEvents->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0, TRUE, kVolumeNode);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  std::vector<sim::PcRaisedEvent> raised = sim::PcRaisedEvents();
  ASSERT_EQ(raised.size(), 2u);
  // Both raises are logged, but the one for node 1 signalled no one. The node id is part of the
  // match, not just the event set and id.
  EXPECT_EQ(raised[0].signalled, 0u);
  EXPECT_EQ(raised[1].signalled, 1u);
  EXPECT_EQ(raised[1].nodeId, kVolumeNode);

  // The same data block that enabled the event names the registration to remove. Once it is gone,
  // the second disable has nothing to match and gets STATUS_NOT_FOUND.
  ASSERT_EQ(client_->Control(filter_, IOCTL_KS_DISABLE_EVENT, &data, sizeof data, nullptr, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(Rec().log.back(), "event remove");
  EXPECT_EQ(client_->Control(filter_, IOCTL_KS_DISABLE_EVENT, &data, sizeof data, nullptr, 0),
            STATUS_NOT_FOUND);
  Rec().waveEvents->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, 0, TRUE, kVolumeNode);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  struct Case {
    const char* name;
    ULONG flags;
    ULONG node;
    HANDLE handle;
    ULONG dataSize;
    NTSTATUS status;
  };
  // Each row spoils one part of the enable request that worked above. Basic support is the
  // exception: it registers nothing, so it succeeds with no event data at all.
  const Case cases[] = {
      {"unknown handle", KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY, 0, reinterpret_cast<HANDLE>(0x7A8),
       sizeof data, STATUS_INVALID_HANDLE},
      {"short data", KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY, 0, event, 8, STATUS_INVALID_BUFFER_SIZE},
      {"node without the event", KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY, 1, event, sizeof data,
       STATUS_NOT_FOUND},
      {"filter without the event", KSEVENT_TYPE_ENABLE, 0, event, sizeof data, STATUS_NOT_FOUND},
      {"node past the last", KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY, 9, event, sizeof data,
       STATUS_INVALID_PARAMETER},
      {"basic support", KSEVENT_TYPE_BASICSUPPORT | KSEVENT_TYPE_TOPOLOGY, 0, event, 0, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    request.Event.Flags = c.flags;
    request.NodeId = c.node;
    data.EventHandle.Event = c.handle;
    EXPECT_EQ(client_->Control(filter_, IOCTL_KS_ENABLE_EVENT, &request, sizeof request, &data, c.dataSize),
              c.status)
        << c.name;
  }
  CloseHandle(event);
}

TEST_F(PcKsTest, PinCreationTakesOnlyFormatsInThePinsRanges) {
  struct Case {
    const char* name;
    ULONG pin;
    std::vector<BYTE> format;
    NTSTATUS status;
    bool newStream;
  };
  std::vector<BYTE> truncated = Pcm();
  // Cuts the 82-byte record to 70, which leaves 6 of the 18 WAVEFORMATEX bytes after the 64-byte
  // KSDATAFORMAT. FormatSize is changed to match, so the refusal must come from the missing wave
  // format and not from a size that disagrees with the buffer.
  truncated.resize(70);
  reinterpret_cast<KSDATAFORMAT*>(truncated.data())->FormatSize = 70;
  const std::vector<BYTE> ac3 =
      sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_DOLBY_AC3_SPDIF, 48000, 16, 2);
  // Formats that are well formed but outside the pin's ranges get STATUS_NO_MATCH; a broken record
  // or a bad pin id gets STATUS_INVALID_PARAMETER. The accepted rows leave their pins open, and
  // the instance checks after the loop depend on that.
  const Case cases[] = {
      {"82-byte PCM", kRenderPin, Pcm(), STATUS_SUCCESS, true},
      {"90-byte DirectSound", kRenderPin, Pcm(44100, 16, 2, sim::FormatRecord::DirectSound), STATUS_SUCCESS,
       true},
      {"104-byte extensible on capture", kCapturePin, Pcm(48000, 24, 2, sim::FormatRecord::Extensible),
       STATUS_SUCCESS, true},
      {"AC-3 on the pass-through pin", kPassThroughPin, ac3, STATUS_SUCCESS, true},
      {"rate outside", kRenderPin, Pcm(96000), STATUS_NO_MATCH, false},
      {"too many channels", kRenderPin, Pcm(48000, 16, 6), STATUS_NO_MATCH, false},
      {"too many bits", kRenderPin, Pcm(48000, 32, 2), STATUS_NO_MATCH, false},
      {"AC-3 on the PCM pin", kRenderPin, ac3, STATUS_NO_MATCH, false},
      {"PCM on the pass-through pin", kPassThroughPin, Pcm(), STATUS_NO_MATCH, false},
      {"truncated record", kRenderPin, truncated, STATUS_INVALID_PARAMETER, false},
      {"bridge pin", 1, Pcm(), STATUS_INVALID_DEVICE_REQUEST, false},
      {"pin past the last", 5, Pcm(), STATUS_INVALID_PARAMETER, false},
  };
  for (const Case& c : cases) {
    Rec().newStreamCalls = 0;
    HANDLE pin = nullptr;
    EXPECT_EQ(CreatePin(c.pin, c.format, &pin), c.status) << c.name;
    // A refused format must not reach the driver at all, so the count stays 0 there.
    EXPECT_EQ(Rec().newStreamCalls, c.newStream ? 1 : 0) << c.name;
    EXPECT_EQ(pin != nullptr, NT_SUCCESS(c.status)) << c.name;
  }
  // Both render instances and the one pass-through instance are open now.
  EXPECT_EQ(CreatePin(kRenderPin, Pcm()), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(CreatePin(kPassThroughPin, ac3), STATUS_INSUFFICIENT_RESOURCES);
  // The front handle is the first render pin from the table. Closing it frees one render instance,
  // which is why the same create request succeeds right after.
  ASSERT_EQ(client_->Close(pins_.front()), STATUS_SUCCESS);
  pins_.erase(pins_.begin());
  EXPECT_EQ(CreatePin(kRenderPin, Pcm()), STATUS_SUCCESS);
}

TEST_F(PcKsTest, GlobalInstancesCountEveryClientsPins) {
  // Asks for the render pin's counts through a chosen client and filter handle. The 99s make sure
  // that a count of 0 was really returned.
  auto instances = [&](UserClient& client, HANDLE filter, ULONG id) {
    KSP_PIN request{};
    request.Property = {KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET};
    request.PinId = kRenderPin;
    KSPIN_CINSTANCES value{99, 99};
    EXPECT_EQ(client.Property(filter, &request, sizeof request, &value, sizeof value), STATUS_SUCCESS);
    return value;
  };
  UserClient other;
  HANDLE otherFilter = other.OpenFilter(KSCATEGORY_RENDER, u"Wave");
  ASSERT_NE(otherFilter, nullptr);
  ASSERT_EQ(CreatePin(kRenderPin, Pcm()), STATUS_SUCCESS);
  // The other client's handle has no pin of its own, yet sees this one among the filter's.
  EXPECT_EQ(instances(other, otherFilter, KSPROPERTY_PIN_CINSTANCES).CurrentCount, 0u);
  const KSPIN_CINSTANCES global = instances(other, otherFilter, KSPROPERTY_PIN_GLOBALCINSTANCES);
  EXPECT_EQ(global.PossibleCount, 2u);
  EXPECT_EQ(global.CurrentCount, 1u);
  ASSERT_EQ(client_->Close(pins_.front()), STATUS_SUCCESS);
  // The only pin is already closed, so it is dropped here to keep TearDown from closing it again.
  pins_.clear();
  EXPECT_EQ(instances(other, otherFilter, KSPROPERTY_PIN_GLOBALCINSTANCES).CurrentCount, 0u);
  other.Close(otherFilter);
}

TEST_F(PcKsTest, StateMovesOneStepAtATime) {
  HANDLE pin = nullptr;
  ASSERT_EQ(CreatePin(kRenderPin, Pcm(), &pin), STATUS_SUCCESS);
  ASSERT_EQ(SetPinState(pin, KSSTATE_RUN), STATUS_SUCCESS);
  // One request for RUN from STOP makes the stream see all the states between, in order. The way
  // down passes through the same states in reverse.
  EXPECT_EQ(Rec().states, (std::vector<KSSTATE>{KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}));
  Rec().states.clear();
  ASSERT_EQ(SetPinState(pin, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(Rec().states, (std::vector<KSSTATE>{KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP}));

  // A step the stream refuses ends the walk there.
  Rec().states.clear();
  Rec().refuseState = KSSTATE_PAUSE;
  EXPECT_EQ(SetPinState(pin, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
  // PAUSE is in the list because the stream was asked before it refused. RUN is absent, as the
  // walk stopped.
  EXPECT_EQ(Rec().states, (std::vector<KSSTATE>{KSSTATE_ACQUIRE, KSSTATE_PAUSE}));
  KSPROPERTY request{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
  ULONG state = 9;
  ASSERT_EQ(client_->Property(pin, &request, sizeof request, &state, sizeof state), STATUS_SUCCESS);
  // The pin stays at the last state the stream accepted; it is not taken back to STOP.
  EXPECT_EQ(state, KSSTATE_ACQUIRE);
}

TEST_F(PcKsTest, BadRequestsGetTheWindowsStatus) {
  HANDLE render = nullptr, capture = nullptr, closed = nullptr;
  ASSERT_EQ(CreatePin(kRenderPin, Pcm(), &render), STATUS_SUCCESS);
  ASSERT_EQ(CreatePin(kCapturePin, Pcm(), &capture), STATUS_SUCCESS);
  ASSERT_EQ(CreatePin(kRenderPin, Pcm(), &closed), STATUS_SUCCESS);
  ASSERT_EQ(client_->Close(closed), STATUS_SUCCESS);
  // The closed pin was created last, so its handle is the one at the back. The variable keeps the
  // old value for the closed handle row.
  pins_.pop_back();

  BYTE samples[64] = {};
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.FrameExtent = header.DataUsed = sizeof samples;
  header.Data = samples;
  // Each copy changes one field of a valid header. Here 65 bytes are claimed in a 64-byte frame.
  KSSTREAM_HEADER overlong = header;
  overlong.DataUsed = sizeof samples + 1;
  KSSTREAM_HEADER noData = header;
  noData.Data = nullptr;
  KSSTREAM_HEADER tooSmall = header;
  // Only the size stored in the header is wrong; the buffer passed is full length. The short
  // header buffer row tests the opposite, a good header with 40 bytes passed.
  tooSmall.Size = 8;
  KSPROPERTY stateSet{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
  // KSSTATE_RUN is the highest state at 3, so 7 is out of range.
  ULONG badState = 7;
  ULONG value = 0;
  // The request that succeeds in the first test, so in the handle rows only the handle can be the
  // reason for the refusal.
  KSPROPERTY filterGet{kTestSet, kGetOnlyId, KSPROPERTY_TYPE_GET};
  struct Case {
    const char* name;
    HANDLE handle;
    ULONG code;
    void* input;
    ULONG inputSize;
    void* output;
    ULONG outputSize;
    NTSTATUS status;
  };
  // The render pin is still in STOP, yet the malformed headers are expected to get size or
  // parameter errors, so the header is checked before the pin's state. Likewise the two-byte state
  // value gets its size error although 7 is also out of range.
  const Case cases[] = {
      {"write in STOP", render, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header,
       STATUS_INVALID_DEVICE_STATE},
      {"write on a capture pin", capture, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header,
       STATUS_INVALID_DEVICE_REQUEST},
      {"read on a render pin", render, IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof header,
       STATUS_INVALID_DEVICE_REQUEST},
      {"write on the filter", filter_, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof header,
       STATUS_INVALID_DEVICE_REQUEST},
      {"short header buffer", render, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, 40,
       STATUS_INVALID_BUFFER_SIZE},
      {"header size too small", render, IOCTL_KS_WRITE_STREAM, nullptr, 0, &tooSmall, sizeof tooSmall,
       STATUS_INVALID_BUFFER_SIZE},
      {"more data than the frame", render, IOCTL_KS_WRITE_STREAM, nullptr, 0, &overlong, sizeof overlong,
       STATUS_INVALID_PARAMETER},
      {"data without a buffer", render, IOCTL_KS_WRITE_STREAM, nullptr, 0, &noData, sizeof noData,
       STATUS_INVALID_PARAMETER},
      {"state out of range", render, IOCTL_KS_PROPERTY, &stateSet, sizeof stateSet, &badState,
       sizeof badState, STATUS_INVALID_PARAMETER},
      {"state in two bytes", render, IOCTL_KS_PROPERTY, &stateSet, sizeof stateSet, &badState, 2,
       STATUS_BUFFER_TOO_SMALL},
      {"unknown control code", filter_, CTL_CODE(FILE_DEVICE_KS, 0x123, METHOD_NEITHER, FILE_ANY_ACCESS),
       nullptr, 0, nullptr, 0, STATUS_INVALID_DEVICE_REQUEST},
      {"null request with a length", filter_, IOCTL_KS_PROPERTY, nullptr, 24, &value, sizeof value,
       STATUS_ACCESS_VIOLATION},
      {"closed handle", closed, IOCTL_KS_PROPERTY, &filterGet, sizeof filterGet, &value, sizeof value,
       STATUS_INVALID_HANDLE},
      {"unknown handle", reinterpret_cast<HANDLE>(0x7FF0), IOCTL_KS_PROPERTY, &filterGet, sizeof filterGet,
       &value, sizeof value, STATUS_INVALID_HANDLE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(client_->Control(c.handle, c.code, c.input, c.inputSize, c.output, c.outputSize), c.status)
        << c.name;
  // None of these requests may reach a property handler, including the ones that fail only because
  // of their handle.
  EXPECT_EQ(Rec().properties.size(), 0u);
}

}  // namespace
}  // namespace pctest
