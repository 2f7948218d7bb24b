/*
 * Hands out memory that can be mapped a second time, and builds the MDL calls on top of it.
 * MappableArena carves blocks from one shared memory file, so a user mapping is another view of
 * the same bytes. MdlTable records live MDLs and their user mappings under one lock, and keeps a
 * few removed mappings for reuse. An MDL is allocated, marked as non-paged or locked, mapped,
 * unmapped and then freed; the mapping and freeing calls report a fault when that order is broken.
 */
#include "platform/kernel/mdl.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/fault.h"
#include "platform/kernel/io.h"
#include "platform/kernel/node_spares.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kMdlTag = sim::PoolTagFromString("Mdl ");

// ---- mappable memory: one shared memory file, mapped once as the kernel's view ----

constexpr size_t kArenaReserve = size_t(8) << 30;
// Least amount by which the file grows; a larger request gets its own size, rounded up to whole
// pages.
constexpr size_t kArenaGrowth = size_t(16) << 20;
// Block sizes are multiples of this, so size / kGrain indexes small_: 100 bytes become 112 and use
// list 7, and 4096 uses the last list, 256.
constexpr size_t kGrain = 16;
constexpr size_t kSmallLimit = 4096;

// Works for a `to` that is no power of two as well; 100 rounded to 16 gives 115 / 16 * 16 = 112.
size_t RoundUp(size_t value, size_t to) { return (value + to - 1) / to * to; }

// Allocator over a fixed address reservation whose front part is backed by the file. Free ranges
// are held twice, by offset for merging and by length for best fit, and both maps must change
// together. The public methods take lock_; the private ones expect it to be held already.
class MappableArena {
 public:
  // A driver's start makes hundreds of blocks: the table is made big enough once, not grown step by step.
  MappableArena() { used_.reserve(1024); }

