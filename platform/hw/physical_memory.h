// The PC's physical address map as far as devices go: the memory BAR windows of PCI functions, and inside
// them the register blocks that serve byte accesses. A byte of a window that no block serves reads 0 and
// drops writes; an address outside every window is no device's.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/base/types.h"
#include "platform/hw/register_block.h"

namespace sim::hw {

class PhysicalMemoryMap {
 public:
  // A window of `size` bytes at `base`; false when it overlaps another.
  bool AddWindow(ULONGLONG base, ULONGLONG size);
  // Serves [physical, physical + length) with `block`; false unless the range lies inside one window and
  // overlaps no other block. The caller keeps the block and detaches it before destroying it.
  bool Attach(ULONGLONG physical, ULONG length, RegisterBlock* block);
  void Detach(RegisterBlock* block);

  // True when the whole range lies inside one window.
  bool InWindow(ULONGLONG physical, ULONGLONG length) const;
  UCHAR Read8(ULONGLONG physical);
  void Write8(ULONGLONG physical, UCHAR value);

 private:
  struct Attached {
    ULONG length;
    RegisterBlock* block;
  };
  // The block serving `physical` and its offset there; null when none does. Caller holds the lock.
  RegisterBlock* FindLocked(ULONGLONG physical, ULONG* offset) const;

  mutable std::mutex lock_;
  std::map<ULONGLONG, ULONGLONG> windows_;  // base -> size
  std::map<ULONGLONG, Attached> blocks_;    // start -> block
};

}  // namespace sim::hw
