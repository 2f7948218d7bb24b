// Memory descriptor lists: describe a buffer so it can be mapped into kernel space or into the calling
// simulated process (at an address of its own, never the kernel one).
//
// A user mapping shares the pages with the kernel address, as on Windows: writes through either address
// are seen at the other. That needs pages with an identity of their own, so only memory that comes from
// sim::AllocateMappableMemory can be mapped into a process.
#pragma once

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/object.h"

using CSHORT = SHORT;
using PFN_NUMBER = ULONG_PTR;

inline constexpr SIZE_T PAGE_SIZE = 4096;
inline constexpr ULONG PAGE_SHIFT = 12;

inline ULONG BYTE_OFFSET(const void* va) {
  return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(va) & (PAGE_SIZE - 1));
}
inline PVOID PAGE_ALIGN(const void* va) {
  return reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(va) & ~static_cast<ULONG_PTR>(PAGE_SIZE - 1));
}
inline ULONG ADDRESS_AND_SIZE_TO_SPAN_PAGES(const void* va, SIZE_T size) {
  return static_cast<ULONG>((BYTE_OFFSET(va) + size + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
inline constexpr CSHORT MDL_MAPPED_TO_USER_VA = 0x0100;

enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

// The page frame array (one PFN_NUMBER per spanned page) follows the structure; Size counts both.
struct MDL {
  MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PEPROCESS Process;  // the process of the latest user mapping, null when none is left
  PVOID MappedSystemVa;
  PVOID StartVa;  // page-aligned
  ULONG ByteCount;
  ULONG ByteOffset;  // of the buffer within its first page
  // Simulation bookkeeping.
  MEMORY_CACHING_TYPE MappedCacheType;  // as the latest MmMapLockedPagesSpecifyCache asked for
};
using PMDL = MDL*;

struct IRP;  // platform/kernel/io.h
// The MDL comes from non-paged pool (tag "Mdl "). With an IRP it becomes the IRP's MdlAddress, or is
// chained behind it when `secondaryBuffer` is set. Null for a length of 0 or when the pool fails.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   IRP* irp);
// Only MDLs from IoAllocateMdl are freed here; freeing one that is still mapped into a process is a fault
// (the mappings are removed). The Mm calls below also take MDLs that other parts build themselves (a bus
// driver's DMA buffer).
void IoFreeMdl(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);
// Kernel mode gives the system address; user mode maps the pages into the current simulated process and
// returns that process's own address (null when mapping fails: the real call raises an exception instead).
// A 32-bit process gets an address below 2 GiB. `requestedAddress` must be null or free.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
// A user mapping can only be removed from its own process; anything else is a fault and leaves it.
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset; }

namespace sim {

// Host memory with pages that can be mapped a second time (a shared memory file lies behind it). Only
// blocks from here can be mapped into a process, so the non-paged pool must take its blocks from here for
// drivers to map them. `alignment` is a power of two (16 at least is used). Null when the reserve of 8 GiB
// is exhausted.
PVOID AllocateMappableMemory(SIZE_T bytes, SIZE_T alignment);
void FreeMappableMemory(PVOID block);
bool IsMappableMemory(const void* address, SIZE_T bytes);

// The pages of a mappable block that stand for a device's registers (register accesses go through the
// mapping table, never through these bytes): the block is never freed, and an unmapped user mapping of it
// may stay readable until it is reused, which spares the host protection calls.
void MarkDeviceWindowPages(const void* block);

// The process is gone: removes whatever drivers left mapped into it (platform/win32's EndUserProcess
// calls it after the handles are closed).
void MmCleanProcessAddressSpace(PEPROCESS process);

// User mappings that `process` holds now (null: every process).
size_t MmUserMappingCount(PEPROCESS process);

// The next `count` user mappings fail, as when the process's address space is full. 0 clears it.
void MmFailUserMappings(unsigned count);

// The kernel address behind [address, address + bytes) when it lies inside one user mapping of `process`;
// null otherwise.
PVOID MmSystemAddressOfUserMapping(PEPROCESS process, const void* address, SIZE_T bytes);

}  // namespace sim