  void* Allocate(size_t bytes, size_t alignment) {
    // A request for zero bytes still gets a block of its own, 16 bytes long.
    const size_t size = RoundUp(std::max<size_t>(bytes, 1), kGrain);
    alignment = std::max(alignment, kGrain);
    // A power of two shares no bit with the number below it; 48 & 47 is 32, so 48 is refused.
    if (alignment & (alignment - 1)) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (!Start()) return nullptr;
    if (size <= kSmallLimit) {
      std::vector<size_t>& list = small_[size / kGrain];
      // Searches the most recently freed blocks first. A block of the right size but the wrong
      // alignment stays in the list for another request.
      for (size_t i = list.size(); i-- > 0;) {
        const size_t offset = list[i];
        if ((reinterpret_cast<uintptr_t>(base_) + offset) % alignment) continue;
        // The last entry fills the gap, so removal shifts nothing; the order of the list carries
        // no meaning.
        list[i] = list.back();
        list.pop_back();
        usedNodes_.Put(used_, offset, size);
        return base_ + offset;
      }
    }
    // The second pass runs after the arena has grown. Growing by size + alignment leaves room for
    // the bytes skipped to reach an aligned start.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Best fit: the smallest free range that holds the block once aligned.
      for (auto it = bySize_.lower_bound(size); it != bySize_.end(); ++it) {
        // Offset and length are copied because TakeFree erases the entry that `it` points to.
        const size_t offset = it->second;
        const size_t length = it->first;
        const size_t start = RoundUp(offset, alignment);
        // Example: a free range at 4112 of length 8192, asked for 4096 bytes aligned to 4096,
        // gives start 8192. The block ends at 12288, within 12304, so 4080 bytes in front and 16
        // behind go back as free ranges.
        if (start + size > offset + length) continue;
        TakeFree(offset, length);
        if (start > offset) AddFree(offset, start - offset);
        if (start + size < offset + length) AddFree(start + size, offset + length - start - size);
        usedNodes_.Put(used_, start, size);
        return base_ + start;
      }
      if (attempt == 0 && !Grow(size + alignment)) return nullptr;
    }
    return nullptr;
  }

  // Accepts just the exact address that Allocate returned. An address inside a block, or one
  // already freed, is not in used_ and gives false.
  bool Free(void* block) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!ContainsLocked(block, 1)) return false;
    auto it = used_.find(static_cast<size_t>(static_cast<char*>(block) - base_));
    if (it == used_.end()) return false;
    size_t offset = it->first;
    size_t length = it->second;
    usedNodes_.Erase(used_, it);
    // A small block does not merge with its neighbours; its space stays set aside for requests of
    // the same rounded size.
    if (length <= kSmallLimit) {
      small_[length / kGrain].push_back(offset);  // kept for a block of the same size
      return true;
    }
    // Merge with the free neighbours on both sides.
    auto next = byOffset_.lower_bound(offset);
    if (next != byOffset_.end() && next->first == offset + length) {
      length += next->second;
      TakeFree(next->first, next->second);
    }
    // Looked up afresh, since TakeFree may have erased the entry `next` pointed to. The range
    // before this position is the one that can end where the block starts.
    auto previous = byOffset_.lower_bound(offset);
    if (previous != byOffset_.begin()) {
      --previous;
      if (previous->first + previous->second == offset) {
        offset = previous->first;
        length += previous->second;
        TakeFree(previous->first, previous->second);
      }
    }
    AddFree(offset, length);
    return true;
  }

  bool Contains(const void* address, size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    return ContainsLocked(address, bytes);
  }

  // Maps the pages [pageAddress, pageAddress + length) of the arena once more, somewhere else.
  void* MapAgain(const void* pageAddress, size_t length, bool below2GiB, void* requested) {
    std::lock_guard<std::mutex> guard(lock_);
    // The whole span must lie in the committed part of the arena. pageAddress must be page
    // aligned, because mmap requires an aligned file offset.
    if (!ContainsLocked(pageAddress, length)) return nullptr;
    int flags = MAP_SHARED;
    // Makes mmap fail when something already occupies the requested address, where plain MAP_FIXED
    // would replace it.
    if (requested) flags |= MAP_FIXED_NOREPLACE;
    if (below2GiB) flags |= MAP_32BIT;
    const off_t offset = static_cast<const char*>(pageAddress) - base_;
    void* mapping = mmap(requested, length, PROT_READ | PROT_WRITE, flags, fd_, offset);
    if (mapping == MAP_FAILED) return nullptr;
    // A kernel that does not know MAP_FIXED_NOREPLACE treats the address as a hint and may map
    // elsewhere; such a mapping is undone and counts as a failure.
    if (requested && mapping != requested) {
      munmap(mapping, length);
      return nullptr;
    }
    return mapping;
  }

 private:
  bool ContainsLocked(const void* address, size_t bytes) const {
    const char* p = static_cast<const char*>(address);
    // The size is compared with committed_ first, so that committed_ - bytes cannot wrap around.
    // Before the first Start, base_ is null and nothing is contained.
    return base_ && p >= base_ && bytes <= committed_ && static_cast<size_t>(p - base_) <= committed_ - bytes;
  }

  // Runs on the first allocation. Reserving the address range up front without access lets Grow
  // extend the arena in place, so blocks already handed out keep their addresses. On failure base_
  // stays null and a later call tries again.
  bool Start() {
    if (base_) return true;
    fd_ = memfd_create("rv-nonpaged-pool", MFD_CLOEXEC);
    if (fd_ < 0) return false;
    void* reserve =
        mmap(nullptr, kArenaReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserve == MAP_FAILED) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    base_ = static_cast<char*>(reserve);
    return true;
  }

  // Extends the file first and then maps the new part over the reservation; touching mapped pages
  // beyond the end of the file would raise SIGBUS. committed_ moves after both steps succeed, so a
  // failed attempt leaves the arena's bounds as they were.
  bool Grow(size_t atLeast) {
    const size_t growth = RoundUp(std::max(atLeast, kArenaGrowth), PAGE_SIZE);
    if (growth > kArenaReserve - committed_) return false;
    if (ftruncate(fd_, static_cast<off_t>(committed_ + growth)) != 0) return false;
    void* chunk = mmap(base_ + committed_, growth, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_,
                       static_cast<off_t>(committed_));
    if (chunk == MAP_FAILED) return false;
    const size_t offset = committed_;
    committed_ += growth;
    // Join the new range to a free range that ends where it starts.
    size_t start = offset, length = growth;
    // Just the last free range can touch the new one, as new space is added at the end. With 4096
    // free bytes at the old end, growing by 16 MiB yields one range of 16 MiB + 4096.
    if (!byOffset_.empty()) {
      auto last = std::prev(byOffset_.end());
      if (last->first + last->second == offset) {
        start = last->first;
        length += last->second;
        TakeFree(last->first, last->second);
      }
    }
    AddFree(start, length);
    return true;
  }

  void AddFree(size_t offset, size_t length) {
    byOffset_[offset] = length;
    bySize_.emplace(length, offset);
  }

  // Takes its arguments by value, so callers may pass fields of the entry being erased. Several
  // ranges can share a length, hence the search for the matching offset.
  void TakeFree(size_t offset, size_t length) {
    byOffset_.erase(offset);
    auto range = bySize_.equal_range(length);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == offset) {
        bySize_.erase(it);
        return;
      }
    }
  }

  std::mutex lock_;
  int fd_ = -1;
  char* base_ = nullptr;
  // Bytes from base_ onwards that are backed by the file and accessible; the rest of the
  // reservation is not.
  size_t committed_ = 0;
  std::map<size_t, size_t> byOffset_;     // free ranges: offset -> length
  std::multimap<size_t, size_t> bySize_;  // free ranges: length -> offset
  // Blocks handed out: offset -> length after rounding, which Free uses to pick the list or the
  // range merge.
  std::unordered_map<size_t, size_t> used_;
  sim::NodeSpares<std::unordered_map<size_t, size_t>> usedNodes_;
  // Small blocks go back to a list of their size rather than into the ranges: the pool's common case.
  std::vector<size_t> small_[kSmallLimit / kGrain + 1];
};

