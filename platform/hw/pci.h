// The PCI bus of the simulated PC: functions by bus, device and function number, each with its 256-byte
// configuration space. The sound card's HD Audio controller is one function; the card's EEPROM controller
// is no function of its own but a register block in that controller's BAR0 window (card_eeprom.h).
#pragma once

#include <array>
#include <compare>
#include <map>
#include <memory>
#include <vector>

#include "platform/base/types.h"

namespace sim::hw {

struct PciLocation {
  UCHAR bus = 0;
  UCHAR device = 0;    // 0..31
  UCHAR function = 0;  // 0..7
  auto operator<=>(const PciLocation&) const = default;
};

// Configuration space offsets.
namespace pci_config {
inline constexpr ULONG kVendorId = 0x00;
inline constexpr ULONG kDeviceId = 0x02;
inline constexpr ULONG kCommand = 0x04;
inline constexpr ULONG kRevision = 0x08;
inline constexpr ULONG kClassCode = 0x09;  // programming interface, subclass, base class
inline constexpr ULONG kHeaderType = 0x0E;
inline constexpr ULONG kBar0 = 0x10;
inline constexpr ULONG kSubsystemVendorId = 0x2C;
inline constexpr ULONG kSubsystemId = 0x2E;
inline constexpr ULONG kInterruptLine = 0x3C;
inline constexpr ULONG kInterruptPin = 0x3D;
}  // namespace pci_config

struct PciIdentity {
  USHORT vendorId = 0;
  USHORT deviceId = 0;
  UCHAR revision = 0;
  ULONG classCode = 0;  // base class << 16 | subclass << 8 | programming interface
  USHORT subsystemVendorId = 0;
  USHORT subsystemId = 0;
};

class PciFunction {
 public:
  explicit PciFunction(const PciIdentity& identity);

  // A memory BAR of `size` bytes (a power of two); writing all ones to it reads back the size mask.
  void SetMemoryBar(int index, ULONG size);
  // Sets a configuration dword as the firmware leaves it (a BAR's address and type bits), past the
  // write rules.
  void SetConfig32(ULONG offset, ULONG value);

  // Configuration access; only the command register, the BARs and the interrupt line take writes.
  void Read(ULONG offset, void* buffer, ULONG length) const;
  void Write(ULONG offset, const void* buffer, ULONG length);
  ULONG Read32(ULONG offset) const;
  USHORT Read16(ULONG offset) const;

 private:
  bool Writable(ULONG offset) const;
  std::array<BYTE, 256> config_{};
  std::array<ULONG, 6> barSizes_{};
};

class PciBus {
 public:
  // Null when the location is taken.
  PciFunction* Add(const PciLocation& location, const PciIdentity& identity);
  PciFunction* Find(const PciLocation& location) const;
  std::vector<PciLocation> Locations() const;

  // As a bus driver reads configuration space: an absent function reads all ones. Returns the bytes
  // transferred (0 for an absent function or a range past the space).
  ULONG ReadConfig(const PciLocation& location, ULONG offset, void* buffer, ULONG length) const;
  ULONG WriteConfig(const PciLocation& location, ULONG offset, const void* buffer, ULONG length);

 private:
  std::map<PciLocation, std::unique_ptr<PciFunction>> functions_;
};

}  // namespace sim::hw
