/*
 * Builds and tears down the simulated PC that the driver core's tests run on. The constructor sets
 * up the machine directory, the codec hardware with its pin defaults, the bus on the machine's
 * controller and the device node on that bus, then boots the node. Unless the setup names another
 * driver, booting leads through the static DriverEntry and AddDevice to StartDevice, which finds
 * its machine through a file-wide pointer. NewAdapter makes the adapters, both for that start and
 * for tests that ask for one later.
 */
#include "driver/core/tests/core_test_machine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "driver/core/codec_node_interfaces.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/portcls.h"

namespace core_test {
namespace {
// The port-class callbacks are static and get no machine argument, so StartDevice reads it from
// here. That allows one CoreMachine at a time: the destructor sets this to null whichever machine
// had set it.
CoreMachine* g_machine = nullptr;
}

CoreMachine::CoreMachine(MachineSetup setup) : setup_(std::move(setup)) {
  sim::RunPending();  // the test thread joins the machine
  directory_ = sim::MachineDirectory::CreateTemporary();
  sim::SetCurrentMachineDirectory(directory_.get());
  InstallCoefficientFile();
  std::string error;
  const std::string file =
      setup_.codecFile.empty() ? sim::hw::CodecDescriptionPath("ref_a_codec_a") : setup_.codecFile;
  machine_ =
      sim::hw::Machine::Create({file, setup_.codecVendorId, setup_.subsystemId, setup_.controller}, &error);
  if (!machine_) {
    // ADD_FAILURE does not end the test. The bus and node stay null and bootStatus_ keeps
    // STATUS_UNSUCCESSFUL, so a test has to check BootStatus() before it uses Fdo() or Node().
    ADD_FAILURE() << error;
    return;
  }
  for (const auto& [pin, config] : setup_.pinConfigs) SetConfigDefault(pin, config);
  // Runs after pinConfigs and so overrides their device field, bits 20 to 23, while keeping the
  // other bits: 0x01012090 becomes 0x01112090.
  if (!setup_.endpoints) {
    constexpr ULONG kDeviceMask = 0x00F00000;
    constexpr ULONG kSpeaker = 0x00100000;
    for (const auto& group : machine_->GetCodec().Description().groups) {
      for (const auto& widget : group.widgets) {
        if (widget.type != sim::hw::WidgetType::Pin) continue;
        SetConfigDefault(widget.nid,
                         (machine_->GetCodec().ConfigDefault(widget.nid) & ~kDeviceMask) | kSpeaker);
      }
    }
  }
  bus_ = std::make_unique<sim::hda::BusDriver>(machine_->Controller());
  const auto& description = machine_->GetCodec().Description();
  auto hardwareIds = sim::HdAudioHardwareIds(description.vendorId, description.subsystemId, 0x1001);
  hardwareId_ = hardwareIds.front();
  sim::DeviceNodeOptions options;
  options.device =
      sim::HdAudioFunctionDevice(*bus_, description.address, hardwareId_ + u"\\4&1&0&0001", hardwareIds);
  options.driverName = u"RvCoreTest";
  options.driverEntry = setup_.driverEntry ? setup_.driverEntry : &CoreMachine::DriverEntry;
  node_ = std::make_unique<sim::DeviceNode>(std::move(options));
  // Has to be set before Boot, because StartDevice dereferences it while the device starts.
  g_machine = this;
  bootStatus_ = node_->Boot();
}

CoreMachine::~CoreMachine() {
  // Teardown runs against the order of construction: the machine's adapter reference goes before
  // the device, the device before the bus it sits on, and the bus before the hardware whose
  // controller it uses.
  ReleaseAdapter();
  node_.reset();
  g_machine = nullptr;
  bus_.reset();
  machine_.reset();
  sim::SetCurrentMachineDirectory(nullptr);
  directory_.reset();
}

void CoreMachine::InstallCoefficientFile() {
  // The headphone room stage reads its rooms from the system folder when the engine is made.
  const std::filesystem::path folder = directory_->SystemRoot() / "System32";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::filesystem::copy_file(RV_RVIFLTR_FILE, folder / "RviFltr.dll",
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) ADD_FAILURE() << "coefficient file " << RV_RVIFLTR_FILE << ": " << error.message();
}

void CoreMachine::SetConfigDefault(UCHAR pin, ULONG config) {
  sim::hw::Codec& codec = machine_->GetCodec();
  const ULONG target = static_cast<ULONG>(codec.Address()) << 28 | static_cast<ULONG>(pin) << 20;
  // One verb per byte, lowest first. For codec address 0, pin 0x17 and 0x01012090 the commands are
  // 0x01771C90, 0x01771D20, 0x01771E01 and 0x01771F01.
  for (ULONG byte = 0; byte < 4; ++byte)
    codec.Execute(target | (0x71C + byte) << 8 | ((config >> (8 * byte)) & 0xFF));
}

NTSTATUS CoreMachine::DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  return PcInitializeAdapterDriver(driver, registryPath, &CoreMachine::AddDevice);
}