MappableArena& Arena() {
  static MappableArena* arena = new MappableArena();  // never destroyed: blocks may go during exit
  return *arena;
}

// ---- MDLs and their user mappings ----

struct UserMapping {
  PMDL mdl;
  PEPROCESS process;
  // Kept beside the pointer so that SameProcess can tell this process from a later one whose
  // object has the same address.
  ULONG processId;
  // A copy, so that fault messages can name the owner without going through the process object.
  std::string processName;
  // Page-aligned start of the host mapping, the address munmap and mprotect need; the caller was
  // given this plus the MDL's byte offset.
  void* pages;
  size_t length;
  bool below2GiB;  // where the pages were placed, for the process as it was then
};

// A user mapping that was taken down, kept (inaccessible) for the next mapping of the same pages into the
// same process: a driver that maps and unmaps one window per access then costs no host mapping each time.
struct SpareMapping {
  PEPROCESS process;
  ULONG processId;
  const void* source;  // the first mapped page in the kernel's view
  size_t length;
  bool below2GiB;
  // False for device windows, whose pages keep their access while spare; taking such a spare then
  // needs no mprotect.
  bool inaccessible;
  void* pages;
};

constexpr size_t kMaxSpareMappings = 8;

struct MdlTable {
  std::mutex lock;
  std::unordered_set<PMDL> live;
  sim::NodeSpares<std::unordered_set<PMDL>> liveNodes;
  std::map<void*, UserMapping> mappings;  // by the address handed out
  sim::NodeSpares<std::map<void*, UserMapping>> mappingNodes;
  std::vector<SpareMapping> spares;       // oldest first
  // Compared with an MDL's StartVa, so a window is recognised when the MDL starts on its marked
  // page.
  std::unordered_set<const void*> deviceWindows;
  // How many of the next user mappings are made to fail; counts down by one for each.
  unsigned failUserMappings = 0;
};

MdlTable& Mdls() {
  static MdlTable* table = new MdlTable();
  return *table;
}

bool SameProcess(const UserMapping& mapping, PEPROCESS process) {
  return mapping.process == process && sim::IsSameLiveProcess(process, mapping.processId);
}

// Caller holds the lock. A spare mapping of these pages for this process, made accessible again, or null.
void* TakeSpareLocked(MdlTable& table, PEPROCESS process, const void* source, size_t length, bool below2GiB) {
  for (auto it = table.spares.begin(); it != table.spares.end(); ++it) {
    if (it->process != process || it->processId != sim::ProcessId(process) || it->source != source ||
        it->length != length || it->below2GiB != below2GiB)
      continue;
    void* pages = it->pages;
    const bool inaccessible = it->inaccessible;
    table.spares.erase(it);
    // If access cannot be restored the spare is dropped, and the null result makes the caller map
    // the pages anew.
    if (!inaccessible || mprotect(pages, length, PROT_READ | PROT_WRITE) == 0) return pages;
    munmap(pages, length);
    return nullptr;
  }
  return nullptr;
}

