// A simulated PC for the driver core's tests: the card with a codec from a description file, the HD Audio
// bus, and a port-class device on the card's function whose start creates the adapter as the driver's
// StartDevice does (adapter, Init, adapter power management).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/core/codec_node_interfaces.h"
#include "driver/core/hda_audio_hal.h"
#include "platform/hdaudio/bus_driver.h"
#include "platform/hw/machine.h"
#include "platform/machine/machine_directory.h"
#include "platform/portcls/pnp.h"

namespace core_test {

struct MachineSetup {
  std::string codecFile;  // empty: the card's full fixture, ref_a_codec_a
  // The start creates the adapter and registers its power management with port-class, which then holds a
  // reference to it until the device goes.
  bool startAdapter = false;
  // False: every pin becomes a speaker pin before the driver starts, so the adapter builds no endpoint
  // (for tests of single node objects and of the adapter's own parts).
  bool endpoints = true;
  // Replace the description's codec id and board.
  std::optional<ULONG> codecVendorId;
  std::optional<ULONG> subsystemId;
  sim::hw::ControllerConfig controller;
  // Configuration defaults (pin, value) set before the driver starts; a function reset keeps them.
  std::vector<std::pair<UCHAR, ULONG>> pinConfigs;
  // The driver that serves the card; null: the machine's own, which starts as `startAdapter` says.
  PDRIVER_INITIALIZE driverEntry = nullptr;
};

class CoreMachine {
 public:
  explicit CoreMachine(MachineSetup setup = {});
  // Removes the device and takes the card down.
  ~CoreMachine();
  CoreMachine(const CoreMachine&) = delete;
  CoreMachine& operator=(const CoreMachine&) = delete;

  NTSTATUS BootStatus() const { return bootStatus_; }
  PDEVICE_OBJECT Fdo() const { return node_->FunctionalDevice(); }
  PDEVICE_OBJECT Pdo() const { return node_->PhysicalDevice(); }
  sim::DeviceNode& Node() { return *node_; }
  sim::hw::Codec& Codec() { return machine_->GetCodec(); }
  sim::hw::Machine& Hardware() { return *machine_; }
  sim::hda::BusDriver& Bus() { return *bus_; }
  sim::MachineDirectory& Directory() { return *directory_; }
  // The hardware id the device reports first.
  const std::u16string& HardwareId() const { return hardwareId_; }
  // Writes a pin's configuration default (verbs 0x71C to 0x71F).
  void SetConfigDefault(UCHAR pin, ULONG config);

  // The adapter the machine holds a reference to (null without one).
  CHdaAudioHal* Adapter() const { return adapter_; }
  // Creates and initialises an adapter on the device for the machine to hold.
  NTSTATUS CreateAdapter();
  // Releases the adapter, forgets the registry as a reboot does, and creates a new one.
  NTSTATUS Restart();
  // Restarts the whole PC: the device is removed, the registry forgotten as at shutdown, and the device
  // booted again with the driver that serves it.
  NTSTATUS Reboot();
  // Releases the adapter the machine holds.
  void ReleaseAdapter();
  // Creates and initialises an adapter on the device; the caller owns the reference.
  NTSTATUS NewAdapter(CHdaAudioHal** adapter, bool registerPowerManagement = false);

 private:
  // Puts the generated "RviFltr.dll" into the machine's "System32" folder, as setup installs it.
  void InstallCoefficientFile();
  static NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
  static NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
  static NTSTATUS StartDevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources);

  MachineSetup setup_;
  std::unique_ptr<sim::MachineDirectory> directory_;
  std::unique_ptr<sim::hw::Machine> machine_;
  std::unique_ptr<sim::hda::BusDriver> bus_;
  std::unique_ptr<sim::DeviceNode> node_;
  std::u16string hardwareId_;
  CHdaAudioHal* adapter_ = nullptr;
  NTSTATUS bootStatus_ = STATUS_UNSUCCESSFUL;
};

// The node object of the adapter with that id (no reference), or null.
ICodecNode* FindNode(CHdaAudioHal* adapter, ULONG nodeId);

// The interface of a node object (no reference added), or null.
template <class Interface>
Interface* As(ICodecNode* node, REFIID iid) {
  PVOID result = nullptr;
  if (!node || !NT_SUCCESS(node->QueryInterface(iid, &result))) return nullptr;
  static_cast<Interface*>(result)->Release();
  return static_cast<Interface*>(result);
}

}  // namespace core_test
