/*
 * Boots a simulated machine with the driver loaded and checks the topology filter that each
 * endpoint gets. A recording creator wraps the driver's own topology creator during boot, so tests
 * can reach the miniport objects, while a plain stub stands in for the wave half. Requests then
 * travel by one of two routes: as device controls on a handle opened by a client process, or
 * straight into a node's property handler, which also shows the size it answers. Effects are read
 * back from the codec model, the raised event list or the pool counters. Booting must come before
 * either route, and the handle, the process and the machine must go in that order before the leak
 * check.
 */
#include "driver/core/topology_miniport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/feature_record.h"
#include "driver/core/settings_store.h"
#include "driver/core/stream_engine_interface.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/stub_miniport.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/ks_constants.h"
#include "platform/portcls/portcls.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"

namespace {

// ---- the wave side of each endpoint: a bridge-through filter, enough to install the endpoint ----

KSDATARANGE g_waveRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                            KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE}};
// The pin descriptor takes an array of pointers to ranges, not an array of ranges, hence this
// one-entry list beside the range itself.
PKSDATARANGE g_waveRanges[] = {&g_waveRange};

// Both wave pins point at the same static range list, so a pin returned by value stays valid after
// the call; only the data flow differs between them.
PCPIN_DESCRIPTOR WavePin(KSPIN_DATAFLOW flow) {
  PCPIN_DESCRIPTOR pin{};
  pin.KsPinDescriptor.DataRangesCount = 1;
  pin.KsPinDescriptor.DataRanges = g_waveRanges;
  pin.KsPinDescriptor.DataFlow = flow;
  pin.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
  return pin;
}
PCPIN_DESCRIPTOR g_wavePins[] = {WavePin(KSPIN_DATAFLOW_IN), WavePin(KSPIN_DATAFLOW_OUT)};
// Joins filter pin 0 (in) directly to filter pin 1 (out). PCFILTER_NODE at both ends means the
// filter itself, so the path needs no node.
PCCONNECTION_DESCRIPTOR g_waveThrough[] = {{PCFILTER_NODE, 0, PCFILTER_NODE, 1}};
// Positional initialiser: two pins, no nodes and one connection. The counts must be kept in step
// with the arrays by hand, and the node size is given although the node list is null.
PCFILTER_DESCRIPTOR g_waveFilter = {0,
                                    nullptr,
                                    sizeof(PCPIN_DESCRIPTOR),
                                    2,
                                    g_wavePins,
                                    sizeof(PCNODE_DESCRIPTOR),
                                    0,
                                    nullptr,
                                    1,
                                    g_waveThrough,
                                    0,
                                    nullptr};

// Has the signature of a miniport creator but ignores the class id and the outer object. All
// endpoints share the one filter descriptor; the endpoint number is simply passed on to the stub.
NTSTATUS CreateWaveStub(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE pool, ULONG endpoint) {
  return core_test::CreateStub<core_test::WaveMiniportStub>(unknown, &g_waveFilter, u"Wave", endpoint, pool,
                                                           core_test::StubNaming::kByStreamEngine);
}

// The topology miniports the driver made, by endpoint (no references).
std::vector<PUNKNOWN>& Topologies() {
  // A function-local static outlives each test, so TearDown has to empty it; otherwise the next
  // test would find pointers to miniports of a machine that is gone.
  static std::vector<PUNKNOWN> made;
  return made;
}

// Calls the driver's real creator and notes the result, so the tests examine the same objects the
// driver installs. A failure is passed back unchanged and nothing is recorded.
NTSTATUS CreateRecordedTopology(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool,
                                ULONG endpoint) {
  NTSTATUS status = CreateMiniportTopology(unknown, classId, outer, pool, endpoint);
  if (NT_SUCCESS(status)) {
    // Grows to fit whatever order the endpoints arrive in: if endpoint 2 came first, the list
    // would get three entries with 0 and 1 null until theirs are made. It never shrinks here.
    if (Topologies().size() <= endpoint) Topologies().resize(endpoint + 1);
    // Stored without AddRef on purpose: an extra reference would keep the miniport alive past the
    // machine and show up in the leak check.
    Topologies()[endpoint] = *unknown;
  }
  return status;
}

// Asks the miniport for its filter description and returns null if the interface or the
// description is not given. The reference taken here is dropped before returning, so the caller
// must keep the miniport alive while it uses the descriptor.
PPCFILTER_DESCRIPTOR DescriptorOf(PUNKNOWN miniport) {
  IMiniport* port = nullptr;
  if (!NT_SUCCESS(miniport->QueryInterface(IID_IMiniport, reinterpret_cast<PVOID*>(&port)))) return nullptr;
  PPCFILTER_DESCRIPTOR descriptor = nullptr;
  port->GetDescription(&descriptor);
  port->Release();
  return descriptor;
}