// Caller holds the lock. The pages become inaccessible at once (device windows excepted); the host mapping
// stays for reuse.
void KeepSpareLocked(MdlTable& table, const UserMapping& mapping) {
  // Reads the MDL, so it must still exist; RemoveMappingLocked comes here just when mdlValid is
  // set.
  const bool inaccessible = !table.deviceWindows.count(mapping.mdl->StartVa);
  if (!sim::ObIsObject(mapping.process) ||
      (inaccessible && mprotect(mapping.pages, mapping.length, PROT_NONE) != 0)) {
    munmap(mapping.pages, mapping.length);
    return;
  }
  // At the limit the oldest spare, at the front, makes room for the new one.
  if (table.spares.size() == kMaxSpareMappings) {
    munmap(table.spares.front().pages, table.spares.front().length);
    table.spares.erase(table.spares.begin());
  }
  table.spares.push_back(SpareMapping{mapping.process, mapping.processId, mapping.mdl->StartVa, mapping.length,
                                      mapping.below2GiB, inaccessible, mapping.pages});
}

void DropSparesLocked(MdlTable& table, PEPROCESS process) {
  for (auto it = table.spares.begin(); it != table.spares.end();) {
    if (it->process != process) {
      ++it;
      continue;
    }
    munmap(it->pages, it->length);
    it = table.spares.erase(it);
  }
}

// Caller holds the lock. `mdlValid`: the MDL is known to be still there, so its flags can be updated; only
// then may the host mapping be kept as a spare.
void RemoveMappingLocked(MdlTable& table, std::map<void*, UserMapping>::iterator it, bool mdlValid,
                         bool keepSpare = false) {
  if (keepSpare && mdlValid)
    KeepSpareLocked(table, it->second);
  else
    munmap(it->second.pages, it->second.length);
  // Copied before the erase, which destroys the entry but leaves the MDL alone.
  PMDL mdl = it->second.mdl;
  table.mappingNodes.Erase(table.mappings, it);
  if (!mdlValid) return;
  // One MDL may be mapped several times; its flag and process are cleared when the last of its
  // mappings goes.
  const bool mapped = std::any_of(table.mappings.begin(), table.mappings.end(),
                                  [&](const auto& entry) { return entry.second.mdl == mdl; });
  if (!mapped) {
    mdl->MdlFlags &= ~MDL_MAPPED_TO_USER_VA;
    mdl->Process = nullptr;
  }
}

}  // namespace

// Describes a buffer as a page base, an offset into that page and a byte count, with room for one
// zeroed page number per page behind the header. For an address ending in 0xFF0 and a length of
// 0x20, ByteOffset is 0xFF0 and the span is two pages. No page is locked or mapped here.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN, IRP* irp) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return nullptr;
  if (length == 0) return nullptr;
  const ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(virtualAddress, length);
  const size_t size = sizeof(MDL) + pages * sizeof(PFN_NUMBER);
  // Size is stored in a signed 16-bit field, so 0x7FFF is the largest value it can hold; this also
  // bounds the pages one MDL can cover.
  if (size > 0x7FFF) return nullptr;
  auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, size, kMdlTag));
  if (!mdl) return nullptr;
  std::memset(mdl, 0, size);
  mdl->Size = static_cast<CSHORT>(size);
  mdl->StartVa = PAGE_ALIGN(virtualAddress);
  mdl->ByteOffset = BYTE_OFFSET(virtualAddress);
  mdl->ByteCount = length;
  mdl->MappedCacheType = MmCached;
  {
    MdlTable& table = Mdls();
    std::lock_guard<std::mutex> guard(table.lock);
    table.liveNodes.Add(table.live, mdl);
  }
  if (irp) {
    // Without secondaryBuffer the new MDL takes the IRP's first place, and whatever was there is
    // neither freed nor linked. With it, the MDL goes to the end of the chain, or to the first
    // place if the chain is empty.
    if (!secondaryBuffer || !irp->MdlAddress) {
      irp->MdlAddress = mdl;
    } else {
      PMDL last = irp->MdlAddress;
      while (last->Next) last = last->Next;
      last->Next = mdl;
    }
  }
  return mdl;
}