NTSTATUS CoreMachine::AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  return PcAddAdapterDevice(driver, pdo, &CoreMachine::StartDevice, 20, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

NTSTATUS CoreMachine::StartDevice(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
  // Success without an adapter still gives a started device, on which tests can call CreateAdapter
  // or NewAdapter themselves.
  if (!g_machine->setup_.startAdapter) return STATUS_SUCCESS;
  return g_machine->NewAdapter(&g_machine->adapter_, true);
}

NTSTATUS CoreMachine::NewAdapter(CHdaAudioHal** adapter, bool registerPowerManagement) {
  NTSTATUS status = CHdaAudioHal::Create(adapter);
  if (!NT_SUCCESS(status)) return status;
  status = (*adapter)->Init(nullptr, Fdo(), Pdo(), Pdo());
  if (NT_SUCCESS(status) && registerPowerManagement) {
    status = PcRegisterAdapterPowerManagement(static_cast<IAudioHal*>(*adapter), Fdo());
  }
  // A failed Init or registration drops the new reference and nulls the caller's pointer, so no
  // half-initialised adapter is handed out.
  if (!NT_SUCCESS(status)) {
    (*adapter)->Release();
    *adapter = nullptr;
  }
  return status;
}

NTSTATUS CoreMachine::CreateAdapter() {
  ReleaseAdapter();
  return NewAdapter(&adapter_);
}

NTSTATUS CoreMachine::Restart() {
  // The adapter goes before the registry is unloaded; the device node stays started throughout, so
  // bootStatus_ is not touched.
  ReleaseAdapter();
  sim::UnloadRegistry();
  return NewAdapter(&adapter_);
}

NTSTATUS CoreMachine::Reboot() {
  ReleaseAdapter();
  NTSTATUS status = node_->Remove();
  // If removal fails, the registry and the earlier boot status are left as they were.
  if (!NT_SUCCESS(status)) return status;
  sim::UnloadRegistry();
  bootStatus_ = node_->Boot();
  return bootStatus_;
}

void CoreMachine::ReleaseAdapter() {
  if (!adapter_) return;
  CHdaAudioHal* adapter = adapter_;
  // Cleared before the release, so adapter_ never points to a reference already given up, and a
  // second call does nothing.
  adapter_ = nullptr;
  adapter->Release();
}

ICodecNode* FindNode(CHdaAudioHal* adapter, ULONG nodeId) {
  // A null adapter ends the loop at once, and an index whose GetNode fails is skipped.
  for (ULONG i = 0; adapter && i < adapter->GetNodeCount(); ++i) {
    ICodecNode* node = nullptr;
    if (NT_SUCCESS(adapter->GetNode(i, &node)) && node->GetId() == nodeId) return node;
  }
  return nullptr;
}

}  // namespace core_test