// Fixture that owns the machine, one client process and at most one open filter handle. Tests call
// Boot themselves, which leaves room to pass another machine setup, and TearDown cleans up even
// after a failed assertion has ended the test early.
class TopologyMiniportTest : public ::testing::Test {
 protected:
  // The creators must be in place before Boot, because the driver makes its miniports while the
  // machine starts.
  void SetUp() override { SetEndpointMiniportCreators(&CreateRecordedTopology, &CreateWaveStub); }
  void TearDown() override {
    // The order matters: the handle is closed while its process still exists, the process ends
    // while the machine still runs, and only then is the machine destroyed. Each step copes with a
    // test that stopped before creating the object.
    if (filter_) Close(filter_);
    if (process_) sim::TerminateProcessContext(process_);
    machine_.reset();
    Topologies().clear();
    // Null creators take the test's functions out again, so they do not stay registered for tests
    // that follow.
    SetEndpointMiniportCreators(nullptr, nullptr);
    // Checked last, since the driver's pool allocations are legitimately live until the machine is
    // gone. An empty report means that nothing was left behind.
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  // Overrides the entry point in whatever setup is passed in, so the machine always runs this
  // driver. It returns void because ASSERT_EQ needs that.
  void Boot(core_test::MachineSetup setup = {}) {
    setup.driverEntry = &DriverEntry;
    machine_ = std::make_unique<core_test::CoreMachine>(std::move(setup));
    ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
    process_ = sim::CreateProcessContext("topology client");
  }
  // Opens the topology filter registered under `reference`.
  HANDLE Open(const std::u16string& reference) {
    for (const sim::DeviceInterfaceEntry& entry : sim::IoListDeviceInterfaces(&KSCATEGORY_TOPOLOGY, true)) {
      const std::u16string suffix = u"\\" + reference;
      // The leading backslash makes the whole last path component match, so a name that merely
      // ends in the same letters is passed over.
      if (!entry.devicePath.ends_with(suffix)) continue;
      const std::u16string name = u"\\??\\" + entry.devicePath.substr(4);
      // UNICODE_STRING lengths are in bytes, so a name of 30 characters gives 60. The structure
      // only points into `name`, which therefore has to live until the open returns.
      UNICODE_STRING counted{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                             const_cast<PWSTR>(name.c_str())};
      // The handle is opened as the client process in user mode, so it belongs to that process;
      // Close and Control enter the same process before using it.
      sim::ProcessScope scope(process_);
      HANDLE handle = nullptr;
      // A failed open is not final: the loop goes on to the next matching interface, and null
      // comes back only when none could be opened.
      if (NT_SUCCESS(sim::IoOpenFile(&counted, nullptr, GENERIC_READ | GENERIC_WRITE, UserMode, &handle)))
        return handle;
    }
    return nullptr;
  }
  void Close(HANDLE handle) {
    sim::ProcessScope scope(process_);
    sim::IoCloseHandle(handle, UserMode);
  }
  // Sends a device control on `filter_`, so a test has to store an opened handle there first. The
  // byte count is copied out whatever the status; the status block starts zeroed.
  NTSTATUS Control(ULONG code, void* input, ULONG inputSize, void* output, ULONG outputSize,
                   ULONG* returned = nullptr) {
    sim::ProcessScope scope(process_);
    IO_STATUS_BLOCK io{};
    NTSTATUS status =
        sim::IoDeviceControl(filter_, code, input, inputSize, output, outputSize, UserMode, &io);
    if (returned) *returned = static_cast<ULONG>(io.Information);
    return status;
  }
  // A node property request on one channel.
  NTSTATUS NodeProperty(const GUID& set, ULONG id, ULONG verb, ULONG node, ULONG channel, void* value,
                        ULONG valueSize, ULONG* returned = nullptr) {
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    // The topology flag marks the request as one for a node, so that the NodeId that follows the
    // property header is taken into account.
    request.NodeProperty.Property = {set, id, verb | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeProperty.NodeId = node;
    request.Channel = static_cast<LONG>(channel);
    return Control(IOCTL_KS_PROPERTY, &request, sizeof request, value, valueSize, returned);
  }
  // The counterpart of NodeProperty without the topology flag or a node id: the request is
  // addressed to the filter as a whole.
  NTSTATUS FilterProperty(const GUID& set, ULONG id, ULONG verb, void* value, ULONG valueSize,
                          ULONG* returned = nullptr) {
    KSPROPERTY request{set, id, verb};
    return Control(IOCTL_KS_PROPERTY, &request, sizeof request, value, valueSize, returned);
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS process_ = nullptr;
  // Closed by TearDown if set. A test that opens a second filter must first close this one, or the
  // earlier handle is lost.
  HANDLE filter_ = nullptr;
};

// Every amplifier state of the codec, to find what a request changed.
std::vector<sim::hw::AmpState> Amps(sim::hw::Codec& codec) {
  // The walk order is fixed (group, widget, direction, side, index), so two snapshots of one codec
  // can be compared position by position. Each widget contributes 2 x 2 x 16 = 64 entries, whether
  // or not it has such amplifiers.
  std::vector<sim::hw::AmpState> amps;
  for (const auto& group : codec.Description().groups) {
    for (const auto& widget : group.widgets) {
      for (auto direction : {sim::hw::AmpDirection::Input, sim::hw::AmpDirection::Output}) {
        for (auto side : {sim::hw::AmpSide::Left, sim::hw::AmpSide::Right}) {
          for (int index = 0; index < 16; ++index)
            amps.push_back(codec.Amp(widget.nid, direction, side, index));
        }
      }
    }
  }
  return amps;
}

// Counts the positions that differ. Both snapshots must come from the same codec, as `after` is
// indexed up to the length of `before`. Zero means that the amplifiers are back exactly where they
// were.
size_t Changed(const std::vector<sim::hw::AmpState>& before, const std::vector<sim::hw::AmpState>& after) {
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) changed += before[i] == after[i] ? 0 : 1;
  return changed;
}

// The last node of `type` in the descriptor: on a render filter the one nearest the output pin.
ULONG FindNode(const PCFILTER_DESCRIPTOR* descriptor, const GUID& type) {
  // Testing before decrementing lets an unsigned index run down to 0 without wrapping: with three
  // nodes the body sees 2, 1, 0, and with none it is not entered.
  for (ULONG i = descriptor->NodeCount; i-- > 0;) {
    if (descriptor->Nodes[i].Type && *descriptor->Nodes[i].Type == type) return i;
  }
  // Larger than any real index, so callers detect a missing node by comparing the result with
  // NodeCount.
  return 0xFFFFFFFF;
}

// Looks only at what was built during boot; no request is sent. Every recorded descriptor must
// pass the port class validator, whose reason is printed on failure, and then the speaker and
// S/PDIF endpoints are checked for their particular pins.
TEST_F(TopologyMiniportTest, EveryEndpointGetsAValidFilterBuiltFromItsCodecObjects) {
  Boot();
  ASSERT_EQ(Topologies().size(), 7u);
  for (PUNKNOWN miniport : Topologies()) {
    PPCFILTER_DESCRIPTOR descriptor = DescriptorOf(miniport);
    ASSERT_NE(descriptor, nullptr);
    std::string reason;
    EXPECT_EQ(sim::PcValidateFilterDescriptor(descriptor, &reason), STATUS_SUCCESS) << reason;
    // The stream pin heads the list; the connections end at the output pin.
    EXPECT_EQ(*descriptor->Pins[0].KsPinDescriptor.Category, KSCATEGORY_AUDIO);
    // Taking the last connection relies on there being at least one; with a count of 0 the index
    // would wrap.
    const PCCONNECTION_DESCRIPTOR& last = descriptor->Connections[descriptor->ConnectionCount - 1];
    EXPECT_EQ(last.ToNode, PCFILTER_NODE);
    EXPECT_EQ(descriptor->Pins[last.ToNodePin].KsPinDescriptor.DataFlow, KSPIN_DATAFLOW_OUT);
  }
  PPCFILTER_DESCRIPTOR speaker = DescriptorOf(Topologies()[0]);
  EXPECT_EQ(speaker->Pins[0].KsPinDescriptor.DataFlow, KSPIN_DATAFLOW_IN);
  EXPECT_EQ(*speaker->Pins[speaker->PinCount - 1].KsPinDescriptor.Category, KSNODETYPE_SPEAKER);
  // The S/PDIF output pin carries the default name while none is stored.
  PPCFILTER_DESCRIPTOR spdif = DescriptorOf(Topologies()[2]);
  const KSPIN_DESCRIPTOR& spdifOut = spdif->Pins[spdif->PinCount - 1].KsPinDescriptor;
  EXPECT_EQ(*spdifOut.Category, KSNODETYPE_SPDIF_INTERFACE);
  ASSERT_NE(spdifOut.Name, nullptr);
  EXPECT_EQ(spdifOut.Name->Data1, 0x12C15946u);
}

// Sends requests the way a client would and judges them by the codec's amplifiers, not by the
// status alone. A set that succeeded without touching the hardware would fail here.
TEST_F(TopologyMiniportTest, MuteVolumeAndSelectorRequestsReachTheCodec) {
  Boot();
  filter_ = Open(u"SPKOut00Topo");
  ASSERT_NE(filter_, nullptr);
  PPCFILTER_DESCRIPTOR descriptor = DescriptorOf(Topologies()[0]);
  const ULONG mute = FindNode(descriptor, KSNODETYPE_MUTE);
  const ULONG volume = FindNode(descriptor, KSNODETYPE_VOLUME);
  ASSERT_LT(mute, descriptor->NodeCount);
  ASSERT_LT(volume, descriptor->NodeCount);

  // Snapshot of the untouched state. It serves twice: to show that muting changes something, and
  // later that unmuting restores everything.
  auto before = Amps(machine_->Codec());
  ULONG value = 1;
  ASSERT_EQ(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, mute, 0, &value, 4),
            STATUS_SUCCESS);
  // At least one, not exactly one, because how many amplifiers carry out the mute depends on the
  // codec path.
  EXPECT_GE(Changed(before, Amps(machine_->Codec())), 1u);
  // Cleared first so that the 1 expected below can only have come from the driver and not from the
  // value just sent.
  value = 0;
  ULONG returned = 0;
  ASSERT_EQ(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, mute, 0, &value, 4,
                         &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(returned, 4u);
  value = 0;
  ASSERT_EQ(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, mute, 0, &value, 4),
            STATUS_SUCCESS);
  // Compared with the snapshot from before the mute: clearing it must restore every amplifier,
  // including any gain that shares a register state with the mute.
  EXPECT_EQ(Changed(before, Amps(machine_->Codec())), 0u);

  before = Amps(machine_->Codec());
  // Levels are in 1/65536 dB, so -20 dB is -20 x 65536 = -1310720.
  LONG level = -20 << 16;
  ASSERT_EQ(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, volume, 1,
                         &level, 4),
            STATUS_SUCCESS);
  EXPECT_GE(Changed(before, Amps(machine_->Codec())), 1u);
  LONG read = 0;
  ASSERT_EQ(
      NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volume, 1, &read, 4),
      STATUS_SUCCESS);
  // The codec's gain moves in steps, so the level read back may differ from the one asked for. The
  // tolerance is 2 dB, that is 131072 units: anything from -22 to -18 dB passes.
  EXPECT_NEAR(read, level, 2 << 16);
  // A volume request on a mute node is not served.
  EXPECT_EQ(
      NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, mute, 0, &read, 4),
      STATUS_NOT_FOUND);
}