void IoFreeMdl(PMDL mdl) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return;
  MdlTable& table = Mdls();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    // Leaving the live set first makes a second free of the same MDL end in a fault here, before
    // the pool is touched.
    if (!table.liveNodes.Erase(table.live, mdl)) {
      sim::ReportFaultF("mdl", "IoFreeMdl of %p, which is no live MDL", static_cast<void*>(mdl));
      return;
    }
    for (auto it = table.mappings.begin(); it != table.mappings.end();) {
      // The iterator steps on before RemoveMappingLocked erases the current entry; erasing from a
      // std::map leaves the others valid.
      auto current = it++;
      if (current->second.mdl != mdl) continue;
      sim::ReportFaultF("mdl", "IoFreeMdl of an MDL still mapped into process %s",
                        current->second.processName.c_str());
      // Passing false unmaps the pages for good and skips the flag updates, as the MDL itself is
      // about to be freed.
      RemoveMappingLocked(table, current, false);
    }
  }
  ExFreePoolWithTag(mdl, kMdlTag);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return;
  if (!mdl) {
    sim::ReportFault("mdl", "MmBuildMdlForNonPagedPool of a null MDL");
    return;
  }
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
  // The kernel already reaches these pages at their own address, so that address serves as the
  // system mapping.
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG) {
  if (!mdl) {
    sim::ReportFault("mdl", "MmMapLockedPagesSpecifyCache of a null MDL");
    return nullptr;
  }
  if (!(mdl->MdlFlags & (MDL_SOURCE_IS_NONPAGED_POOL | MDL_PAGES_LOCKED))) {
    sim::ReportFault("mdl",
                     "MmMapLockedPagesSpecifyCache of an MDL whose pages are neither locked nor non-paged");
    return nullptr;
  }
  if (accessMode == KernelMode) {
    if (!sim::CheckIrql(DISPATCH_LEVEL, "MmMapLockedPagesSpecifyCache(KernelMode)")) return nullptr;
    mdl->MappedCacheType = cacheType;
    // A kernel mapping creates no host mapping: the buffer's own address is stored once and
    // returned again on later calls.
    if (!mdl->MappedSystemVa) {
      mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
      mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    }
    return mdl->MappedSystemVa;
  }

  if (!sim::CheckIrql(APC_LEVEL, "MmMapLockedPagesSpecifyCache(UserMode)")) return nullptr;
  // User mappings cover whole pages: 0x20 bytes at page offset 0xFF0 touch two pages, which gives
  // 8192.
  const size_t length =
      static_cast<size_t>(ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount)) *
      PAGE_SIZE;
  if (!sim::IsMappableMemory(mdl->StartVa, length)) {
    sim::ReportFault("mdl",
                     "a user mapping of pages that are not mappable memory (non-paged pool blocks must come "
                     "from sim::AllocateMappableMemory)");
    return nullptr;
  }
  PEPROCESS process = PsGetCurrentProcess();
  MdlTable& table = Mdls();
  void* pages = nullptr;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    const bool below2GiB = sim::IsProcess32Bit(process);
    // While the counter is above zero, each attempt that gets here uses one up and leaves `pages`
    // null, taking the same path as a real mapping failure.
    if (table.failUserMappings == 0) {
      if (requestedAddress)
        DropSparesLocked(table, process);  // a spare may hold the address asked for
      else
        pages = TakeSpareLocked(table, process, mdl->StartVa, length, below2GiB);
      // With no requested address the last argument is null, and the host chooses the place.
      if (!pages) pages = Arena().MapAgain(mdl->StartVa, length, below2GiB, PAGE_ALIGN(requestedAddress));
    } else
      table.failUserMappings--;
    if (pages) {
      // Restores the buffer's position within its first page, so the caller's pointer refers to
      // the same byte as the MDL's virtual address.
      void* address = static_cast<char*>(pages) + mdl->ByteOffset;
      table.mappingNodes.Put(
          table.mappings, address,
          UserMapping{mdl, process, sim::ProcessId(process), sim::ProcessName(process), pages, length, below2GiB});
      mdl->MdlFlags |= MDL_MAPPED_TO_USER_VA;
      mdl->Process = process;
      mdl->MappedCacheType = cacheType;
      return address;
    }
  }
  // Reported after the table lock has been released.
  if (bugCheckOnFailure) sim::ReportFault("mdl", "a user mapping failed with bugCheckOnFailure set");
  return nullptr;
}

