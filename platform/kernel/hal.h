// Hardware access: the PC's I/O ports, device registers mapped from physical addresses, and the I/O
// permission map that lets a process use the port instructions itself.
//
// The hardware behind them is whatever bus is installed (platform/hw's machine); without one every port
// reads all ones and no physical range maps. Nothing here reaches a real port or physical memory.
//
// A mapped register range is host memory that stands for the device: only READ_REGISTER_* and
// WRITE_REGISTER_* reach the device (in order, one bus transaction each, 1 us of machine time below
// DISPATCH_LEVEL); a plain load or store of the mapping is not seen by it. The accessors work on the kernel
// address from MmMapIoSpace and on a user mapping of an MDL over it, in kernel and in user mode.
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/object.h"

using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;

namespace sim {

// What the simulated PC's hardware answers. Calls come in the order the accesses are made.
class HardwareBus {
 public:
  virtual ~HardwareBus() = default;
  virtual ULONG ReadPort32(USHORT port) = 0;
  virtual void WritePort32(USHORT port, ULONG value) = 0;
  // True when [physical, physical + length) lies inside one device's register window.
  virtual bool IsRegisterRange(ULONGLONG physical, ULONGLONG length) = 0;
  virtual UCHAR ReadRegister8(ULONGLONG physical) = 0;
  virtual void WriteRegister8(ULONGLONG physical, UCHAR value) = 0;
  // What the system's audio stack learns from the card's jack detection: whether any jack whose default
  // device gives the endpoint kind (a driver endpoint code) of the flow is plugged. False when the
  // hardware has no pin of that kind.
  virtual bool EndpointJackSense(ULONG kind, bool capture, bool* plugged) { return false; }
};

// The caller keeps ownership; null takes the hardware out (before destroying it).
void SetHardwareBus(HardwareBus* bus);
HardwareBus* CurrentHardwareBus();
// The hardware whose jacks the system's audio stack watches; null (the start) when none is watched, and
// every present endpoint counts as plugged. A machine that goes takes itself out.
void SetJackSenseSource(HardwareBus* bus);
HardwareBus* JackSenseSource();

// Register ranges mapped by MmMapIoSpace and not yet unmapped (for leak checks).
size_t MappedIoSpaceCount();

}  // namespace sim

// ---- ports (kernel mode) ----

// `port` is the port number, as the HAL takes it.
ULONG READ_PORT_ULONG(PULONG port);
void WRITE_PORT_ULONG(PULONG port, ULONG value);

// ---- device registers ----

// Maps a range that lies inside one device's register window; null for any other range (or no hardware).
// The address is non-paged, and an MDL built over it (MmBuildMdlForNonPagedPool) can be mapped into a
// process. Passive level only.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType);
// Unmapping what MmMapIoSpace did not give, or with another length, is a fault.
void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes);

// On a mapped register address of the caller (kernel or current process); any other address is an
// "io-space" fault (reads give all ones).
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* registerAddress);
void WRITE_REGISTER_UCHAR(volatile UCHAR* registerAddress, UCHAR value);

// ---- direct port access for a process (32-bit Windows) ----

// An I/O permission map: one bit per port, a clear bit allows the port.
inline constexpr SIZE_T IOPM_SIZE = 0x2000;
using KIO_ACCESS_MAP = UCHAR[IOPM_SIZE];
using PKIO_ACCESS_MAP = UCHAR*;

// Map 0 always denies everything; 1 is the one that can be set. FALSE for any other number.
BOOLEAN Ke386SetIoAccessMap(ULONG mapNumber, PKIO_ACCESS_MAP ioAccessMap);
// enable 1: the process's port instructions are checked against map 1; 0: denied again.
BOOLEAN Ke386IoSetAccessProcess(PEPROCESS process, ULONG enable);

// The processor's port instructions. Kernel code (the system process) may always use them; in a user
// process only a port that the process's permission map allows, otherwise it is a
// "privileged-instruction" fault (reads give all ones). Drivers use READ_PORT_* instead.
void __outdword(USHORT port, ULONG value);
ULONG __indword(USHORT port);

namespace sim {

// Whether the process's port instructions may reach `port` (4 bytes) now.
bool ProcessHasPortAccess(PEPROCESS process, USHORT port);
// At a process's end: forgets its port access.
void ForgetProcessPortAccess(PEPROCESS process);

}  // namespace sim
