/*
 * Routes port and register accesses of simulated drivers and processes to the installed hardware
 * bus. Mapping a register range hands out host pages and records which physical address they stand
 * for; the register accessors turn an address back into that physical address and pass it to the
 * bus. Port instructions first go through a check of the calling process against one shared
 * permission map. All this state sits in a single object behind one mutex, which is released
 * before the bus is called, so a bus method may itself use these functions.
 */
#include "platform/kernel/hal.h"

#include <atomic>

#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/fault.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/node_spares.h"
#include "platform/kernel/scheduler.h"

namespace {

struct IoMapping {
  ULONGLONG physical;  // of the first byte of the range asked for
  SIZE_T length;       // as asked for
  void* block;         // the mappable pages behind it
};

struct PortAccess {
  // Compared with the process's current id on lookup, so an entry left under a reused process
  // address grants nothing.
  ULONG processId;
  bool enabled;
};

struct Hal {
  std::mutex lock;
  sim::HardwareBus* bus = nullptr;
  // The key includes the offset into the page, so it can lie past the start of `block`.
  std::map<const char*, IoMapping> mappings;  // by the address handed out
  sim::NodeSpares<std::map<const char*, IoMapping>> mappingNodes;
  // A set bit denies, so all ports are denied until a map is set.
  std::vector<UCHAR> accessMap = std::vector<UCHAR>(IOPM_SIZE, 0xFF);
  std::map<PEPROCESS, PortAccess> portAccess;
  // Pages of windows no longer mapped, by (first physical page, span): kept for the same window again.
  std::multimap<std::pair<ULONGLONG, SIZE_T>, void*> spareBlocks;
  sim::NodeSpares<std::multimap<std::pair<ULONGLONG, SIZE_T>, void*>> spareBlockNodes;
};

Hal& TheHal() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static Hal* hal = new Hal();
  return *hal;
}

// The physical address of a mapped register byte, looked up under the lock.
bool PhysicalOfLocked(Hal& hal, const volatile UCHAR* address, ULONGLONG* physical) {
  const char* p = const_cast<const char*>(reinterpret_cast<const volatile char*>(address));
  auto find = [&](const char* at) {
    // The entry before the first one starting above `at` is the only candidate. With 0x20 bytes
    // mapped at 0x1000, 0x101F gives offset 0x1F and matches, while 0x1020 gives 0x20 and does
    // not.
    auto it = hal.mappings.upper_bound(at);
    if (it == hal.mappings.begin()) return false;
    --it;
    if (static_cast<size_t>(at - it->first) >= it->second.length) return false;
    *physical = it->second.physical + static_cast<ULONGLONG>(at - it->first);
    return true;
  };
  if (find(p)) return true;
  // Not a kernel address handed out by MmMapIoSpace, so it may be a process's own view of one:
  // translate it to the system address and search again. The system process has no such view to
  // try.
  PEPROCESS process = PsGetCurrentProcess();
  if (process == PsInitialSystemProcess) return false;
  const void* system = sim::MmSystemAddressOfUserMapping(process, p, 1);
  return system && find(static_cast<const char*>(system));
}

// One bus transaction: time moves by a microsecond where the caller may wait.
void BusTransaction() {
  // Waiting is not allowed at DISPATCH_LEVEL or above, so such accesses take no machine time.
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) return;
  LARGE_INTEGER interval;
  // Negative means relative to now.
  interval.QuadPart = -sim::Us(1);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

bool AllowedByMapLocked(const Hal& hal, USHORT port) {
  // A 32-bit access touches four ports and needs all four bits clear: port 0xCF8 tests bits 0 to 3
  // of byte 0x19F. The ULONG counter keeps port 0xFFFD from wrapping to 0; it reaches 0x10000 and
  // is denied.
  for (ULONG p = port; p < static_cast<ULONG>(port) + 4; ++p) {
    if (p >= IOPM_SIZE * 8) return false;
    if (hal.accessMap[p / 8] & (1u << (p % 8))) return false;
  }
  return true;
}

}  // namespace

