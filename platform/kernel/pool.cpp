#include "platform/kernel/pool.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/fault.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/node_spares.h"

namespace {

constexpr unsigned char kFreshFill = 0xCD;  // never zero, so a missing RtlZeroMemory shows
constexpr unsigned char kFreedFill = 0xDD;
// Bytes past the end of every block hold this pattern; a block whose guard changed was overrun.
constexpr unsigned char kGuardFill = 0xA7;
constexpr size_t kGuardBytes = 16;

bool GuardIntact(const void* p, SIZE_T size) {
  const auto* guard = static_cast<const unsigned char*>(p) + size;
  for (size_t i = 0; i < kGuardBytes; ++i)
    if (guard[i] != kGuardFill) return false;
  return true;
}

// Freed blocks wait here, poisoned, before they can be handed out again, so that a second free of the
// same block is recognised rather than hitting a newer block at the same address.
constexpr size_t kQuarantineBlocks = 256;
constexpr size_t kQuarantineBytes = 4u << 20;

// Blocks out of the quarantine are kept, still poisoned, for the next block of the same rounded size and
// kind: the steady come and go of IRPs, buffers and MDLs then reaches neither the host heap nor the
// mappable arena. Larger blocks, and any beyond the byte limit, go back where they came from.
constexpr size_t kSpareLimit = 4096;
constexpr size_t kSpareBytes = 4u << 20;
constexpr size_t kSpareGrain = 16;  // every rounded size is a multiple of the smaller alignment

struct Block {
  SIZE_T size;
  POOL_TYPE type;
  ULONG tag;
  ULONGLONG sequence;
  size_t* tagCount;  // the tag's entry in liveByTag, which is never erased
};

struct TagCountdown {
  ULONG tag;
  unsigned remaining;
};

using BlockTable = std::unordered_map<void*, Block>;

struct QuarantinedBlock {
  void* address;
  Block block;
};

bool IsPaged(POOL_TYPE type) { return type == PagedPool || type == PagedPoolCacheAligned; }

size_t AlignmentOf(POOL_TYPE type) {
  return type == NonPagedPoolCacheAligned || type == PagedPoolCacheAligned ? 64 : 16;
}

// The bytes taken for a block: its own, the guard, up to its alignment.
size_t RoundedSize(SIZE_T numberOfBytes, POOL_TYPE type) {
  const size_t alignment = AlignmentOf(type);
  return (numberOfBytes + kGuardBytes + alignment - 1) / alignment * alignment;
}

// Non-paged blocks can be mapped into a process (drivers share rings with their clients), so they come
// from the mappable reserve.
void* TakeMemory(POOL_TYPE type, size_t rounded) {
  const size_t alignment = AlignmentOf(type);
  return IsPaged(type) ? std::aligned_alloc(alignment, rounded) : sim::AllocateMappableMemory(rounded, alignment);
}

void ReleaseMemory(void* p, POOL_TYPE type) {
  if (IsPaged(type))
    std::free(p);
  else
    sim::FreeMappableMemory(p);
}

struct Pool {
  // A driver's start makes hundreds of blocks: the table is made big enough once, not grown step by step.
  Pool() { live.reserve(1024); }

  std::mutex lock;
  BlockTable live;
  sim::NodeSpares<BlockTable> liveNodes;
  std::unordered_map<ULONG, size_t> liveByTag;  // a tag's count stays at 0 when its last block goes
  ULONGLONG nextSequence = 1;

  // Oldest first, in a ring one over the block limit (a free adds before it evicts). Searched only when a
  // free names no live block, so it needs no index.
  std::array<QuarantinedBlock, kQuarantineBlocks + 1> quarantine;
  size_t quarantineOldest = 0;
  size_t quarantineCount = 0;
  size_t quarantineBytes = 0;

  // By source and alignment (paged or mappable, 16 or 64), then by rounded size.
  std::vector<void*> spares[4][kSpareLimit / kSpareGrain + 1];
  size_t spareBytes = 0;

  std::vector<TagCountdown> tagCountdowns;
  unsigned anyCountdown = 0;
  std::unordered_set<ULONG> failingTags;

