// The adapter's device under port-class: boot, subdevices and their interfaces, physical connections, power,
// device properties, the registry, stop and removal.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/hdaudio/bus_driver.h"
#include "platform/hw/codec_description.h"
#include "platform/hw/machine.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/tests/test_driver.h"
#include "platform/testing/fault_capture.h"

namespace pctest {
namespace {

using State = sim::DeviceNode::State;

// Copies the log entries from index `from` on. A test notes the log's size before an action, so
// that it compares just what the action added.
std::vector<std::string> LogSince(size_t from) {
  return std::vector<std::string>(Rec().log.begin() + from, Rec().log.end());
}

// Looks at the registration from outside port-class's own tables, as a client searching for a
// category would.
size_t InterfaceCount(const GUID& category) { return sim::IoListDeviceInterfaces(&category, true).size(); }

TEST(PcAdapterTest, BootRegistersSubdevicesAndConnectionAndRemovalLeavesNothing) {
  {
    // The Machine lives in an inner block so that it is gone before the pool and IRP counts are
    // read; otherwise whatever it still holds would show up as a leak.
    Machine machine;
    ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
    EXPECT_EQ(machine.Node().GetState(), State::Started);
    EXPECT_EQ(Rec().log.front(), "add device");
    EXPECT_EQ(Rec().log.at(1), "start");
    EXPECT_EQ(Rec().fdo, machine.Fdo());
    EXPECT_TRUE(machine.Node().Capabilities().SurpriseRemovalOK);
    // Port-class keeps the first PORT_CLASS_DEVICE_EXTENSION_SIZE bytes of the extension and the
    // driver's own part starts right behind them. Eight bytes are compared: the seven letters and
    // the terminator.
    EXPECT_EQ(
        0, std::memcmp(static_cast<BYTE*>(machine.Fdo()->DeviceExtension) + PORT_CLASS_DEVICE_EXTENSION_SIZE,
                       "TESTDRV", 8));

    const std::vector<sim::PcSubdeviceInfo> subdevices = sim::PcSubdevices(machine.Fdo());
    ASSERT_EQ(subdevices.size(), 2u);
    EXPECT_EQ(subdevices[0].name, u"Wave");
    EXPECT_EQ(subdevices[0].categories,
              (std::vector<GUID>{KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE}));
    EXPECT_EQ(subdevices[1].name, u"Topo");
    EXPECT_EQ(subdevices[1].categories, (std::vector<GUID>{KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY}));
    for (const std::u16string& link : subdevices[0].symbolicLinks) EXPECT_TRUE(link.ends_with(u"\\Wave"));
    // Both subdevices carry KSCATEGORY_AUDIO, which makes two interfaces, while the render and
    // topology categories belong to one subdevice each.
    EXPECT_EQ(InterfaceCount(KSCATEGORY_AUDIO), 2u);
    EXPECT_EQ(InterfaceCount(KSCATEGORY_RENDER), 1u);
    EXPECT_EQ(InterfaceCount(KSCATEGORY_TOPOLOGY), 1u);

    // The wave filter's pin 1 feeds the topology filter's pin 0; the unregistering test relies on
    // these same numbers.
    const std::vector<sim::PcPhysicalConnection> connections = sim::PcPhysicalConnections(machine.Fdo());
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].fromSubdevice, u"Wave");
    EXPECT_EQ(connections[0].fromPin, 1u);
    EXPECT_EQ(connections[0].toSubdevice, u"Topo");
    EXPECT_EQ(connections[0].toPin, 0u);

    EXPECT_EQ(machine.Node().Remove(), STATUS_SUCCESS);
    EXPECT_EQ(InterfaceCount(KSCATEGORY_AUDIO), 0u);
    // Removal deletes the functional device, so the boot below has to build a new one instead of
    // restarting the old.
    EXPECT_EQ(machine.Fdo(), nullptr);

    // Plugged in again: a new device, the same interfaces.
    ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
    // The recorder outlives the device, so its count covers both boots.
    EXPECT_EQ(Rec().startCount, 2);
    EXPECT_EQ(InterfaceCount(KSCATEGORY_AUDIO), 2u);
    EXPECT_EQ(machine.Node().Remove(), STATUS_SUCCESS);
  }
  EXPECT_EQ(sim::PoolLeakReport(), "");
  EXPECT_EQ(sim::IoLiveIrpCount(), 0u);
}