namespace sim {

namespace {
std::atomic<HardwareBus*> g_jackSenseSource{nullptr};
}  // namespace

void SetJackSenseSource(HardwareBus* bus) { g_jackSenseSource.store(bus); }
HardwareBus* JackSenseSource() { return g_jackSenseSource.load(); }

void SetHardwareBus(HardwareBus* bus) {
  Hal& hal = TheHal();
  std::lock_guard<std::mutex> guard(hal.lock);
  hal.bus = bus;
}

HardwareBus* CurrentHardwareBus() {
  Hal& hal = TheHal();
  std::lock_guard<std::mutex> guard(hal.lock);
  return hal.bus;
}

// Blocks kept as spares are not counted.
size_t MappedIoSpaceCount() {
  Hal& hal = TheHal();
  std::lock_guard<std::mutex> guard(hal.lock);
  return hal.mappings.size();
}

// Takes the lock itself, so it must not be called with the lock held.
bool ProcessHasPortAccess(PEPROCESS process, USHORT port) {
  Hal& hal = TheHal();
  std::lock_guard<std::mutex> guard(hal.lock);
  auto it = hal.portAccess.find(process);
  if (it == hal.portAccess.end() || !it->second.enabled || it->second.processId != ProcessId(process))
    return false;
  return AllowedByMapLocked(hal, port);
}

void ForgetProcessPortAccess(PEPROCESS process) {
  Hal& hal = TheHal();
  std::lock_guard<std::mutex> guard(hal.lock);
  hal.portAccess.erase(process);
}

}  // namespace sim

ULONG READ_PORT_ULONG(PULONG port) {
  sim::HardwareBus* bus = sim::CurrentHardwareBus();
  // The pointer's value is the port number, not an address to read; only its low 16 bits count.
  const auto number = static_cast<USHORT>(reinterpret_cast<ULONG_PTR>(port));
  return bus ? bus->ReadPort32(number) : 0xFFFFFFFF;
}

void WRITE_PORT_ULONG(PULONG port, ULONG value) {
  sim::HardwareBus* bus = sim::CurrentHardwareBus();
  if (bus) bus->WritePort32(static_cast<USHORT>(reinterpret_cast<ULONG_PTR>(port)), value);
}

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return nullptr;
  const auto physical = static_cast<ULONGLONG>(physicalAddress.QuadPart);
  sim::HardwareBus* bus = sim::CurrentHardwareBus();
  if (!bus || numberOfBytes == 0 || !bus->IsRegisterRange(physical, numberOfBytes)) return nullptr;
  // Pages are mapped whole, so the range is widened to page bounds. With 4 KB pages, 0x20 bytes at
  // physical 0xFEB00FF0 give skew 0xFF0 and span 0x2000, because the range crosses into a second
  // page.
  const SIZE_T skew = static_cast<SIZE_T>(physical & (PAGE_SIZE - 1));
  const SIZE_T span = (skew + numberOfBytes + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
  const std::pair<ULONGLONG, SIZE_T> window{physical - skew, span};
  Hal& hal = TheHal();
  void* block = nullptr;
  {
    // The lock is dropped before allocating; taking the spare out of the map here keeps a
    // concurrent call from getting the same block.
    std::lock_guard<std::mutex> guard(hal.lock);
    auto spare = hal.spareBlocks.find(window);
    if (spare != hal.spareBlocks.end()) {
      block = spare->second;
      hal.spareBlockNodes.Erase(hal.spareBlocks, spare);
    }
  }
  if (!block) {
    block = sim::AllocateMappableMemory(span, PAGE_SIZE);
    if (!block) return nullptr;
    sim::MarkDeviceWindowPages(block);
  }
  // A reused block may still hold what was stored through its earlier mapping.
  std::memset(block, 0, span);
  char* address = static_cast<char*>(block) + skew;
  std::lock_guard<std::mutex> guard(hal.lock);
  hal.mappingNodes.Put(hal.mappings, address, IoMapping{physical, numberOfBytes, block});
  return address;
}

