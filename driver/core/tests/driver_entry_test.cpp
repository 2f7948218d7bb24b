/*
 * Tests the real driver entry on a simulated PC: how a start names, registers and connects the
 * endpoint subdevices, when it refuses to start, and what surprise removal and removal leave
 * behind. Stub miniports stand in for the endpoint filters; the fixture installs their creators
 * before a boot and withdraws them after the machine is gone. Each test boots a machine, drives
 * its device node through start, stop or removal, and then compares the port-class subdevices,
 * connections and device interfaces with what it expects. Teardown also requires an empty pool
 * leak report.
 */
#include "driver/core/driver_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/core/feature_record.h"
#include "driver/core/settings_store.h"
#include "driver/core/stream_engine_interface.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/stub_miniport.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/version.h"
#include "platform/portcls/ks_constants.h"

namespace {

// ---- stand-ins for the endpoint's miniports: a bridge-through filter named after its endpoint ----

KSDATARANGE BridgeRange() {
  KSDATARANGE range{};
  range.FormatSize = sizeof(KSDATARANGE);
  range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  range.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
  range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  return range;
}

// The tables point into one another, so a copy would still refer to the original's members. Member
// order matters too: initialisers run from top to bottom, and Pin() stores the address of ranges,
// which in turn holds the address of bridge.
struct StubTables {
  KSDATARANGE bridge = BridgeRange();
  PKSDATARANGE ranges[1] = {&bridge};
  PCPIN_DESCRIPTOR pins[2] = {Pin(KSPIN_DATAFLOW_IN), Pin(KSPIN_DATAFLOW_OUT)};
  // PCFILTER_NODE at both ends means the filter itself, so this joins filter pin 0 straight to
  // filter pin 1 with no node between them.
  PCCONNECTION_DESCRIPTOR through[1] = {{PCFILTER_NODE, 0, PCFILTER_NODE, 1}};
  PCFILTER_DESCRIPTOR filter = {0, nullptr, sizeof(PCPIN_DESCRIPTOR), 2, pins, sizeof(PCNODE_DESCRIPTOR),
                                0, nullptr, 1, through, 0, nullptr};
  PCPIN_DESCRIPTOR Pin(KSPIN_DATAFLOW flow) {
    PCPIN_DESCRIPTOR pin{};
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = ranges;
    pin.KsPinDescriptor.DataFlow = flow;
    pin.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    pin.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
    return pin;
  }
};

StubTables& Tables() {
  // A single static instance keeps the descriptor addresses valid for the whole run, longer than
  // any machine whose stubs were given them.
  static StubTables tables;
  return tables;
}

using core_test::CreateStub;
using core_test::StubNaming;
using core_test::TopologyMiniportStub;
using core_test::WaveMiniportStub;

// Matches the creator signature the driver expects; the class id and outer unknown are ignored.
// Both creators share one filter descriptor and differ in stub type and name suffix, "Topo" or
// "Wave".
NTSTATUS CreateTopologyStub(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE pool, ULONG endpoint) {
  return CreateStub<TopologyMiniportStub>(unknown, &Tables().filter, u"Topo", endpoint, pool,
                                          StubNaming::kByStreamEngine);
}

NTSTATUS CreateWaveStub(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE pool, ULONG endpoint) {
  return CreateStub<WaveMiniportStub>(unknown, &Tables().filter, u"Wave", endpoint, pool,
                                      StubNaming::kByStreamEngine);
}

// Keeps the order in which port-class lists the subdevices, which the numbering tests rely on.
std::vector<std::u16string> SubdeviceNames(PDEVICE_OBJECT fdo) {
  std::vector<std::u16string> names;
  for (const auto& subdevice : sim::PcSubdevices(fdo)) names.push_back(subdevice.name);
  return names;
}

std::vector<std::u16string> EnabledInterfaces(const GUID& guid) {
  std::vector<std::u16string> links;
  // The true flag limits the list to enabled interfaces; the removal test passes false to see
  // disabled ones as well.
  for (const auto& entry : sim::IoListDeviceInterfaces(&guid, true)) links.push_back(entry.symbolicLinkName);
  return links;
}

class DriverEntryTest : public ::testing::Test {
 protected:
  // Installed before any boot, since the start is what creates the endpoint miniports.
  void SetUp() override { SetEndpointMiniportCreators(&CreateTopologyStub, &CreateWaveStub); }
  void TearDown() override {
    // The machine goes first, so the device is removed while the creators are still set and its
    // memory is freed before the leak report is read. The port-class version is global state and
    // is put back here in case a test ended early.
    machine_.reset();
    SetEndpointMiniportCreators(nullptr, nullptr);
    sim::SetPortClsVersion(16);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  // Replaces the machine's own driver, so startAdapter has no effect and the machine's Adapter()
  // is not filled by the start; tests reach the adapter through Extension().
  void Boot(core_test::MachineSetup setup = {}) {
    setup.driverEntry = &DriverEntry;
    machine_ = std::make_unique<core_test::CoreMachine>(std::move(setup));
  }
  RvDeviceExtension* Extension() { return GetRvDeviceExtension(machine_->Fdo()); }

  std::unique_ptr<core_test::CoreMachine> machine_;
};

bool EndsWith(const std::u16string& text, const std::u16string& end) {
  // The size check has to come first: with a shorter text the subtraction would wrap around and
  // compare() would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(DriverEntryTest, BootNamesTheEndpointsAndWiresTheirSubdevices) {
  Boot();
  ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
  PDEVICE_OBJECT fdo = machine_->Fdo();
  const auto names = SubdeviceNames(fdo);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], u"SPKOut00Topo");
  EXPECT_EQ(names[1], u"SPKOut00Wave");
  EXPECT_EQ(names[2], u"HPOut00Topo");
  EXPECT_EQ(names[3], u"HPOut00Wave");
  // Every wave filter is wired to its endpoint's topology filter, in the direction of the data.
  const auto connections = sim::PcPhysicalConnections(fdo);
  // Each endpoint brings two subdevices, topology and wave, and one connection between them, so
  // eight names would mean four connections.
  EXPECT_EQ(connections.size(), names.size() / 2);
  for (const auto& c : connections) {
    // Data that starts at a topology filter is capture. Whatever the direction, the wave filter is
    // joined at its pin 1 and the topology filter at its pin 0.
    const bool capture = EndsWith(c.fromSubdevice, u"Topo");
    const std::u16string wave = capture ? c.toSubdevice : c.fromSubdevice;
    const std::u16string topology = capture ? c.fromSubdevice : c.toSubdevice;
    // Cuts the four letters of "Wave" and adds "Topo", so "SPKOut00Wave" has to be paired with
    // "SPKOut00Topo".
    EXPECT_EQ(wave.substr(0, wave.size() - 4) + u"Topo", topology);
    EXPECT_EQ(capture ? c.toPin : c.fromPin, 1u);
    EXPECT_EQ(capture ? c.fromPin : c.toPin, 0u);
  }
  for (const auto& subdevice : sim::PcSubdevices(fdo)) {
    ASSERT_FALSE(subdevice.symbolicLinks.empty());
    EXPECT_TRUE(EndsWith(subdevice.symbolicLinks[0], u"\\" + subdevice.name));
  }
  // The ASIO interface only when an endpoint offers ASIO; the enumerator interface always.
  bool asio = false;
  IAudioHal* adapter = Extension()->adapter;
  ASSERT_NE(adapter, nullptr);
  for (ULONG i = 0; i < adapter->GetStreamEngineCount(); ++i) {
    RvFeatureFlags record{};
    adapter->GetStreamEngineInfo(i, &record);
    // One stream engine with the ASIO bit is enough, and several still give a single interface.
    asio = asio || (record.modeBits & RvFeatureFlagsAsio);
  }
  EXPECT_EQ(EnabledInterfaces(GUID_DEVINTERFACE_ASIO_PRIVATE).size(), asio ? 1u : 0u);
  const auto enumerator = EnabledInterfaces(GUID_DEVINTERFACE_ENUM_PRIVATE);
  ASSERT_EQ(enumerator.size(), 1u);
  EXPECT_TRUE(EndsWith(enumerator[0], u"\\RVEnumPrivateInterface"));
}