  // Advances every armed countdown; true when this allocation is to fail.
  bool ConsumeInjection(ULONG tag) {
    bool fail = !failingTags.empty() && failingTags.count(tag) != 0;
    for (auto it = tagCountdowns.begin(); it != tagCountdowns.end();) {
      if (it->tag == tag && --it->remaining == 0) {
        fail = true;
        it = tagCountdowns.erase(it);
      } else {
        ++it;
      }
    }
    if (anyCountdown > 0 && --anyCountdown == 0) fail = true;
    return fail;
  }

  const Block* FindQuarantined(const void* p) const {
    for (size_t i = quarantineCount; i-- > 0;) {
      const QuarantinedBlock& entry = quarantine[(quarantineOldest + i) % quarantine.size()];
      if (entry.address == p) return &entry.block;
    }
    return nullptr;
  }

  // Adds a poisoned block; what that pushes over the limits, oldest first, becomes a spare or goes back.
  void Quarantine(void* p, const Block& block) {
    quarantine[(quarantineOldest + quarantineCount) % quarantine.size()] = QuarantinedBlock{p, block};
    ++quarantineCount;
    quarantineBytes += block.size;
    while (quarantineCount > kQuarantineBlocks || quarantineBytes > kQuarantineBytes) {
      const QuarantinedBlock& oldest = quarantine[quarantineOldest];
      quarantineOldest = (quarantineOldest + 1) % quarantine.size();
      --quarantineCount;
      quarantineBytes -= oldest.block.size;
      KeepSpare(oldest.address, oldest.block.type, RoundedSize(oldest.block.size, oldest.block.type));
    }
  }

  std::vector<void*>* SparesFor(POOL_TYPE type, size_t rounded) {
    if (rounded > kSpareLimit) return nullptr;
    return &spares[(IsPaged(type) ? 2 : 0) + (AlignmentOf(type) == 64 ? 1 : 0)][rounded / kSpareGrain];
  }

  void KeepSpare(void* p, POOL_TYPE type, size_t rounded) {
    std::vector<void*>* list = SparesFor(type, rounded);
    if (!list || spareBytes + rounded > kSpareBytes) {
      ReleaseMemory(p, type);
      return;
    }
    list->push_back(p);
    spareBytes += rounded;
  }

  // A kept block for this size and kind, else one from the host heap or the arena; null when none is left.
  void* TakeBlock(POOL_TYPE type, size_t rounded) {
    std::vector<void*>* list = SparesFor(type, rounded);
    if (!list || list->empty()) return TakeMemory(type, rounded);
    void* p = list->back();
    list->pop_back();
    spareBytes -= rounded;
    return p;
  }
};

Pool& ThePool() {
  static Pool* pool = new Pool();  // never destroyed: blocks may be freed during static destruction
  return *pool;
}

bool ValidType(POOL_TYPE type) {
  switch (type) {
    case NonPagedPool:
    case PagedPool:
    case NonPagedPoolMustSucceed:
    case NonPagedPoolCacheAligned:
    case PagedPoolCacheAligned:
    case NonPagedPoolNx: return true;
  }
  return false;
}

const char* TypeName(POOL_TYPE type) {
  switch (type) {
    case NonPagedPool: return "NonPagedPool";
    case PagedPool: return "PagedPool";
    case NonPagedPoolMustSucceed: return "NonPagedPoolMustSucceed";
    case NonPagedPoolCacheAligned: return "NonPagedPoolCacheAligned";
    case PagedPoolCacheAligned: return "PagedPoolCacheAligned";
    case NonPagedPoolNx: return "NonPagedPoolNx";
  }
  return "unknown pool";
}

std::string TagText(ULONG tag) {
  std::string text = "'";
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(tag >> (8 * i));
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text + "'";
}

std::string Describe(const Block& block) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %zu bytes %s #%llu", TagText(block.tag).c_str(), block.size,
                TypeName(block.type), static_cast<unsigned long long>(block.sequence));
  return text;
}

