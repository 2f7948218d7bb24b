/*
 * Routes byte accesses at physical addresses to the register blocks attached there. Windows are
 * added first, since a block is accepted only inside one; reads and writes then look up the block
 * that starts at or before the address and hand it the offset. One mutex guards both maps, but is
 * released before a block is called.
 */
#include "platform/hw/physical_memory.h"

namespace sim::hw {

namespace {

bool Overlaps(ULONGLONG aStart, ULONGLONG aLength, ULONGLONG bStart, ULONGLONG bLength) {
  // The ranges are half-open, so ones that merely touch do not overlap.
  return aStart < bStart + bLength && bStart < aStart + aLength;
}

}  // namespace

bool PhysicalMemoryMap::AddWindow(ULONGLONG base, ULONGLONG size) {
  // The second test rejects a range whose end wraps past 64 bits.
  if (size == 0 || base + size < base) return false;
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [start, length] : windows_)
    if (Overlaps(base, size, start, length)) return false;
  windows_[base] = size;
  return true;
}

bool PhysicalMemoryMap::InWindow(ULONGLONG physical, ULONGLONG length) const {
  if (length == 0 || physical + length < physical) return false;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = windows_.upper_bound(physical);
  if (it == windows_.begin()) return false;
  --it;
  // Comparing with the space left avoids an overflowing sum. In a window of 0x100 bytes, offset
  // 0xF0 leaves 0x10, so a length of 0x20 fails.
  return physical - it->first <= it->second && length <= it->second - (physical - it->first);
}

bool PhysicalMemoryMap::Attach(ULONGLONG physical, ULONG length, RegisterBlock* block) {
  // InWindow takes the lock itself, so it must run before the guard below; the mutex is not
  // recursive.
  if (!block || !InWindow(physical, length)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [start, attached] : blocks_)
    if (Overlaps(physical, length, start, attached.length)) return false;
  blocks_[physical] = Attached{length, block};
  return true;
}

void PhysicalMemoryMap::Detach(RegisterBlock* block) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = blocks_.begin(); it != blocks_.end();) {
    if (it->second.block == block)
      it = blocks_.erase(it);
    else
      ++it;
  }
}

RegisterBlock* PhysicalMemoryMap::FindLocked(ULONGLONG physical, ULONG* offset) const {
  auto it = blocks_.upper_bound(physical);
  if (it == blocks_.begin()) return nullptr;
  --it;
  if (physical - it->first >= it->second.length) return nullptr;
  *offset = static_cast<ULONG>(physical - it->first);
  return it->second.block;
}

UCHAR PhysicalMemoryMap::Read8(ULONGLONG physical) {
  RegisterBlock* block;
  ULONG offset = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    block = FindLocked(physical, &offset);
  }
  // The block runs outside the lock: a device may take time or touch the map itself.
  return block ? block->ReadRegister(offset) : 0;
}

void PhysicalMemoryMap::Write8(ULONGLONG physical, UCHAR value) {
  RegisterBlock* block;
  ULONG offset = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    block = FindLocked(physical, &offset);
  }
  if (block) block->WriteRegister(offset, value);
}

}  // namespace sim::hw