TEST_F(DriverEntryTest, TwoLineOutGroupsAreNumberedInOrder) {
  // The side jack of the line-out group becomes the first jack of a group of its own (association 9).
  core_test::MachineSetup setup;
  // The low byte 0x90 carries association 9 and sequence 0, which makes pin 0x17 the first jack of
  // its group.
  setup.pinConfigs = {{0x17, 0x01012090}};
  Boot(std::move(setup));
  ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
  const auto names = SubdeviceNames(machine_->Fdo());
  const auto at = [&](const std::u16string& name) { return std::find(names.begin(), names.end(), name); };
  for (const char16_t* name : {u"SPKOut00Topo", u"SPKOut00Wave", u"SPKOut01Topo", u"SPKOut01Wave"})
    EXPECT_NE(at(name), names.end()) << std::string(name, name + std::char_traits<char16_t>::length(name));
  // Compares positions in the list, so group 00 has to be registered ahead of group 01; the check
  // below rules out a third group.
  EXPECT_LT(at(u"SPKOut00Topo"), at(u"SPKOut01Topo"));
  EXPECT_EQ(at(u"SPKOut02Topo"), names.end());
}

TEST_F(DriverEntryTest, SecondStartContinuesTheNumbering) {
  Boot();
  ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
  // Stop and Start reuse the same device object, and the endpoint count is expected to survive the
  // stop: the second start yields SPKOut01Topo instead of beginning again at 00.
  ASSERT_EQ(machine_->Node().Stop(), STATUS_SUCCESS);
  ASSERT_EQ(machine_->Node().Start(), STATUS_SUCCESS);
  const auto names = SubdeviceNames(machine_->Fdo());
  EXPECT_NE(std::find(names.begin(), names.end(), u"SPKOut01Topo"), names.end());
}