// Searches for a filter with a real choice of input, since the endpoint that has one depends on
// the codec. On that filter it sets the second input and reads the choice back.
TEST_F(TopologyMiniportTest, TheCaptureSelectorFollowsMuxSource) {
  Boot();
  // The first capture endpoint whose filter has a selector with more than one input.
  for (size_t endpoint = 0; endpoint < Topologies().size(); ++endpoint) {
    PPCFILTER_DESCRIPTOR descriptor = DescriptorOf(Topologies()[endpoint]);
    const ULONG mux = FindNode(descriptor, KSNODETYPE_MUX);
    // FindNode's not-found value is above every node count, so filters with no selector are
    // skipped here.
    if (mux >= descriptor->NodeCount) continue;
    std::vector<sim::PcSubdeviceInfo> subdevices = sim::PcSubdevices(machine_->Fdo());
    // The subdevice list holds two entries per endpoint with the topology one first, so endpoint 3
    // is found at entry 6.
    filter_ = Open(subdevices[endpoint * 2].name);
    ASSERT_NE(filter_, nullptr);
    // A selector has no channels, so the plain node request is used and not the per-channel one
    // that NodeProperty builds.
    KSNODEPROPERTY request{};
    request.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE,
                        KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeId = mux;
    ULONG selected = 0;
    ASSERT_EQ(Control(IOCTL_KS_PROPERTY, &request, sizeof request, &selected, 4), STATUS_SUCCESS);
    // Inputs are counted from 1, so 0 would not be a valid selection.
    EXPECT_GE(selected, 1u);
    ULONG two = 2;
    request.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
    NTSTATUS set = Control(IOCTL_KS_PROPERTY, &request, sizeof request, &two, 4);
    if (!NT_SUCCESS(set)) {  // a selector of one input
      // The handle must go before the next round, which would overwrite `filter_`, and the null
      // keeps TearDown from closing it a second time.
      Close(filter_);
      filter_ = nullptr;
      continue;
    }
    request.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
    ASSERT_EQ(Control(IOCTL_KS_PROPERTY, &request, sizeof request, &selected, 4), STATUS_SUCCESS);
    EXPECT_EQ(selected, 2u);
    // One selector that works is enough. Falling out of the loop instead means that none accepted
    // input 2, and the test fails rather than passing without having checked anything.
    return;
  }
  FAIL() << "no selector of two inputs";
}

