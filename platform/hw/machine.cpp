#include "platform/hw/machine.h"

#include "platform/hw/codec_ids.h"
#include "platform/machine/machine_directory.h"

namespace sim::hw {

std::unique_ptr<Machine> Machine::Create(const MachineOptions& options, std::string* error) {
  CodecDescription description;
  if (!LoadCodecDescription(options.codecDescription, &description, error)) return nullptr;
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
  machine->audioFunction_ = machine->pci_.Add(kAudioControllerLocation, identity);
  machine->audioFunction_->SetMemoryBar(0, kHdaRegisterBytes);

  machine->codec_ = std::make_unique<Codec>(std::move(description));
  machine->controller_ = std::make_unique<HdaController>(options.controller);
  machine->controller_->AttachCodec(machine->codec_.get());

  EepromOptions eeprom = options.eeprom;
  if (eeprom.storeFile.empty())
    if (MachineDirectory* directory = CurrentMachineDirectoryIfAny())
      eeprom.storeFile = directory->Root() / "hardware" / "eeprom.bin";
  if (eeprom.factoryImage.empty()) eeprom.factoryImage = FactoryFirmwareImagePath();
  machine->eeprom_ = std::make_unique<CardEeprom>(eeprom);
  return machine;
}

std::filesystem::path FactoryFirmwareImagePath() { return RV_FACTORY_FIRMWARE_IMAGE; }

Machine::~Machine() = default;

}  // namespace sim::hw
