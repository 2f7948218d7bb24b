// The simulated PC's hardware: a PCI bus carrying the sound card's HD Audio controller function, the
// controller, the codec built from a description file, whose pins are the card's jacks, and the card's
// firmware EEPROM.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/hw/card_eeprom.h"
#include "platform/hw/codec.h"
#include "platform/hw/hda_controller.h"
#include "platform/hw/pci.h"

namespace sim::hw {

inline constexpr PciLocation kAudioControllerLocation{0, 3, 0};
inline constexpr ULONG kHdaClassCode = 0x040300;  // multimedia, HD Audio
inline constexpr ULONG kHdaRegisterBytes = 0x4000;

struct MachineOptions {
  std::string codecDescription;        // path of a .codec file (CodecDescriptionPath for the card's own)
  std::optional<ULONG> codecVendorId;  // replaces the description's codec id
  std::optional<ULONG> subsystemId;    // replaces the description's board (codec and PCI function)
  ControllerConfig controller;
  // Empty store file: "hardware/eeprom.bin" in the current machine directory (memory only without one).
  // Empty factory image: the card's own.
  EepromOptions eeprom;
};

// The file a fresh machine's card EEPROM starts with.
std::filesystem::path FactoryFirmwareImagePath();

class Machine {
 public:
  // Null, with the loader's "<file>:<line>: <what>" in *error, when the description is refused.
  static std::unique_ptr<Machine> Create(const MachineOptions& options, std::string* error);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  PciBus& Pci() { return pci_; }
  PciFunction& AudioControllerFunction() { return *audioFunction_; }
  HdaController& Controller() { return *controller_; }
  // The firmware EEPROM behind the controller's I2C master (BAR0 + kEepromBlockOffset).
  CardEeprom& Eeprom() { return *eeprom_; }
  // Jacks, sinks, sources and the inspection of codec state are the codec's.
  Codec& GetCodec() { return *codec_; }

 private:
  Machine() = default;

  PciBus pci_;
  PciFunction* audioFunction_ = nullptr;
  std::unique_ptr<Codec> codec_;
  std::unique_ptr<HdaController> controller_;  // destroyed before the codec it talks to
  std::unique_ptr<CardEeprom> eeprom_;
};

}  // namespace sim::hw