void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes) {
  if (!sim::CheckIrql(DISPATCH_LEVEL, __func__)) return;
  Hal& hal = TheHal();
  std::lock_guard<std::mutex> guard(hal.lock);
  auto it = hal.mappings.find(static_cast<const char*>(baseAddress));
  // Only the exact address handed out matches, not one inside the range.
  if (it == hal.mappings.end() || it->second.length != numberOfBytes) {
    sim::ReportFaultF("io-space", "MmUnmapIoSpace of %p (%zu bytes), which MmMapIoSpace did not map", baseAddress,
                      static_cast<size_t>(numberOfBytes));
    return;
  }
  // Copied because erasing the entry invalidates `it`.
  const IoMapping mapping = it->second;
  hal.mappingNodes.Erase(hal.mappings, it);
  // Must compute the same window as MmMapIoSpace, or the spare block would not be found again.
  const SIZE_T skew = static_cast<SIZE_T>(mapping.physical & (PAGE_SIZE - 1));
  const SIZE_T span = (skew + mapping.length + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
  hal.spareBlockNodes.Put(hal.spareBlocks, std::make_pair(mapping.physical - skew, span), mapping.block);
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* registerAddress) {
  Hal& hal = TheHal();
  ULONGLONG physical = 0;
  sim::HardwareBus* bus = nullptr;
  {
    std::lock_guard<std::mutex> guard(hal.lock);
    if (PhysicalOfLocked(hal, registerAddress, &physical)) bus = hal.bus;
  }
  // Null for an unmapped address and also for a mapped one while no hardware is installed; both
  // are reported.
  if (!bus) {
    sim::ReportFaultF("io-space", "READ_REGISTER_UCHAR at %p, which maps no device register",
                      const_cast<UCHAR*>(registerAddress));
    return 0xFF;
  }
  // Done after the lock is released, since it may block the thread.
  BusTransaction();
  return bus->ReadRegister8(physical);
}

void WRITE_REGISTER_UCHAR(volatile UCHAR* registerAddress, UCHAR value) {
  Hal& hal = TheHal();
  ULONGLONG physical = 0;
  sim::HardwareBus* bus = nullptr;
  {
    std::lock_guard<std::mutex> guard(hal.lock);
    if (PhysicalOfLocked(hal, registerAddress, &physical)) bus = hal.bus;
  }
  if (!bus) {
    sim::ReportFaultF("io-space", "WRITE_REGISTER_UCHAR at %p, which maps no device register",
                      const_cast<UCHAR*>(registerAddress));
    return;
  }
  BusTransaction();
  bus->WriteRegister8(physical, value);
}

BOOLEAN Ke386SetIoAccessMap(ULONG mapNumber, PKIO_ACCESS_MAP ioAccessMap) {
  if (mapNumber != 1 || !ioAccessMap) return FALSE;
  Hal& hal = TheHal();
  std::lock_guard<std::mutex> guard(hal.lock);
  // Copied, so later changes to the caller's buffer have no effect; the buffer must hold IOPM_SIZE
  // bytes. The map applies to all processes with access enabled.
  std::memcpy(hal.accessMap.data(), ioAccessMap, IOPM_SIZE);
  return TRUE;
}

BOOLEAN Ke386IoSetAccessProcess(PEPROCESS process, ULONG enable) {
  if (!process || enable > 1) return FALSE;
  Hal& hal = TheHal();
  std::lock_guard<std::mutex> guard(hal.lock);
  // Replaces an earlier entry, so disabling keeps the entry but makes the check fail.
  hal.portAccess[process] = {sim::ProcessId(process), enable == 1};
  return TRUE;
}

namespace {

bool MayUsePort(USHORT port, const char* instruction) {
  PEPROCESS process = PsGetCurrentProcess();
  if (process == PsInitialSystemProcess || sim::ProcessHasPortAccess(process, port)) return true;
  sim::ReportFaultF("privileged-instruction", "%s to port 0x%X in process %s without port access", instruction,
                    port, sim::ProcessName(process));
  return false;
}

}  // namespace

void __outdword(USHORT port, ULONG value) {
  if (!MayUsePort(port, "out")) return;
  sim::HardwareBus* bus = sim::CurrentHardwareBus();
  if (bus) bus->WritePort32(port, value);
}

ULONG __indword(USHORT port) {
  if (!MayUsePort(port, "in")) return 0xFFFFFFFF;
  sim::HardwareBus* bus = sim::CurrentHardwareBus();
  return bus ? bus->ReadPort32(port) : 0xFFFFFFFF;
}
