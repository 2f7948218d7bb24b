/*
 * Builds the simulated PC from its options and takes it down again. Create loads the codec
 * description, applies the overrides, puts the controller and its optional lookalikes on the PCI
 * bus, then connects codec, controller and EEPROM. PlaceControllers sets controllerBar0_, which
 * AttachControllerRegisters needs, so it has to run first. The destructor undoes links that point
 * into the machine.
 */
#include "platform/hw/machine.h"

#include "platform/hw/codec_ids.h"
#include "platform/machine/machine_directory.h"

namespace sim::hw {

std::unique_ptr<Machine> Machine::Create(const MachineOptions& options, std::string* error) {
  CodecDescription description;
  if (!LoadCodecDescription(options.codecDescription, &description, error)) return nullptr;
  // Overrides go in before the PCI identity is derived, so the codec and the PCI function get the
  // same board. 0xFA17C002 splits into subsystem vendor 0xFA17 and id 0xC002.
  if (options.codecVendorId) description.vendorId = *options.codecVendorId;
  if (options.subsystemId) description.subsystemId = *options.subsystemId;

  std::unique_ptr<Machine> machine(new Machine());
  PciIdentity identity;
  identity.vendorId = product_ids::kControllerVendorId;
  identity.deviceId = product_ids::kControllerDeviceId;
  identity.revision = product_ids::kControllerRevision;
  identity.classCode = kHdaClassCode;
  identity.subsystemVendorId = static_cast<USHORT>(description.subsystemId >> 16);
  identity.subsystemId = static_cast<USHORT>(description.subsystemId);
  machine->PlaceControllers(identity, options.pci);

  machine->codec_ = std::make_unique<Codec>(std::move(description));
  machine->controller_ = std::make_unique<HdaController>(options.controller);
  machine->controller_->AttachCodec(machine->codec_.get());

  EepromOptions eeprom = options.eeprom;
  if (eeprom.storeFile.empty())
    if (MachineDirectory* directory = CurrentMachineDirectoryIfAny())
      eeprom.storeFile = directory->Root() / "hardware" / "eeprom.bin";
  if (eeprom.factoryImage.empty()) eeprom.factoryImage = FactoryFirmwareImagePath();
  machine->eeprom_ = std::make_unique<CardEeprom>(eeprom);
  // With an I/O or unassigned BAR0 this returns false; the machine is still created, but its
  // EEPROM has no register window.
  machine->AttachControllerRegisters(kEepromBlockOffset, kEepromBlockBytes, machine->eeprom_.get());
  return machine;
}

std::filesystem::path FactoryFirmwareImagePath() { return RV_FACTORY_FIRMWARE_IMAGE; }

void Machine::PlaceControllers(const PciIdentity& identity, const PciPlacement& placement) {
  using namespace pci_config;
  audioFunction_ = pci_.Add(placement.controller, identity);
  switch (placement.controllerBar0) {
    case Bar0Kind::Memory32:
      audioFunction_->SetMemoryBar(0, kHdaRegisterBytes);
      audioFunction_->SetConfig32(kBar0, kControllerBar0Address);
      controllerBar0_ = kControllerBar0Address;
      break;
    case Bar0Kind::Io:
      // Bit 0 marks an I/O BAR. controllerBar0_ stays 0, so no memory window is added.
      audioFunction_->SetConfig32(kBar0, kIoBar0Address | 1);
      break;
    case Bar0Kind::Zero:
      audioFunction_->SetMemoryBar(0, kHdaRegisterBytes);
      break;
    case Bar0Kind::Memory64Above4GiB:
      // Bit 2 marks a 64-bit BAR, whose upper half sits in the next register: 0x1F7F00000 is
      // stored as 0xF7F00004 and 1.
      audioFunction_->SetConfig32(kBar0, static_cast<ULONG>(kHighBar0Address) | 0x4);
      audioFunction_->SetConfig32(kBar0 + 4, static_cast<ULONG>(kHighBar0Address >> 32));
      controllerBar0_ = kHighBar0Address;
      break;
  }
  if (controllerBar0_) memory_.AddWindow(controllerBar0_, kHdaRegisterBytes);

  auto addLookalike = [&](const PciLocation& location, ULONG classCode, ULONG bar0) {
    PciIdentity lookalike = identity;
    lookalike.classCode = classCode;
    PciFunction* function = pci_.Add(location, lookalike);
    if (!function) return;
    function->SetMemoryBar(0, kHdaRegisterBytes);
    function->SetConfig32(kBar0, bar0);
    memory_.AddWindow(bar0, kHdaRegisterBytes);
  };
  if (placement.secondController)
    addLookalike(*placement.secondController, kHdaClassCode, kSecondControllerBar0Address);
  if (placement.otherClassTwin)
    addLookalike(*placement.otherClassTwin, kOtherMultimediaClassCode, kOtherClassTwinBar0Address);
}

bool Machine::AttachControllerRegisters(ULONG offset, ULONG length, RegisterBlock* block) {
  // Subtracting, rather than adding offset and length, avoids 32-bit wraparound: offset 0x3FF0
  // leaves room for 0x10 bytes.
  if (!controllerBar0_ || offset >= kHdaRegisterBytes || length > kHdaRegisterBytes - offset) return false;
  return memory_.Attach(controllerBar0_ + offset, length, block);
}

Machine::~Machine() {
  // eeprom_ is destroyed before memory_, so its registers are detached first. The global hooks are
  // cleared only if they still point to this machine, so another one keeps its own.
  if (eeprom_) DetachControllerRegisters(eeprom_.get());
  if (sim::CurrentHardwareBus() == this) sim::SetHardwareBus(nullptr);
  if (sim::JackSenseSource() == this) sim::SetJackSenseSource(nullptr);
}

}  // namespace sim::hw
