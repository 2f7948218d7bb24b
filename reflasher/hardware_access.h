// The firmware program's access to the sound card's controller: the hardware-access driver, installed as
// a temporary kernel service while the program runs, PCI configuration space through the configuration
// ports (the driver's port requests on 64-bit Windows, the processor's port instructions after the driver
// grants them on 32-bit Windows), and byte-wise transfers through a mapping of the controller's registers.
//
// Program-wide state, used from the dialog's thread only.
#pragma once

#include <string>

#include "platform/base/types.h"

// 1 when the program runs on 64-bit Windows.
BOOL Is64BitWindows();
// The driver's file beside the program ("RVVC64.sys" on 64-bit Windows, else "RVVC.sys"); 0 when the
// program's path cannot be obtained, has no backslash or leaves no room for the name.
BOOL BuildHelperDriverPath();
// The system call's result (nonzero on success).
BOOL StopHelperService();
// Stops the service and deletes it when it is a demand-start one; one with another start type stays.
BOOL DeleteHelperService();
// Makes the driver ready (installing and starting the service when its device does not open); the ready
// flag.
BOOL OpenHelperDriver();
// Ends the driver's use; the service is stopped and deleted.
void CloseHelperDriver();

// Program-wide state, for the program's dialog and for tests.
BOOL HelperDriverReady();
HANDLE HelperDriverHandle();
const std::u16string& HelperDriverPath();

// The PCI function of the card's controller and its first base address.
class PciDevice {
 public:
  virtual ~PciDevice() = default;

  // The configuration dword of the register (its low 2 bits cleared); 0 when a port request fails.
  ULONG ReadConfigDword(UCHAR bus, UCHAR device, UCHAR function, UCHAR reg);
  // Scans buses 0-5 for the first HD Audio function with these ids; 1 when found, with its location and
  // BAR0 filled. A function whose BAR0 is no 32-bit memory address does not count.
  BOOL FindController(USHORT vendorId, USHORT deviceId);
  // Reads BAR0 of the function found: 0 (and BAR0 0) for an I/O BAR, a BAR of 0 or a 64-bit BAR
  // above 4 GiB, which a 32-bit physical address cannot reach.
  BOOL ReadConfigHeader();

  UCHAR busNumber = 0;
  UCHAR deviceNumber = 0;
  UCHAR functionNumber = 0;
  ULONG bar0 = 0;
};

// The program-wide object.
PciDevice& ThePciDevice();

// Copies `length` bytes between `buffer` and physical address base + offset, one byte at a time in rising
// order; 1 on success, 0 when the range cannot be mapped.
BOOL MmioTransfer(ULONG offset, BYTE* buffer, ULONG base, USHORT length, BOOL toDevice);
