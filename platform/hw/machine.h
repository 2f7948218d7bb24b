// The simulated PC's hardware: a PCI bus carrying the sound card's HD Audio controller function, the
// controller, the codec built from a description file, whose pins are the card's jacks, and the card's
// firmware EEPROM behind the controller's I2C master. Its port space and physical address map are what the
// kernel's hardware access reaches (sim::SetHardwareBus).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/hw/card_eeprom.h"
#include "platform/hw/codec.h"
#include "platform/hw/hda_controller.h"
#include "platform/hw/io_ports.h"
#include "platform/hw/pci.h"
#include "platform/hw/physical_memory.h"
#include "platform/hw/register_block.h"
#include "platform/kernel/hal.h"

namespace sim::hw {

inline constexpr PciLocation kAudioControllerLocation{0, 3, 0};
inline constexpr ULONG kHdaClassCode = 0x040300;  // multimedia, HD Audio
inline constexpr ULONG kHdaRegisterBytes = 0x4000;
// Where the machine's firmware puts the memory BAR0 windows.
inline constexpr ULONG kControllerBar0Address = 0xF7F00000;
inline constexpr ULONG kSecondControllerBar0Address = 0xF7F04000;
inline constexpr ULONG kOtherClassTwinBar0Address = 0xF7F08000;
inline constexpr ULONGLONG kHighBar0Address = 0x1F7F00000;  // a 64-bit BAR above 4 GiB
inline constexpr ULONG kIoBar0Address = 0xE000;
inline constexpr ULONG kOtherMultimediaClassCode = 0x040100;  // multimedia, audio (not HD Audio)

enum class Bar0Kind {
  Memory32,           // at kControllerBar0Address
  Io,                 // an I/O BAR at kIoBar0Address
  Zero,               // left unassigned
  Memory64Above4GiB,  // a 64-bit memory BAR at kHighBar0Address
};

// Where the card's controller sits on the PCI bus, and functions that look like it.
struct PciPlacement {
  PciLocation controller = kAudioControllerLocation;
  Bar0Kind controllerBar0 = Bar0Kind::Memory32;
  std::optional<PciLocation> secondController;  // same ids and class, BAR0 at kSecondControllerBar0Address
  std::optional<PciLocation> otherClassTwin;    // same ids, kOtherMultimediaClassCode
};

struct MachineOptions {
  std::string codecDescription;        // path of a .codec file (CodecDescriptionPath for the card's own)
  std::optional<ULONG> codecVendorId;  // replaces the description's codec id
  std::optional<ULONG> subsystemId;    // replaces the description's board (codec and PCI function)
  ControllerConfig controller;
  PciPlacement pci;
  // Empty store file: "hardware/eeprom.bin" in the current machine directory (memory only without one).
  // Empty factory image: the card's own.
  EepromOptions eeprom;
};

// The file a fresh machine's card EEPROM starts with.
std::filesystem::path FactoryFirmwareImagePath();

class Machine : public sim::HardwareBus {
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
  bool EndpointJackSense(ULONG kind, bool capture, bool* plugged) override;

  IoPortSpace& Ports() { return ports_; }
  PhysicalMemoryMap& Memory() { return memory_; }
  // The physical address of the controller's BAR0 window (0 when it has none).
  ULONGLONG ControllerBar0Address() const { return controllerBar0_; }
  // Serves [BAR0 + offset, BAR0 + offset + length) of the controller's window with `block`; false when
  // the window has no room there (or the machine gives the controller no memory window).
  bool AttachControllerRegisters(ULONG offset, ULONG length, RegisterBlock* block);
  void DetachControllerRegisters(RegisterBlock* block) { memory_.Detach(block); }

  // sim::HardwareBus
  ULONG ReadPort32(USHORT port) override { return ports_.Read32(port); }
  void WritePort32(USHORT port, ULONG value) override { ports_.Write32(port, value); }
  bool IsRegisterRange(ULONGLONG physical, ULONGLONG length) override {
    return memory_.InWindow(physical, length);
  }
  UCHAR ReadRegister8(ULONGLONG physical) override { return memory_.Read8(physical); }
  void WriteRegister8(ULONGLONG physical, UCHAR value) override { memory_.Write8(physical, value); }

 private:
  Machine() = default;
  void PlaceControllers(const PciIdentity& identity, const PciPlacement& placement);

  PciBus pci_;
  IoPortSpace ports_{&pci_};
  PhysicalMemoryMap memory_;
  ULONGLONG controllerBar0_ = 0;
  PciFunction* audioFunction_ = nullptr;
  std::unique_ptr<Codec> codec_;
  std::unique_ptr<HdaController> controller_;  // destroyed before the codec it talks to
  std::unique_ptr<CardEeprom> eeprom_;
};

}  // namespace sim::hw