// Calls the node's handler of (set, id) directly, with the miniport as the target, to see the sizes a
// failed request reports (the I/O status carries none).
NTSTATUS CallNodeHandler(PUNKNOWN miniport, ULONG node, const GUID& set, ULONG id, ULONG verb, ULONG channel,
                         void* value, ULONG* valueSize) {
  // The node must be in range and have an automation table, since neither is checked. `valueSize`
  // goes in as the buffer size and comes back as the size the handler answered, also when the
  // handler fails.
  PPCFILTER_DESCRIPTOR descriptor = DescriptorOf(miniport);
  const PCAUTOMATION_TABLE* table = descriptor->Nodes[node].AutomationTable;
  IMiniportTopology* topology = nullptr;
  miniport->QueryInterface(IID_IMiniportTopology, reinterpret_cast<PVOID*>(&topology));
  for (ULONG i = 0; i < table->PropertyCount; ++i) {
    const PCPROPERTY_ITEM& item = table->Properties[i];
    if (*item.Set != set || item.Id != id) continue;
    // Plays the part of the port class. The instance data is only the channel, as what precedes it
    // in a client's request (the property and the node id) is already carried by other fields.
    PCPROPERTY_REQUEST request{topology,       nullptr,  node,       &item, verb,
                               sizeof channel, &channel, *valueSize, value, nullptr};
    NTSTATUS status = item.Handler(&request);
    *valueSize = request.ValueSize;
    topology->Release();
    return status;
  }
  topology->Release();
  // Also the answer when the node's table has no such property; the value size is then left as it
  // was.
  return STATUS_NOT_FOUND;
}

// Basic support answers as much as the buffer can hold: 4 bytes of access flags, 40 bytes of
// description, or the full 88 bytes. The full size is 40 for the description, 16 for the members
// header and 16 for each of the two channels.
TEST_F(TopologyMiniportTest, BasicSupportAnswersBySize) {
  Boot();
  PUNKNOWN speaker = Topologies()[1];  // the stereo headphone filter
  PPCFILTER_DESCRIPTOR descriptor = DescriptorOf(speaker);
  const ULONG mute = FindNode(descriptor, KSNODETYPE_MUTE);
  const ULONG volume = FindNode(descriptor, KSNODETYPE_VOLUME);
  struct Case {
    ULONG node;
    ULONG id;
    ULONG valueSize;
    NTSTATUS status;
    ULONG answered;
  };
  // The sizes sit at the limits of each answer. 0 and 2 are below the smallest form and must
  // report the 88 bytes needed; 100 is more than enough and must still report 88, not the buffer
  // size.
  const Case cases[] = {
      {mute, KSPROPERTY_AUDIO_MUTE, 2, STATUS_BUFFER_TOO_SMALL, 88},  // stereo: 2 x 16 + 56
      {mute, KSPROPERTY_AUDIO_MUTE, 4, STATUS_SUCCESS, 4},            // the access flags
      {mute, KSPROPERTY_AUDIO_MUTE, 40, STATUS_SUCCESS, 40},          // the description alone
      {mute, KSPROPERTY_AUDIO_MUTE, 88, STATUS_SUCCESS, 88},          // with the steppings
      {volume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0, STATUS_BUFFER_TOO_SMALL, 88},
      {volume, KSPROPERTY_AUDIO_VOLUMELEVEL, 100, STATUS_SUCCESS, 88},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> value(c.valueSize + 4);
    ULONG size = c.valueSize;
    // For size 0 the value pointer is null as well, the usual way for a caller to ask how large a
    // buffer it needs.
    EXPECT_EQ(CallNodeHandler(speaker, c.node, KSPROPSETID_Audio, c.id, KSPROPERTY_TYPE_BASICSUPPORT, 0,
                              c.valueSize ? value.data() : nullptr, &size),
              c.status)
        << c.id << " " << c.valueSize;
    EXPECT_EQ(size, c.answered) << c.id << " " << c.valueSize;
    if (c.valueSize == 4) {
      ULONG flags = 0;
      std::memcpy(&flags, value.data(), 4);
      // 0x203 combines get (0x1), set (0x2) and basic support (0x200).
      EXPECT_EQ(flags, 0x203u);
    }
    if (c.valueSize >= 88) {
      // Copied into proper structures, not cast in place, as the answer is only a run of bytes in
      // a vector.
      KSPROPERTY_DESCRIPTION description;
      KSPROPERTY_MEMBERSHEADER header;
      std::memcpy(&description, value.data(), sizeof description);
      std::memcpy(&header, value.data() + sizeof description, sizeof header);
      EXPECT_EQ(description.DescriptionSize, 88u);
      EXPECT_EQ(description.PropTypeSet.Id, c.id == KSPROPERTY_AUDIO_MUTE ? 11u : 3u);
      EXPECT_EQ(header.MembersFlags, KSPROPERTY_MEMBER_STEPPEDRANGES);
      // One stepped range for each channel of the stereo path, which accounts for the 2 x 16 bytes
      // in the total.
      EXPECT_EQ(header.MembersCount, 2u);
      EXPECT_EQ(header.Flags, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL);
    }
  }
  // Through the filter a too-small basic support fails with the same status.
  filter_ = Open(u"HPOut00Topo");
  ASSERT_NE(filter_, nullptr);
  USHORT small = 0;
  EXPECT_EQ(NodeProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_BASICSUPPORT, mute, 0,
                         &small, 2),
            STATUS_BUFFER_TOO_SMALL);
}

