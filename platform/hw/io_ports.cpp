/*
 * Turns 32-bit accesses to the two configuration ports into configuration reads and writes on the
 * PCI bus, using the address latched by an earlier write.
 */
#include "platform/hw/io_ports.h"

namespace sim::hw {

namespace {

constexpr ULONG kEnable = 0x80000000;

// For example, 0x80001804 names bus 0, device 3, function 0; the callers take register 4 from its
// low byte.
PciLocation LocationOf(ULONG address) {
  return PciLocation{static_cast<UCHAR>(address >> 16), static_cast<UCHAR>((address >> 11) & 0x1F),
                     static_cast<UCHAR>((address >> 8) & 7)};
}

}  // namespace

ULONG IoPortSpace::Read32(USHORT port) {
  std::lock_guard<std::mutex> guard(lock_);
  if (port == kPciConfigAddressPort) return address_;
  if (port != kPciConfigDataPort || !(address_ & kEnable)) return 0xFFFFFFFF;
  ULONG value = 0xFFFFFFFF;
  bus_->ReadConfig(LocationOf(address_), address_ & 0xFC, &value, 4);
  return value;
}

void IoPortSpace::Write32(USHORT port, ULONG value) {
  // Each access locks on its own, so callers must keep an address write and its data access
  // together.
  std::lock_guard<std::mutex> guard(lock_);
  if (port == kPciConfigAddressPort) {
    address_ = value & 0x80FFFFFC;  // reserved bits 30..24 and 1..0 read back as 0
    return;
  }
  if (port != kPciConfigDataPort || !(address_ & kEnable)) return;
  bus_->WriteConfig(LocationOf(address_), address_ & 0xFC, &value, 4);
}

}  // namespace sim::hw