// The adapter is asked first, then the miniports go down and the adapter last; on the way up the
// adapter comes first. Either way the miniports are told while the adapter is in D0.
TEST(PcAdapterTest, PowerReachesMiniportsBeforeTheAdapterOnLeavingD0AndAfterItOnReturning) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  size_t mark = Rec().log.size();
  ASSERT_EQ(machine.Node().SetPowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(LogSince(mark),
            (std::vector<std::string>{"adapter query D3", "wave D3", "topo D3", "adapter D3"}));
  EXPECT_EQ(sim::PcDevicePowerState(machine.Fdo()), PowerDeviceD3);

  mark = Rec().log.size();
  ASSERT_EQ(machine.Node().SetPowerState(PowerDeviceD0), STATUS_SUCCESS);
  // Going back to D0 asks nobody for permission: there is no "adapter query" entry here, unlike on
  // the way to D3.
  EXPECT_EQ(LogSince(mark), (std::vector<std::string>{"adapter D0", "wave D0", "topo D0"}));

  mark = Rec().log.size();
  ASSERT_EQ(machine.Node().SetPowerState(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_TRUE(LogSince(mark).empty()) << "a transition to the current state tells nobody";

  // From now on the adapter refuses the query. The refusal must come back as the result of the
  // transition, and the recorded state must stay D0.
  Rec().queryPowerStatus = STATUS_DEVICE_BUSY;
  EXPECT_EQ(machine.Node().SetPowerState(PowerDeviceD3), STATUS_DEVICE_BUSY);
  EXPECT_EQ(sim::PcDevicePowerState(machine.Fdo()), PowerDeviceD0);
}

TEST(PcAdapterTest, PortClsVersionIsConfigurable) {
  for (DWORD version : {10u, 11u, 16u}) {
    // Set before the port is made, so the test doesn't depend on whether a port reads the version
    // at creation or when asked.
    sim::SetPortClsVersion(version);
    PPORT port = nullptr;
    ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    PPORTCLSVERSION versionInterface = nullptr;
    ASSERT_EQ(port->QueryInterface(IID_IPortClsVersion, (PVOID*)&versionInterface), STATUS_SUCCESS);
    EXPECT_EQ(versionInterface->GetVersion(), version);
    // QueryInterface added a reference of its own, so both pointers have to be released for the
    // leak check below to pass.
    versionInterface->Release();
    port->Release();
  }
  // A non-null start value shows that PcNewPort clears the pointer itself when it fails. IID_IPort
  // names an interface and not a port class, hence the refusal.
  PPORT port = reinterpret_cast<PPORT>(1);
  EXPECT_EQ(PcNewPort(&port, IID_IPort), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

TEST(PcAdapterTest, DevicePropertyGivesTheHardwareIdsAsMultiString) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  // A multi-string ends each string with a null and the whole list with one more. Two ids "A" and
  // "B" would give A, null, B, null, null: five characters, 10 bytes. The reported length counts
  // all the terminators.
  std::u16string expected;
  for (const std::u16string& id : kHardwareIds) expected += id + u'\0';
  expected += u'\0';
  const ULONG bytes = static_cast<ULONG>(expected.size() * sizeof(WCHAR));

  struct Case {
    DEVICE_REGISTRY_PROPERTY property;
    ULONG length;
    NTSTATUS status;
    ULONG resultLength;
  };
  // A buffer of exactly the needed size is enough; one character less fails but still reports the
  // full size, so a caller can ask with length 0 first. A property that isn't supported reports 0.
  const Case cases[] = {
      {DevicePropertyHardwareID, 1000, STATUS_SUCCESS, bytes},
      {DevicePropertyHardwareID, bytes, STATUS_SUCCESS, bytes},
      {DevicePropertyHardwareID, bytes - 2, STATUS_BUFFER_TOO_SMALL, bytes},
      {DevicePropertyHardwareID, 0, STATUS_BUFFER_TOO_SMALL, bytes},
      {DevicePropertyDeviceDescription, 1000, STATUS_INVALID_PARAMETER_2, 0},
  };
  for (const Case& c : cases) {
    // 500 characters are the 1000 bytes that the longest case claims. The 7 is a value no case
    // expects, so a result length left unwritten would fail the check.
    std::vector<WCHAR> buffer(500, u'#');
    ULONG resultLength = 7;
    EXPECT_EQ(PcGetDeviceProperty(machine.Fdo(), c.property, c.length, buffer.data(), &resultLength),
              c.status);
    EXPECT_EQ(resultLength, c.resultLength);
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(std::u16string(buffer.data(), expected.size()), expected);
    }
  }
}

TEST(PcAdapterTest, DriverRegistryKeyKeepsSettingsWithExactStatusesAndCaseInsensitiveNames) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  PREGISTRYKEY driverKey = nullptr;
  ASSERT_EQ(PcNewRegistryKey(&driverKey, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, machine.Fdo(), nullptr,
                             nullptr, 0, nullptr),
            STATUS_SUCCESS);
  UNICODE_STRING settingsName, writtenName, readName, missingName;
  RtlInitUnicodeString(&settingsName, u"Settings");
  // The value is written as ZUParam and read back as ZuParam, so the successful cases below hold
  // only if names are compared without regard to case.
  RtlInitUnicodeString(&writtenName, u"ZUParam");
  RtlInitUnicodeString(&readName, u"ZuParam");
  RtlInitUnicodeString(&missingName, u"Missing");
  PREGISTRYKEY settings = nullptr;
  ULONG disposition = 0;
  ASSERT_EQ(driverKey->NewSubKey(&settings, nullptr, KEY_ALL_ACCESS, &settingsName, REG_OPTION_NON_VOLATILE,
                                 &disposition),
            STATUS_SUCCESS);
  // The subkey can't exist yet on a fresh machine, so the disposition must report a creation.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(settings->SetValueKey(&writtenName, REG_BINARY, data, sizeof data), STATUS_SUCCESS);

  struct Case {
    UNICODE_STRING* name;
    ULONG length;
    NTSTATUS status;
  };
  // The data starts behind three ULONGs, at offset 12, so the whole record takes 12 + 8 = 20
  // bytes. From 12 to 19 bytes the fixed part fits and the data doesn't, which is an overflow; at
  // 11 not even the fixed part fits, which is "too small".
  const ULONG whole = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof data;
  const Case cases[] = {
      {&readName, whole, STATUS_SUCCESS},
      {&readName, whole + 4, STATUS_SUCCESS},
      {&readName, whole - 1, STATUS_BUFFER_OVERFLOW},
      {&readName, 12, STATUS_BUFFER_OVERFLOW},
      {&readName, 11, STATUS_BUFFER_TOO_SMALL},
      {&readName, 0, STATUS_BUFFER_TOO_SMALL},
      {&missingName, whole, STATUS_OBJECT_NAME_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // The kernel record is read in place through a cast, so the buffer is aligned for it; 64 bytes
    // hold the longest case, 24.
    alignas(8) BYTE buffer[64] = {};
    ULONG resultLength = 0;
    EXPECT_EQ(settings->QueryValueKey(c.name, KeyValuePartialInformation, buffer, c.length, &resultLength),
              c.status)
        << "length " << c.length;
    if (c.status == STATUS_SUCCESS) {
      auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
      EXPECT_EQ(info->Type, REG_BINARY);
      EXPECT_EQ(info->DataLength, sizeof data);
      EXPECT_EQ(0, std::memcmp(info->Data, data, sizeof data));
    }
    // The full 20 bytes are reported even when the buffer was too short. For the missing name no
    // length is promised, so none is checked.
    if (c.name == &readName) {
      EXPECT_EQ(resultLength, whole);
    }
  }
  settings->Release();
  driverKey->Release();
}

TEST(PcAdapterTest, UnregisteringRemovesTheInterfacesAndTheConnection) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  PUNREGISTERPHYSICALCONNECTION connections = nullptr;
  PUNREGISTERSUBDEVICE subdevices = nullptr;
  // Any port answers the unregister interfaces, and the device and ports to work on are passed
  // with each call.
  ASSERT_EQ(Rec().wavePort->QueryInterface(IID_IUnregisterPhysicalConnection, (PVOID*)&connections),
            STATUS_SUCCESS);
  ASSERT_EQ(Rec().wavePort->QueryInterface(IID_IUnregisterSubdevice, (PVOID*)&subdevices), STATUS_SUCCESS);

  // The registered connection ends at pin 0 of the topology filter. Asking for pin 1 must not
  // remove it: both ports and both pins have to match.
  EXPECT_EQ(
      connections->UnregisterPhysicalConnection(machine.Fdo(), Rec().wavePort, 1, Rec().topologyPort, 1),
      STATUS_NOT_FOUND);
  EXPECT_EQ(
      connections->UnregisterPhysicalConnection(machine.Fdo(), Rec().wavePort, 1, Rec().topologyPort, 0),
      STATUS_SUCCESS);
  // The connection goes before the subdevice because a connection doesn't hold references on its
  // ports.
  EXPECT_TRUE(sim::PcPhysicalConnections(machine.Fdo()).empty());
  EXPECT_EQ(subdevices->UnregisterSubdevice(machine.Fdo(), Rec().wavePort), STATUS_SUCCESS);
  EXPECT_EQ(InterfaceCount(KSCATEGORY_RENDER), 0u);
  // Unregistering the wave port must leave the topology subdevice and its interface alone.
  EXPECT_EQ(InterfaceCount(KSCATEGORY_TOPOLOGY), 1u);
  ASSERT_EQ(sim::PcSubdevices(machine.Fdo()).size(), 1u);
  // The port itself is still alive through the references held here, but it is no longer in the
  // table, so a second attempt finds nothing.
  EXPECT_EQ(subdevices->UnregisterSubdevice(machine.Fdo(), Rec().wavePort), STATUS_NOT_FOUND);
  subdevices->Release();
  connections->Release();
}

TEST(PcAdapterTest, RegistrationRefusesWhatTheTablesCannotTake) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  PDEVICE_OBJECT fdo = machine.Fdo();
  // Makes an initialised port that isn't registered yet. It hands the port back through a pointer
  // because ASSERT_EQ needs a function returning void. The miniport can be released at the end, as
  // Init has given the port its own reference.
  auto newWavePort = [&](PPORT* port) {
    PUNKNOWN miniport = nullptr;
    ASSERT_EQ(CreateWaveMiniport(&miniport), STATUS_SUCCESS);
    ASSERT_EQ(PcNewPort(port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    ASSERT_EQ((*port)->Init(fdo, nullptr, miniport, nullptr, nullptr), STATUS_SUCCESS);
    miniport->Release();
  };
  PPORT uninitialised = nullptr;
  ASSERT_EQ(PcNewPort(&uninitialised, CLSID_PortWaveCyclic), STATUS_SUCCESS);
  // Without Init the port has no miniport, and so no filter descriptor to register.
  EXPECT_EQ(PcRegisterSubdevice(fdo, u"Fresh", uninitialised), STATUS_INVALID_DEVICE_REQUEST);
  uninitialised->Release();

  PPORT extra = nullptr;
  newWavePort(&extra);
  // Differs from the registered "Wave" in case only, so names collide without regard to case.
  EXPECT_EQ(PcRegisterSubdevice(fdo, u"wave", extra), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(PcRegisterSubdevice(fdo, nullptr, extra), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(PcRegisterPhysicalConnection(fdo, Rec().wavePort, 1, extra, 0), STATUS_INVALID_PARAMETER)
      << "not registered";
  // The same connection was registered at start, so a repeat is a collision and not a silent
  // success.
  EXPECT_EQ(PcRegisterPhysicalConnection(fdo, Rec().wavePort, 1, Rec().topologyPort, 0),
            STATUS_OBJECT_NAME_COLLISION);
  // The wave filter has no pin 9: pin numbers are checked against the filter's descriptor.
  EXPECT_EQ(PcRegisterPhysicalConnection(fdo, Rec().wavePort, 9, Rec().topologyPort, 0),
            STATUS_INVALID_PARAMETER);
  extra->Release();

  // 20 slots: two are taken.
  for (int i = 0; i < 19; ++i) {
    // Rounds 0 to 17 fill the 18 free slots, and round 18 must fail because all 20 are taken.
    PPORT port = nullptr;
    newWavePort(&port);
    const std::u16string name = sim::FormatWideF(u"Extra%02d", i);
    EXPECT_EQ(PcRegisterSubdevice(fdo, name.c_str(), port),
              i < 18 ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES);
    // A registered port lives on through the table's reference, while the refused one ends here.
    port->Release();
  }
  EXPECT_EQ(sim::PcSubdevices(fdo).size(), 20u);
}

TEST(PcAdapterTest, StopUnregistersAndASecondStartRegistersAgain) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  ASSERT_EQ(machine.Node().Stop(), STATUS_SUCCESS);
  // Stop empties the tables but keeps the functional device, which is why Fdo() can still be
  // asked.
  EXPECT_TRUE(sim::PcSubdevices(machine.Fdo()).empty());
  EXPECT_TRUE(sim::PcPhysicalConnections(machine.Fdo()).empty());
  EXPECT_EQ(InterfaceCount(KSCATEGORY_AUDIO), 0u);
  ASSERT_EQ(machine.Node().Start(), STATUS_SUCCESS);
  // The driver's start routine runs a second time and registers everything anew; if stop had left
  // entries behind, the names would collide.
  EXPECT_EQ(Rec().startCount, 2);
  EXPECT_EQ(sim::PcSubdevices(machine.Fdo()).size(), 2u);
  EXPECT_EQ(InterfaceCount(KSCATEGORY_AUDIO), 2u);
}

TEST(PcAdapterTest, SurpriseRemovalHidesTheFiltersAndOpenHandlesGetDeviceGone) {
  {
    Machine machine;
    ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
    // Declared after the machine, so the client is destroyed first.
    UserClient client;
    HANDLE filter = client.OpenFilter(KSCATEGORY_RENDER, u"Wave");
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(machine.Node().SurpriseRemove(), STATUS_SUCCESS);
    EXPECT_EQ(InterfaceCount(KSCATEGORY_AUDIO), 0u);
    KSPROPERTY request{kTestSet, kGetOnlyId, KSPROPERTY_TYPE_GET};
    ULONG value = 0;
    // The file is still open on a device whose hardware has gone: the request reaches port-class
    // and is turned down there.
    EXPECT_EQ(client.Property(filter, &request, sizeof request, &value, sizeof value),
              STATUS_DEVICE_DOES_NOT_EXIST);
    ASSERT_EQ(machine.Node().Remove(), STATUS_SUCCESS);
    // Removal has closed everything still open, so the handle no longer leads to a device and the
    // status changes.
    EXPECT_EQ(client.Property(filter, &request, sizeof request, &value, sizeof value),
              STATUS_INVALID_DEVICE_REQUEST);
    // The client can still close its handle after the device has gone; a failure here would leave
    // the caller stuck with it.
    EXPECT_EQ(client.Close(filter), STATUS_SUCCESS);
  }
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

// The adapter's own request for the bus interface (an IRP it allocates, the next stack location filled),
// answered by the HD Audio function's physical device from the bus driver.
NTSTATUS QueryBusInterface(PDEVICE_OBJECT fdo, HDAUDIO_BUS_INTERFACE* record) {
  // The functional device's StackSize covers itself and every device below it, so the request has
  // a location for each driver it passes.
  PIRP irp = IoAllocateIrp(fdo->StackSize, FALSE);
  // A PnP request starts out as not supported, and drivers that don't know it leave the status
  // alone. The caller can then tell "nobody answered" from a real failure.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  // A newly allocated IRP has no current location for its creator, so the parameters go into the
  // next one, which the first driver called will see.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_INTERFACE;
  next->Parameters.QueryInterface.InterfaceType = &GUID_HDAUDIO_BUS_INTERFACE;
  next->Parameters.QueryInterface.Size = sizeof *record;
  next->Parameters.QueryInterface.Version = HDAUDIO_BUS_INTERFACE_VERSION;
  next->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(record);
  // The forward waits for completion, so `record` may live on the caller's stack and the IRP can
  // be freed right after.
  const NTSTATUS status = PcForwardIrpSynchronous(fdo, irp);
  IoFreeIrp(irp);
  return status;
}

TEST(PcAdapterTest, TheHdAudioFunctionAnswersTheBusInterfaceThroughPortClass) {
  sim::RunPending();
  std::string error;
  auto hardware =
      sim::hw::Machine::Create({sim::hw::CodecDescriptionPath("ref_a_codec_a"), {}, {}, {}}, &error);
  ASSERT_TRUE(hardware) << error;
  sim::hda::BusDriver bus(hardware->Controller());
  // The vendor id 0x1A2B0001 splits into VEN_1A2B and DEV_0001. The first id is the most specific
  // one; the third drops subsystem and revision, so that a driver can match any board with this
  // codec.
  const std::vector<std::u16string> ids = sim::HdAudioHardwareIds(0x1A2B0001, 0x1A2B0100, 0x1001);
  EXPECT_EQ(ids[0], u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001&SUBSYS_1A2B0100&REV_1001");
  EXPECT_EQ(ids[2], u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001");
  {
    // The inner block removes the device while the bus driver and the hardware are still there for
    // it to use.
    Machine machine(
        sim::HdAudioFunctionDevice(bus, 0, u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001\\4&1&0&0001", ids));
    ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
    HDAUDIO_BUS_INTERFACE record{};
    ASSERT_EQ(QueryBusInterface(machine.Fdo(), &record), STATUS_SUCCESS);
    EXPECT_EQ(record.Size, sizeof record);
    // The answer comes with one reference held by whoever asked; the dereference at the end of the
    // block gives it back.
    EXPECT_EQ(bus.InterfaceReferences(0), 1);
    HDAUDIO_CODEC_TRANSFER transfer{};
    transfer.Output.Command = 0xF0000;  // root node, parameter 0: vendor and device id
    // With no callback the transfer is synchronous, so the response can be read as soon as the
    // call returns.
    ASSERT_EQ(record.TransferCodecVerbs(record.Context, 1, &transfer, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_TRUE(transfer.Input.IsValid);
    EXPECT_NE(transfer.Input.Response, 0u);
    record.InterfaceDereference(record.Context);
  }
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

TEST(PcAdapterTest, WithoutABusAnswerTheQueryKeepsItsStatus) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  HDAUDIO_BUS_INTERFACE record{};
  // This Machine has its default bus device, which doesn't answer the query, so the status preset
  // in QueryBusInterface comes back.
  EXPECT_EQ(QueryBusInterface(machine.Fdo(), &record), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(PcForwardIrpSynchronous(nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

// ---- the descriptor check ----

TEST(PcDescriptorTest, InitRefusesAConnectionToAMissingNode) {
  Machine machine;
  ASSERT_EQ(machine.Node().Boot(), STATUS_SUCCESS);
  // Emptied first, so that the message found below must come from this Init.
  sim::ClearDebugLog();
  PUNKNOWN miniport = nullptr;
  // The second argument asks for the broken descriptor, whose connection 1 names node 5 although
  // there are two nodes.
  ASSERT_EQ(CreateWaveMiniport(&miniport, true), STATUS_SUCCESS);
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
  EXPECT_EQ(port->Init(machine.Fdo(), nullptr, miniport, nullptr, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(sim::DebugLogContains("connection 1 to node 5 of 2"))
      << testing::PrintToString(sim::DebugLog());
  // The failed Init leaves the port uninitialised, and registration refuses it just like one that
  // was never initialised.
  EXPECT_EQ(PcRegisterSubdevice(machine.Fdo(), u"Broken", port), STATUS_INVALID_DEVICE_REQUEST);
  port->Release();
  miniport->Release();
}

TEST(PcDescriptorTest, RefusesEachBrokenRecord) {
  // The tables are static because the case lambdas below are plain function pointers: they can't
  // capture, but they can reach statics.
  static KSDATARANGE shortRange{};
  // A KSDATARANGE takes 64 bytes, so a size of 40 claims less than the record's fixed part.
  shortRange.FormatSize = 40;
  static PKSDATARANGE shortRanges[1] = {&shortRange};
  static PCPROPERTY_ITEM noHandler[1] = {{&kTestSet, 1, PCPROPERTY_ITEM_FLAG_GET, nullptr}};
  static PCAUTOMATION_TABLE noHandlerTable = {
      sizeof(PCPROPERTY_ITEM), 1, noHandler, 0, 0, nullptr, 0, 0, nullptr, 0};
  // Its item lacks a handler too, yet the item size is the reason expected: with a wrong size the
  // items can't be walked reliably.
  static PCAUTOMATION_TABLE smallItems = {16, 1, noHandler, 0, 0, nullptr, 0, 0, nullptr, 0};
  static PCPIN_DESCRIPTOR pins[2] = {};
  static PCNODE_DESCRIPTOR nodes[1] = {{0, nullptr, &KSNODETYPE_VOLUME, nullptr}};
  static PCCONNECTION_DESCRIPTOR connections[1] = {{PCFILTER_NODE, 0, 0, 1}};
  // Some cases change the shared pins and connections instead of the descriptor, so both are reset
  // here; otherwise one case's damage would leak into the next.
  auto valid = [] {
    for (PCPIN_DESCRIPTOR& pin : pins) {
      pin = {};
      pin.KsPinDescriptor.DataFlow = KSPIN_DATAFLOW_IN;
    }
    // Joins filter pin 0 to pin 1 of node 0, the only node.
    connections[0] = {PCFILTER_NODE, 0, 0, 1};
    return PCFILTER_DESCRIPTOR{
        0, nullptr, sizeof(PCPIN_DESCRIPTOR), 2, pins, sizeof(PCNODE_DESCRIPTOR), 1, nodes, 1, connections,
        0, nullptr};
  };
  struct Case {
    const char* name;
    void (*breakIt)(PCFILTER_DESCRIPTOR&);
    const char* reason;
  };
  // Counts in the reasons are sizes, not last indexes: with pins 0 and 1, pin 2 is the first
  // missing one and reads "pin 2 of 2".
  const Case cases[] = {
      {"valid", [](PCFILTER_DESCRIPTOR&) {}, nullptr},
      {"pin size", [](PCFILTER_DESCRIPTOR& d) { d.PinSize = 100; }, "pin size 100"},
      {"node size", [](PCFILTER_DESCRIPTOR& d) { d.NodeSize = 24; }, "node size 24"},
      {"version", [](PCFILTER_DESCRIPTOR& d) { d.Version = 2; }, "version 2"},
      {"no connections table", [](PCFILTER_DESCRIPTOR& d) { d.Connections = nullptr; }, "connection table"},
      {"missing node", [](PCFILTER_DESCRIPTOR&) { connections[0].ToNode = 3; }, "node 3 of 1"},
      {"missing pin", [](PCFILTER_DESCRIPTOR&) { connections[0].FromNodePin = 2; }, "filter pin 2 of 2"},
      {"data flow", [](PCFILTER_DESCRIPTOR&) { pins[1].KsPinDescriptor.DataFlow = KSPIN_DATAFLOW(0); },
       "data flow"},
      {"short range",
       [](PCFILTER_DESCRIPTOR&) {
         pins[0].KsPinDescriptor.DataRangesCount = 1;
         pins[0].KsPinDescriptor.DataRanges = shortRanges;
       },
       "shorter than 64"},
      {"handler", [](PCFILTER_DESCRIPTOR& d) { d.AutomationTable = &noHandlerTable; },
       "without a set or handler"},
      {"item size", [](PCFILTER_DESCRIPTOR& d) { d.AutomationTable = &smallItems; }, "item size 16"},
  };
  for (const Case& c : cases) {
    PCFILTER_DESCRIPTOR descriptor = valid();
    c.breakIt(descriptor);
    std::string reason;
    const NTSTATUS status = sim::PcValidateFilterDescriptor(&descriptor, &reason);
    // A null reason marks the untouched descriptor. It has to pass, since only then does a refusal
    // elsewhere prove that the one change caused it.
    if (!c.reason) {
      EXPECT_EQ(status, STATUS_SUCCESS) << c.name << ": " << reason;
    } else {
      EXPECT_EQ(status, STATUS_INVALID_PARAMETER) << c.name;
      // The text is checked as well as the status, because every broken record returns the same
      // status and could be refused for the wrong reason.
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
  }
}

}  // namespace
}  // namespace pctest