// Takes the handler out of the volume node's table and calls it for other nodes. The port would
// not normally route such a request, so this exercises the handler's own check of the node number.
TEST_F(TopologyMiniportTest, ALevelHandlerRefusesANodeOfAnotherKind) {
  Boot();
  PUNKNOWN headphone = Topologies()[1];
  PPCFILTER_DESCRIPTOR descriptor = DescriptorOf(headphone);
  const ULONG mute = FindNode(descriptor, KSNODETYPE_MUTE);
  const ULONG volume = FindNode(descriptor, KSNODETYPE_VOLUME);
  // Assumes that the level is the first property of the volume node; the assertion after it stops
  // the test if the table order changes.
  const PCPROPERTY_ITEM& level = descriptor->Nodes[volume].AutomationTable->Properties[0];
  ASSERT_EQ(level.Id, static_cast<ULONG>(KSPROPERTY_AUDIO_VOLUMELEVEL));
  IMiniportTopology* topology = nullptr;
  ASSERT_EQ(headphone->QueryInterface(IID_IMiniportTopology, reinterpret_cast<PVOID*>(&topology)),
            STATUS_SUCCESS);
  ULONG channel = 0;
  LONG value = 0;
  struct Case {
    ULONG node;
    NTSTATUS status;
  };
  // The last case is one past the highest node index, the first number that is out of range.
  const Case cases[] = {{volume, STATUS_SUCCESS},
                        {mute, STATUS_INVALID_PARAMETER},
                        {descriptor->NodeCount, STATUS_INVALID_PARAMETER}};
  for (const Case& c : cases) {
    // Built anew for each case, so nothing a handler writes into the request carries over. The
    // property item stays that of the volume node; only the node number changes.
    PCPROPERTY_REQUEST request{topology,       nullptr,  c.node,       &level, KSPROPERTY_TYPE_GET,
                               sizeof channel, &channel, sizeof value, &value, nullptr};
    EXPECT_EQ(level.Handler(&request), c.status) << c.node;
  }
  topology->Release();
}

