// The PC's I/O port space: PCI configuration mechanism #1 over the PCI bus. Port 0xCF8 latches an address
// (bit 31 enables, bus in 23..16, device in 15..11, function in 10..8, the register in 7..2); port 0xCFC
// then reads or writes that configuration dword. Only 32-bit accesses are modelled. Every other port, and
// the data port while the latch is not enabled, reads all ones and drops writes.
#pragma once

#include <mutex>

#include "platform/base/types.h"
#include "platform/hw/pci.h"

namespace sim::hw {

inline constexpr USHORT kPciConfigAddressPort = 0xCF8;
inline constexpr USHORT kPciConfigDataPort = 0xCFC;

class IoPortSpace {
 public:
  explicit IoPortSpace(PciBus* bus) : bus_(bus) {}

  ULONG Read32(USHORT port);
  void Write32(USHORT port, ULONG value);

 private:
  PciBus* bus_;
  std::mutex lock_;
  ULONG address_ = 0;
};

}  // namespace sim::hw