TEST_F(DriverEntryTest, StartChecksPortClassAndTheIniFile) {
  const std::string listed = "[VERSION]\r\nv=3\r\n[RAVONE]\r\n";
  const struct {
    const char* name;
    DWORD portClsVersion;
    bool writeFile;
    bool listHardwareId;
    ULONG storedVersion;
    NTSTATUS start;
    // The file carries v=3. With 0 stored it is newer, so a listed hardware id lets the start
    // succeed and stores 3, while an unlisted one fails the start and leaves 0. With 3 already
    // stored the list does not matter. Under port-class 10 the start fails with the stored version
    // still 0, even though the file would have been accepted.
    ULONG versionAfter;
  } cases[] = {
      {"no file", 16, false, false, 0, STATUS_SUCCESS, 0},
      {"newer, listed", 16, true, true, 0, STATUS_SUCCESS, 3},
      {"newer, not listed", 16, true, false, 0, STATUS_UNSUCCESSFUL, 0},
      {"same version, not listed", 16, true, false, 3, STATUS_SUCCESS, 3},
      {"port-class 10 touches no INI", 10, true, true, 0, STATUS_UNSUCCESSFUL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This first boot has no INI file and has to succeed; it provides the device whose settings
    // are then prepared. The start under test is the second one, after the stop.
    Boot();
    ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
    ASSERT_EQ(machine_->Node().Stop(), STATUS_SUCCESS);
    PDEVICE_OBJECT fdo = machine_->Fdo();
    ULONG stored = c.storedVersion;
    ASSERT_EQ(SettingsReadWrite(fdo, kSettingsWrite, u"IniVersion", &stored, sizeof stored), STATUS_SUCCESS);
    if (c.writeFile) {
      const std::u16string& id = machine_->HardwareId();
      // The id is narrowed character by character, which suits hardware ids because they are plain
      // ASCII.
      std::ofstream(machine_->Directory().SystemRoot() / "RVUAC.INI", std::ios::binary)
          << listed << (c.listHardwareId ? std::string(id.begin(), id.end()) : "HDAUDIO\\OTHER") << "\r\n";
    }
    // Changed only around the start under test, since the next case's first boot needs version 16
    // again.
    sim::SetPortClsVersion(c.portClsVersion);
    EXPECT_EQ(machine_->Node().Start(), c.start);
    sim::SetPortClsVersion(16);
    ULONG after = 0;
    SettingsReadWrite(fdo, kSettingsRead, u"IniVersion", &after, sizeof after);
    EXPECT_EQ(after, c.versionAfter);
    // Needed before the next Boot, which builds the new machine before it replaces the old one;
    // the old destructor would then clear the current machine directory that the new machine had
    // just set.
    machine_.reset();
  }
}

TEST_F(DriverEntryTest, SurpriseRemovalTakesTheWaveFiltersAndRemovalTheRest) {
  Boot();
  ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
  ASSERT_EQ(machine_->Node().SurpriseRemove(), STATUS_SUCCESS);
  const auto names = SubdeviceNames(machine_->Fdo());
  ASSERT_FALSE(names.empty());
  // Only topology filters may remain after surprise removal; with the wave filters gone, no
  // physical connection is left either.
  for (const auto& name : names) EXPECT_TRUE(EndsWith(name, u"Topo")) << std::string(name.begin(), name.end());
  EXPECT_TRUE(sim::PcPhysicalConnections(machine_->Fdo()).empty());
  EXPECT_TRUE(EnabledInterfaces(GUID_DEVINTERFACE_ASIO_PRIVATE).empty());
  EXPECT_TRUE(EnabledInterfaces(GUID_DEVINTERFACE_ENUM_PRIVATE).empty());
  EXPECT_TRUE(Extension()->enumerator.registered);  // the link names stay until removal
  EXPECT_EQ(machine_->Node().Remove(), STATUS_SUCCESS);
  // Removal frees the names but must not enable the interfaces again: they stay listed, disabled.
  const auto enumerator = sim::IoListDeviceInterfaces(&GUID_DEVINTERFACE_ENUM_PRIVATE, false);
  ASSERT_EQ(enumerator.size(), 1u);
  EXPECT_FALSE(enumerator[0].enabled);
  // Passes with an empty list too, as the ASIO interface exists only if an endpoint offers ASIO.
  for (const auto& entry : sim::IoListDeviceInterfaces(&GUID_DEVINTERFACE_ASIO_PRIVATE, false))
    EXPECT_FALSE(entry.enabled);
  // TearDown: nothing left in the pool.
}

}  // namespace