// Uses the driver's private property set on the filter itself. The record a client reads must
// equal, byte for byte, the one the adapter gives for stream engine 0.
TEST_F(TopologyMiniportTest, RvTopologyPropertiesOnTheFilter) {
  Boot();
  filter_ = Open(u"SPKOut00Topo");
  ASSERT_NE(filter_, nullptr);
  RvFeatureFlags record{};
  ULONG returned = 0;
  ASSERT_EQ(FilterProperty(KSPROPSETID_RvTopology, kRvTopologyFeatureRecord, KSPROPERTY_TYPE_GET, &record,
                           sizeof record, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof(RvFeatureFlags));
  RvFeatureFlags expected{};
  ASSERT_EQ(GetRvDeviceExtension(machine_->Fdo())->adapter->GetStreamEngineInfo(0, &expected),
            STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
  // A buffer of 16 bytes instead of the record's size is refused outright; the record is not cut
  // to fit.
  BYTE small[16] = {};
  EXPECT_EQ(FilterProperty(KSPROPSETID_RvTopology, kRvTopologyFeatureRecord, KSPROPERTY_TYPE_GET, small,
                           sizeof small),
            STATUS_INVALID_DEVICE_REQUEST);
  // This property succeeds but returns no data, even with 16 bytes offered. `returned` still holds
  // the record size from the first request, so the 0 shows that this call reported it.
  EXPECT_EQ(FilterProperty(KSPROPSETID_RvTopology, kRvTopologyEmpty, KSPROPERTY_TYPE_GET, small, sizeof small,
                           &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 0u);
}

// Codec objects are known by codec id, whereas clients know nodes by their place in the
// descriptor. The test checks that a change reported under the first number raises the event under
// the second.
TEST_F(TopologyMiniportTest, ControlChangesRaiseEventsWithTheDescriptorIndex) {
  Boot();
  filter_ = Open(u"SPKOut00Topo");
  ASSERT_NE(filter_, nullptr);
  IAudioHal* adapter = GetRvDeviceExtension(machine_->Fdo())->adapter;
  IStreamEngine* engine = nullptr;
  ASSERT_EQ(adapter->GetStreamEngine(0, &engine), STATUS_SUCCESS);
  // The node list is the engine's objects that are not pins, in order: pick one whose codec id differs
  // from its descriptor index.
  ULONG index = 0, codecId = 0, chosen = 0xFFFFFFFF;
  // Repeats the numbering of the node list: pins are skipped without advancing `index`. For a pin,
  // a volume and a mute, the volume would be node 0 and the mute node 1.
  for (ULONG i = 0; i < engine->GetPinCount(); ++i) {
    ICodecNode* object = nullptr;
    engine->GetPin(i, &object);
    if (object->GetKind() == kNodeSourcePin || object->GetKind() == kNodeSinkPin) continue;
    // Only a node whose two numbers differ proves the translation; with equal numbers, an event
    // that carried the codec id by mistake would go unnoticed.
    if (object->GetKind() == kNodeVolume && object->GetId() != index) {
      chosen = index;
      codecId = object->GetId();
      break;
    }
    ++index;
  }
  ASSERT_NE(chosen, 0xFFFFFFFF);

  KSE_NODE enable{};
  enable.Event = {KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
                  KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY};
  enable.NodeId = chosen;
  KSEVENTDATA data{};
  {
    // The event handle has to be created inside the client process, because the enable request is
    // sent from there and the handle has a meaning only in that process.
    sim::ProcessScope scope(process_);
    data.NotificationType = KSEVENTF_EVENT_HANDLE;
    data.EventHandle.Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  ASSERT_EQ(Control(IOCTL_KS_ENABLE_EVENT, &enable, sizeof enable, &data, sizeof data), STATUS_SUCCESS);

  // Empties the list so that the counts below cover only what this test triggers.
  sim::PcClearRaisedEvents();
  // The callback object is reached through the concrete class, hence the cast down from the
  // interface.
  auto* hal = static_cast<CAudioHal*>(adapter);
  // A change for an id that matches no node of this endpoint must raise nothing. It goes first,
  // while the list is still empty.
  AdapterNotification stranger{kNotifyControlChange, kNotifyControlChangeDetail, 0xFFFF, 0};
  ExNotifyCallback(hal->CallbackObject(), &stranger, nullptr);
  EXPECT_TRUE(sim::PcRaisedEvents().empty());
  AdapterNotification change{kNotifyControlChange, kNotifyControlChangeDetail, codecId, 0};
  ExNotifyCallback(hal->CallbackObject(), &change, nullptr);
  // The level set of the private set raises the event as well.
  LONG level = -6 << 16;
  ASSERT_EQ(
      NodeProperty(KSPROPSETID_RvTopology, kRvTopologyNodeLevel, KSPROPERTY_TYPE_SET, chosen, 0, &level, 4),
      STATUS_SUCCESS);
  std::vector<sim::PcRaisedEvent> raised = sim::PcRaisedEvents();
  // Every filter of the endpoint's topology port sees the jack callback; ours is the SPKOut00 one.
  ASSERT_EQ(raised.size(), 2u);
  for (const sim::PcRaisedEvent& event : raised) {
    EXPECT_EQ(event.set, KSEVENTSETID_AudioControlChange);
    EXPECT_TRUE(event.nodeEvent);
    EXPECT_FALSE(event.pinEvent);
    EXPECT_EQ(event.nodeId, chosen);
    // One client enabled the event, so each raise signals exactly one handle.
    EXPECT_EQ(event.signalled, 1u);
  }
  // Closing needs the client process again, as the handle was made there.
  sim::ProcessScope scope(process_);
  CloseHandle(data.EventHandle.Event);
}

// A topology miniport of `endpoint` made and initialised beside the driver's own, on a port of its own.
NTSTATUS MakeTopology(IAudioHal* adapter, ULONG endpoint, PUNKNOWN* miniport) {
  // On return the caller owns whatever is in `*miniport`, even if Init failed, and must release
  // it. Callers set the pointer to null beforehand so that they can tell whether the object was
  // made at all.
  PPORT port = nullptr;
  NTSTATUS status = PcNewPort(&port, CLSID_PortTopology);
  if (!NT_SUCCESS(status)) return status;
  status = CreateMiniportTopology(miniport, CLSID_PortTopology, nullptr, NonPagedPool, endpoint);
  IMiniportTopology* topology = nullptr;
  if (NT_SUCCESS(status)) {
    status = (*miniport)->QueryInterface(IID_IMiniportTopology, reinterpret_cast<PVOID*>(&topology));
  }
  if (NT_SUCCESS(status)) {
    status = topology->Init(adapter, nullptr, static_cast<IPortTopology*>(port));
    topology->Release();
  }
  // Only this function's own reference to the port is dropped, on success and failure alike.
  port->Release();
  return status;
}

// The driver's own miniport was built at boot, before any name was stored. The name is therefore
// written first and a second miniport made afterwards, which reads it during its setup.
TEST_F(TopologyMiniportTest, TheSpdifOutputPinShowsTheStoredName) {
  Boot();
  const GUID stored = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The index 2 is that of the S/PDIF endpoint, the same number that MakeTopology gets below.
  ASSERT_EQ(SettingsReadWriteIndexed(machine_->Fdo(), kSettingsWrite, const_cast<GUID*>(&stored),
                                     sizeof stored, u"SpdifOutName", 2),
            STATUS_SUCCESS);
  PUNKNOWN miniport = nullptr;
  ASSERT_EQ(MakeTopology(GetRvDeviceExtension(machine_->Fdo())->adapter, 2, &miniport), STATUS_SUCCESS);
  PPCFILTER_DESCRIPTOR descriptor = DescriptorOf(miniport);
  const KSPIN_DESCRIPTOR& out = descriptor->Pins[descriptor->PinCount - 1].KsPinDescriptor;
  ASSERT_NE(out.Name, nullptr);
  EXPECT_EQ(*out.Name, stored);
  miniport->Release();
}

// Every allocation of the object and of Init, in turn, fails: Init answers STATUS_INSUFFICIENT_RESOURCES and
// keeps nothing it made (only the object itself is live until its release).
TEST_F(TopologyMiniportTest, AFailedAllocationFailsInitAndLeavesNothing) {
  Boot();
  IAudioHal* adapter = GetRvDeviceExtension(machine_->Fdo())->adapter;
  const ULONG topo = sim::PoolTagFromString("TOPO");
  // The driver's own topology miniports already hold allocations with this tag, so the checks
  // compare with this baseline and not with zero.
  const size_t before = sim::PoolLiveCount(topo);
  unsigned failing = 0;
  // Fails the first allocation, then the second, and so on, until an attempt gets through because
  // it makes fewer than `nth`. If ten were needed, rounds 1 to 10 would fail and round 11 would
  // end the loop. The limit of 64 only stops a runaway.
  for (unsigned nth = 1; nth < 64; ++nth) {
    sim::PoolFailAllocation(topo, nth);
    PUNKNOWN miniport = nullptr;
    const NTSTATUS status = MakeTopology(adapter, 0, &miniport);
    // Lifted at once, so that a failure still pending cannot hit a later allocation.
    sim::PoolResetInjection();
    if (NT_SUCCESS(status)) {
      miniport->Release();
      break;
    }
    ++failing;
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << nth;
    // When the object's own allocation fails there is no miniport and the count must equal the
    // baseline. In later rounds the object exists, so exactly one more is allowed.
    EXPECT_EQ(sim::PoolLiveCount(topo), before + (miniport ? 1 : 0)) << nth;
    if (miniport) miniport->Release();
  }
  EXPECT_GE(failing, 6u) << "the object, both lists, the descriptor, the pin and node tables at least";
  // The same check for memory under another tag: losing it must also make Init fail and undo the
  // topology allocations, leaving only the object.
  sim::PoolFailAllocation(sim::PoolTagFromString("Temp"), 1);
  PUNKNOWN miniport = nullptr;
  EXPECT_EQ(MakeTopology(adapter, 0, &miniport), STATUS_INSUFFICIENT_RESOURCES);
  sim::PoolResetInjection();
  EXPECT_EQ(sim::PoolLiveCount(topo), before + 1);
  if (miniport) miniport->Release();
  EXPECT_EQ(sim::PoolLiveCount(topo), before);
}

// A kind-13 device-specific node holding one ULONG; no codec object is one.
class ValueNode final : public ICodecNode, public INodeValue {
 public:
  // IUnknown is reachable through both bases, so it is always answered through ICodecNode to give
  // one identity. An unknown interface gets null and no reference.
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
    if (iid == IID_IUnknown || iid == IID_ICodecNode) {
      *object = static_cast<ICodecNode*>(this);
    } else if (iid == IID_INodeValue) {
      *object = static_cast<INodeValue*>(this);
    } else {
      *object = nullptr;
      return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
  }
  // Counts from 0 and never deletes: the node is a plain member of the test's endpoint object, and
  // the count only serves to show that every reference taken was returned.
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  ULONG GetId() override { return 0xBEEF; }
  // The kind alone makes the miniport treat this object as a device-specific node.
  ULONG GetKind() override { return 13; }
  ULONG GetInputCount() override { return 0; }
  NTSTATUS GetInputs(PULONG count, PULONG) override {
    *count = 0;
    return STATUS_SUCCESS;
  }
  NTSTATUS PowerUp(ULONG) override { return STATUS_SUCCESS; }
  NTSTATUS SetInputs(ULONG, const ULONG*) override { return STATUS_SUCCESS; }
  NTSTATUS GetValue(PULONG out) override {
    *out = value;
    return STATUS_SUCCESS;
  }
  NTSTATUS SetValue(ULONG in) override {
    value = in;
    return STATUS_SUCCESS;
  }

  // Starts at 5 so that the first read has a value to recognise that zeroed memory could not give.
  ULONG value = 5;
  ULONG references = 0;
};

// The adapter and the stream engine of one endpoint as the driver has them, with the value node appended
// to the engine's objects.
class EndpointWithValueNode final : public IAudioHal, public IStreamEngine {
 public:
  // Borrows the driver's adapter and engine; questions about them are forwarded, while calls that
  // would set up or install anything are refused.
  EndpointWithValueNode(IAudioHal* adapter, ULONG endpoint) : adapter_(adapter) {
    adapter_->GetStreamEngine(endpoint, &engine_);
  }
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
    *object = iid == IID_IAudioHal ? static_cast<IAudioHal*>(this) : nullptr;
    return *object ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  // Constant counts, because the object lives on the test's stack. It must therefore outlive every
  // miniport initialised with it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  NTSTATUS GetStreamEngineInfo(ULONG index, RvFeatureFlags* record) override {
    return adapter_->GetStreamEngineInfo(index, record);
  }
  ULONG GetStreamEngineCount() override { return adapter_->GetStreamEngineCount(); }
  // Answers with itself for every index, which is how the miniport comes to see the extended
  // object list in place of the engine's own.
  NTSTATUS GetStreamEngine(ULONG, IStreamEngine** engine) override {
    *engine = this;
    return STATUS_SUCCESS;
  }
  ULONG GetNodeCount() override { return adapter_->GetNodeCount(); }
  NTSTATUS GetNode(ULONG index, ICodecNode** node) override { return adapter_->GetNode(index, node); }
  PDEVICE_OBJECT GetDeviceObject() override { return adapter_->GetDeviceObject(); }
  NTSTATUS Init(PRESOURCELIST, PDEVICE_OBJECT, PDEVICE_OBJECT, PDEVICE_OBJECT) override {
    return STATUS_NOT_SUPPORTED;
  }
  NTSTATUS RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) override {
    return adapter_->RegisterCallback(callback, context, registration);
  }
  NTSTATUS UnregisterCallback(PVOID registration) override { return adapter_->UnregisterCallback(registration); }
  NTSTATUS InitCodec() override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS GetComponentId(ULONG index, KSCOMPONENTID* id) override { return adapter_->GetComponentId(index, id); }

  ULONG IsCapture() override { return engine_->IsCapture(); }
  ULONG GetTypeIndex() override { return engine_->GetTypeIndex(); }
  NTSTATUS SetName(PCWSTR) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS GetName(PWSTR name) override { return engine_->GetName(name); }
  ULONG GetFormatCount() override { return engine_->GetFormatCount(); }
  NTSTATUS GetFormat(ULONG index, PWAVEFORMATEXTENSIBLE format) override { return engine_->GetFormat(index, format); }
  ULONG GetPinCount() override { return engine_->GetPinCount() + 1; }
  NTSTATUS GetPin(ULONG index, ICodecNode** pin) override {
    // True for the engine's own objects only. If the engine has 10, GetPinCount gives 11: index 9
    // is forwarded (10 < 11), while index 10 gets the value node.
    if (index + 1 < GetPinCount()) return engine_->GetPin(index, pin);
    *pin = &node;
    return STATUS_SUCCESS;
  }
  NTSTATUS SetWaveCreator(PMINIPORTCREATOR, REFCLSID) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS SetTopologyCreator(PMINIPORTCREATOR) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS Install(PDEVICE_OBJECT, PIRP, PUNKNOWN) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS Uninstall(PDEVICE_OBJECT, PIRP, PUNKNOWN) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS CheckFormat(PWAVEFORMATEX format) override { return engine_->CheckFormat(format); }
  NTSTATUS Init(ULONG) override { return STATUS_NOT_SUPPORTED; }

  // Public so that the test can read the stored value and the reference count directly.
  ValueNode node;

 private:
  IAudioHal* adapter_;
  IStreamEngine* engine_ = nullptr;
};

// A kind-13 node's device-specific property reads and writes its ULONG and describes the range 1 to 17.
TEST_F(TopologyMiniportTest, AValueNodeAnswersTheDeviceSpecificProperty) {
  Boot();
  EndpointWithValueNode endpoint(GetRvDeviceExtension(machine_->Fdo())->adapter, 0);
  PUNKNOWN miniport = nullptr;
  ASSERT_EQ(MakeTopology(&endpoint, 0, &miniport), STATUS_SUCCESS);
  PPCFILTER_DESCRIPTOR descriptor = DescriptorOf(miniport);
  // The value node is the last of the engine's objects and nodes keep that order, so it is the
  // last node of the descriptor. The type check confirms it.
  const ULONG node = descriptor->NodeCount - 1;
  ASSERT_EQ(*descriptor->Nodes[node].Type, KSNODETYPE_DEV_SPECIFIC);
  const auto call = [&](ULONG verb, void* value, ULONG* size) {
    return CallNodeHandler(miniport, node, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, verb, 0, value,
                           size);
  };
  ULONG value = 0;
  ULONG size = 4;
  EXPECT_EQ(call(KSPROPERTY_TYPE_GET, &value, &size), STATUS_SUCCESS);
  EXPECT_EQ(value, 5u);
  value = 9;
  EXPECT_EQ(call(KSPROPERTY_TYPE_SET, &value, &size), STATUS_SUCCESS);
  // Read from the node itself, not through the property, so the set is shown to have reached the
  // object.
  EXPECT_EQ(endpoint.node.value, 9u);
  // A get with too small a buffer is an invalid parameter, unlike basic support, which answers
  // that the buffer is too small and gives the size needed.
  size = 2;
  EXPECT_EQ(call(KSPROPERTY_TYPE_GET, &value, &size), STATUS_INVALID_PARAMETER);

  struct Case {
    ULONG valueSize;
    NTSTATUS status;
    ULONG answered;
  };
  // The full answer here is 64 bytes: 40 of description, 16 of members header and 8 for a single
  // range of two LONGs.
  const Case cases[] = {
      {2, STATUS_BUFFER_TOO_SMALL, 64}, {4, STATUS_SUCCESS, 4}, {40, STATUS_SUCCESS, 40}, {64, STATUS_SUCCESS, 64}};
  for (const Case& c : cases) {
    std::vector<BYTE> buffer(c.valueSize + 4);
    size = c.valueSize;
    EXPECT_EQ(call(KSPROPERTY_TYPE_BASICSUPPORT, buffer.data(), &size), c.status) << c.valueSize;
    EXPECT_EQ(size, c.answered) << c.valueSize;
    if (c.valueSize < 40) continue;
    KSPROPERTY_DESCRIPTION description;
    std::memcpy(&description, buffer.data(), sizeof description);
    // The description states the full 64 bytes even when only its own 40 were returned, so a
    // client can learn the size to ask for next.
    EXPECT_EQ(description.DescriptionSize, 64u);
    EXPECT_EQ(description.PropTypeSet.Id, 19u);
    // With 40 bytes no member list follows, so the count must be 0; it is 1 only when the range is
    // really there.
    EXPECT_EQ(description.MembersListCount, c.valueSize >= 64 ? 1u : 0u);
    if (c.valueSize < 64) continue;
    KSPROPERTY_MEMBERSHEADER header;
    KSPROPERTY_BOUNDS_LONG bounds;
    std::memcpy(&header, buffer.data() + sizeof description, sizeof header);
    std::memcpy(&bounds, buffer.data() + sizeof description + sizeof header, sizeof bounds);
    EXPECT_EQ(header.MembersFlags, KSPROPERTY_MEMBER_RANGES);
    EXPECT_EQ(header.MembersSize, 8u);
    EXPECT_EQ(header.MembersCount, 1u);
    EXPECT_EQ(bounds.SignedMinimum, 1);
    EXPECT_EQ(bounds.SignedMaximum, 17);
  }
  // Released before the count is checked, and while `endpoint` is still in scope, since the
  // miniport may use it up to this point.
  miniport->Release();
  EXPECT_EQ(endpoint.node.references, 0u);
}

}  // namespace