void FreeBlock(PVOID p, const ULONG* expectedTag, const char* caller) {
  if (!p) {
    sim::ReportFaultF("pool", "%s of a null pointer", caller);
    return;
  }
  Pool& pool = ThePool();
  // Poisoned and quarantined in the same hold of the lock that takes it out of the live table; the
  // faults are reported after, outside the lock.
  Block block{};
  bool guardIntact = true;
  std::string notABlock;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    auto it = pool.live.find(p);
    if (it == pool.live.end()) {
      const Block* freed = pool.FindQuarantined(p);
      notABlock = std::string(caller) + " of " +
                  (freed ? "a block freed before: " + Describe(*freed) : "an address that is no pool block");
    } else {
      block = it->second;
      pool.liveNodes.Erase(pool.live, it);
      --*block.tagCount;
      guardIntact = GuardIntact(p, block.size);
      std::memset(p, kFreedFill, block.size);
      pool.Quarantine(p, block);
    }
  }
  if (!notABlock.empty()) {
    sim::ReportFault("pool", notABlock);
    return;
  }
  sim::CheckIrql(IsPaged(block.type) ? APC_LEVEL : DISPATCH_LEVEL, caller);
  if (!guardIntact)
    sim::ReportFaultF("pool", "%s of %s: written past its end", caller, Describe(block).c_str());
  if (expectedTag && *expectedTag != block.tag) {
    sim::ReportFaultF("pool", "%s with tag %s of %s", caller, TagText(*expectedTag).c_str(),
                      Describe(block).c_str());
  }
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  if (!ValidType(poolType)) {
    sim::ReportFaultF("pool", "ExAllocatePoolWithTag with pool type %d", static_cast<int>(poolType));
    return nullptr;
  }
  if (!sim::CheckIrql(IsPaged(poolType) ? APC_LEVEL : DISPATCH_LEVEL,
                      IsPaged(poolType) ? "ExAllocatePoolWithTag(paged)" : "ExAllocatePoolWithTag")) {
    return nullptr;
  }
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  // The injection counts the allocations that fail for want of memory too.
  if (pool.ConsumeInjection(tag) || numberOfBytes > (SIZE_MAX >> 1)) return nullptr;
  void* p = pool.TakeBlock(poolType, RoundedSize(numberOfBytes, poolType));
  if (!p) return nullptr;
  std::memset(p, kFreshFill, numberOfBytes);
  std::memset(static_cast<unsigned char*>(p) + numberOfBytes, kGuardFill, kGuardBytes);
  size_t& tagCount = pool.liveByTag[tag];
  ++tagCount;
  pool.liveNodes.Put(pool.live, p, Block{numberOfBytes, poolType, tag, pool.nextSequence++, &tagCount});
  return p;
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
  return ExAllocatePoolWithTag(poolType, numberOfBytes, sim::PoolTagFromString("None"));
}

VOID ExFreePoolWithTag(PVOID p, ULONG tag) { FreeBlock(p, &tag, "ExFreePoolWithTag"); }

VOID ExFreePool(PVOID p) { FreeBlock(p, nullptr, "ExFreePool"); }

namespace sim {

size_t PoolLiveCount(ULONG tag) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  auto it = pool.liveByTag.find(tag);
  return it == pool.liveByTag.end() ? 0 : it->second;
}

size_t PoolAllocationCount() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  return static_cast<size_t>(pool.nextSequence - 1);
}

size_t PoolLiveTotal() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  return pool.live.size();
}

std::string PoolLeakReport() {
  std::map<ULONGLONG, Block> bySequence;
  {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    for (const auto& [p, block] : pool.live) bySequence[block.sequence] = block;
  }
  if (bySequence.empty()) return "";
  std::string report = std::to_string(bySequence.size()) + " pool block(s) live:\n";
  for (const auto& [sequence, block] : bySequence) report += "  " + Describe(block) + "\n";
  return report;
}

std::string PoolGuardReport() {
  std::string report;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  for (const auto& [p, block] : pool.live)
    if (!GuardIntact(p, block.size)) report += "  " + Describe(block) + " written past its end\n";
  return report;
}

void PoolFailAllocation(ULONG tag, unsigned nth) {
  if (nth == 0) return;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.tagCountdowns.push_back(TagCountdown{tag, nth});
}

void PoolFailNthAllocation(unsigned n) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.anyCountdown = n;
}

void PoolFailAll(ULONG tag, bool fail) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  if (fail)
    pool.failingTags.insert(tag);
  else
    pool.failingTags.erase(tag);
}

void PoolResetInjection() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.tagCountdowns.clear();
  pool.anyCountdown = 0;
  pool.failingTags.clear();
}

}  // namespace sim