// A system address needs nothing undone, so just the level is checked. A user address must be
// exactly the one handed out, belong to this MDL and be unmapped by the process that owns it;
// otherwise the mapping stays and a fault is reported.
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
  if (!mdl) {
    sim::ReportFault("mdl", "MmUnmapLockedPages of a null MDL");
    return;
  }
  if (baseAddress && baseAddress == mdl->MappedSystemVa) {
    sim::CheckIrql(DISPATCH_LEVEL, "MmUnmapLockedPages(system address)");
    return;
  }
  if (!sim::CheckIrql(APC_LEVEL, "MmUnmapLockedPages(user address)")) return;
  MdlTable& table = Mdls();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.mappings.find(baseAddress);
  if (it == table.mappings.end() || it->second.mdl != mdl) {
    sim::ReportFaultF("mdl", "MmUnmapLockedPages of %p, which is no mapping of this MDL", baseAddress);
    return;
  }
  PEPROCESS current = PsGetCurrentProcess();
  if (!SameProcess(it->second, current)) {
    sim::ReportFaultF("mdl", "MmUnmapLockedPages in process %s of a mapping that belongs to process %s",
                      sim::ProcessName(current), it->second.processName.c_str());
    return;
  }
  // The MDL counts as valid because IoFreeMdl removes an MDL's mappings before freeing it. The
  // pages may therefore be kept as a spare.
  RemoveMappingLocked(table, it, true, true);
}

// The MDL must not be null, as its flags are read at once. An MDL that is not yet mapped or marked
// non-paged goes through the kernel-mode path above.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority) {
  if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
  return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, priority);
}

namespace sim {

PVOID AllocateMappableMemory(SIZE_T bytes, SIZE_T alignment) { return Arena().Allocate(bytes, alignment); }

void FreeMappableMemory(PVOID block) {
  if (!Arena().Free(block))
    ReportFaultF("mdl", "FreeMappableMemory of %p, which is no mappable block", block);
}

bool IsMappableMemory(const void* address, SIZE_T bytes) { return Arena().Contains(address, bytes); }

// Pages marked here stay accessible after MmUnmapLockedPages keeps their mapping as a spare. No
// entry is removed from the set in this code.
void MarkDeviceWindowPages(const void* block) {
  MdlTable& table = Mdls();
  std::lock_guard<std::mutex> guard(table.lock);
  table.deviceWindows.insert(block);
}

void MmCleanProcessAddressSpace(PEPROCESS process) {
  MdlTable& table = Mdls();
  std::lock_guard<std::mutex> guard(table.lock);
  for (auto it = table.mappings.begin(); it != table.mappings.end();) {
    auto current = it++;
    // A mapping whose MDL is no longer live is still unmapped, but the MDL's memory is not
    // touched. No spare is kept, as the process's address space is being cleared.
    if (current->second.process == process)
      RemoveMappingLocked(table, current, table.live.count(current->second.mdl) != 0);
  }
  DropSparesLocked(table, process);
}

// A null process counts the mappings of all processes; spares are not included.
size_t MmUserMappingCount(PEPROCESS process) {
  MdlTable& table = Mdls();
  std::lock_guard<std::mutex> guard(table.lock);
  if (!process) return table.mappings.size();
  return static_cast<size_t>(
      std::count_if(table.mappings.begin(), table.mappings.end(),
                    [&](const auto& entry) { return entry.second.process == process; }));
}

void MmFailUserMappings(unsigned count) {
  MdlTable& table = Mdls();
  std::lock_guard<std::mutex> guard(table.lock);
  // Replaces what was left of an earlier count, so zero turns the forced failures off.
  table.failUserMappings = count;
}

// Translates an address in a process's mapping to the kernel's view of the same byte; null if the
// whole span does not lie in one mapping of that live process.
PVOID MmSystemAddressOfUserMapping(PEPROCESS process, const void* address, SIZE_T bytes) {
  MdlTable& table = Mdls();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.mappings.upper_bound(const_cast<void*>(address));
  const char* p = static_cast<const char*>(address);
  // Mappings are keyed by the address handed out, which lies inside the mapped pages; the one holding
  // `address` is at most one page above it.
  for (int step = 0; step < 2; ++step) {
    // With pages at 0x10000 and key 0x10200, address 0x10100 finds that key on the first step,
    // while 0x10300 lies above it and finds it one entry back. For 0x10100 the result is StartVa +
    // 0x100.
    if (it != table.mappings.end()) {
      const UserMapping& mapping = it->second;
      const char* pages = static_cast<const char*>(mapping.pages);
      if (p >= pages && bytes <= mapping.length && static_cast<size_t>(p - pages) <= mapping.length - bytes &&
          SameProcess(mapping, process))
        return static_cast<char*>(mapping.mdl->StartVa) + (p - pages);
    }
    if (it == table.mappings.begin()) break;
    --it;
  }
  return nullptr;
}

}  // namespace sim
