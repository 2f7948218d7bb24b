/*
 * Models PCI configuration space as plain bytes, with the write rules applied on top. A bus lookup
 * finds the function for a location, cuts the request to the 256-byte space and passes it on; the
 * function then filters writes byte by byte and trims its BARs to their sizes. Set-up calls on a
 * function bypass that filter, and BAR sizes have to be set before a BAR accepts writes.
 */
#include "platform/hw/pci.h"

#include <algorithm>
#include <cstring>

namespace sim::hw {

using namespace pci_config;

PciFunction::PciFunction(const PciIdentity& identity) {
  auto put16 = [this](ULONG at, USHORT v) {
    config_[at] = static_cast<BYTE>(v);
    config_[at + 1] = static_cast<BYTE>(v >> 8);
  };
  put16(kVendorId, identity.vendorId);
  put16(kDeviceId, identity.deviceId);
  config_[kRevision] = identity.revision;
  config_[kClassCode] = static_cast<BYTE>(identity.classCode);
  config_[kClassCode + 1] = static_cast<BYTE>(identity.classCode >> 8);
  config_[kClassCode + 2] = static_cast<BYTE>(identity.classCode >> 16);
  config_[kHeaderType] = 0;
  put16(kSubsystemVendorId, identity.subsystemVendorId);
  put16(kSubsystemId, identity.subsystemId);
  config_[kInterruptPin] = 1;  // INTA#
}

void PciFunction::SetMemoryBar(int index, ULONG size) {
  // The checked access throws for an index outside 0 to 5 before any configuration byte is
  // touched.
  barSizes_.at(static_cast<size_t>(index)) = size;
  std::memset(&config_[kBar0 + 4 * static_cast<ULONG>(index)], 0, 4);
}

// Checking the last of the four bytes also covers the ones before it: offset 253 throws.
void PciFunction::SetConfig32(ULONG offset, ULONG value) { std::memcpy(&config_.at(offset + 3) - 3, &value, 4); }

bool PciFunction::Writable(ULONG offset) const {
  if (offset == kCommand || offset == kCommand + 1 || offset == kInterruptLine) return true;
  return offset >= kBar0 && offset < kBar0 + 24 && barSizes_[(offset - kBar0) / 4] != 0;
}

// No bounds check here: the range must lie within the 256 bytes, which PciBus::ReadConfig ensures
// by cutting it.
void PciFunction::Read(ULONG offset, void* buffer, ULONG length) const {
  std::memcpy(buffer, &config_[offset], length);
}

void PciFunction::Write(ULONG offset, const void* buffer, ULONG length) {
  const BYTE* bytes = static_cast<const BYTE*>(buffer);
  // Filtering single bytes lets a wide write succeed in part: a dword written at 0x3C changes the
  // interrupt line and leaves the pin alone.
  for (ULONG i = 0; i < length; ++i)
    if (Writable(offset + i)) config_[offset + i] = bytes[i];
  // A BAR keeps only the address bits its size allows.
  for (ULONG bar = 0; bar < 6; ++bar) {
    if (!barSizes_[bar]) continue;
    const ULONG at = kBar0 + 4 * bar;
    ULONG value;
    std::memcpy(&value, &config_[at], 4);
    // Works for powers of two only. With a size of 0x4000, all ones become 0xFFFFC000, from which
    // a driver derives the size.
    value &= ~(barSizes_[bar] - 1);
    std::memcpy(&config_[at], &value, 4);
  }
}

ULONG PciFunction::Read32(ULONG offset) const {
  ULONG value;
  Read(offset, &value, 4);
  return value;
}

USHORT PciFunction::Read16(ULONG offset) const {
  USHORT value;
  Read(offset, &value, 2);
  return value;
}

PciFunction* PciBus::Add(const PciLocation& location, const PciIdentity& identity) {
  if (functions_.count(location)) return nullptr;
  // The bus owns the function; the returned pointer stays valid as more are added.
  auto& slot = functions_[location];
  slot = std::make_unique<PciFunction>(identity);
  return slot.get();
}

PciFunction* PciBus::Find(const PciLocation& location) const {
  auto it = functions_.find(location);
  return it == functions_.end() ? nullptr : it->second.get();
}

std::vector<PciLocation> PciBus::Locations() const {
  std::vector<PciLocation> locations;
  for (const auto& [location, function] : functions_) locations.push_back(location);
  return locations;
}

ULONG PciBus::ReadConfig(const PciLocation& location, ULONG offset, void* buffer, ULONG length) const {
  PciFunction* function = Find(location);
  if (!function || offset >= 256) {
    std::memset(buffer, 0xFF, length);
    return 0;
  }
  const ULONG count = std::min<ULONG>(length, 256 - offset);
  function->Read(offset, buffer, count);
  return count;
}

ULONG PciBus::WriteConfig(const PciLocation& location, ULONG offset, const void* buffer, ULONG length) {
  PciFunction* function = Find(location);
  if (!function || offset >= 256) return 0;
  // A request across the end is shortened: 8 bytes at offset 252 transfer 4.
  const ULONG count = std::min<ULONG>(length, 256 - offset);
  function->Write(offset, buffer, count);
  return count;
}

}  // namespace sim::hw
