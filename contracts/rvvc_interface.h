// The I/O controls of the hardware-access driver and their records, as a program that uses the driver
// sees them. All are buffered; the records are little-endian.
#pragma once

#include <cstddef>

#include "platform/base/types.h"
#include "platform/kernel/io.h"

inline constexpr char16_t kRvvcServiceName[] = u"RV_VENDER_TOOL";
inline constexpr char16_t kRvvcDeviceName[] = u"\\Device\\RV_VENDER_TOOL";
inline constexpr char16_t kRvvcLinkName[] = u"\\DosDevices\\RV_VENDER_TOOL";

inline constexpr ULONG IOCTL_RVVC_MAP_PHYSICAL = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x83C, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_RVVC_UNMAP_PHYSICAL =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x83D, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_RVVC_ENABLE_DIRECT_IO =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x83E, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_RVVC_DISABLE_DIRECT_IO =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x83F, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_RVVC_READ_PORT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x840, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG IOCTL_RVVC_WRITE_PORT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x841, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_RVVC_MAP_PHYSICAL == 0x2220F0 && IOCTL_RVVC_UNMAP_PHYSICAL == 0x2220F4);
static_assert(IOCTL_RVVC_ENABLE_DIRECT_IO == 0x2220F8 && IOCTL_RVVC_DISABLE_DIRECT_IO == 0x2220FC);
static_assert(IOCTL_RVVC_READ_PORT == 0x222100 && IOCTL_RVVC_WRITE_PORT == 0x222104);

// Sent with length and physical address set and the rest zero; the driver fills the rest, and the record
// as it came back undoes the mapping.
struct RvvcPhysMapRecord {
  ULONGLONG length;
  ULONGLONG physicalAddress;
  ULONGLONG driverValue1;    // the driver's, passed back unchanged
  ULONGLONG mappedAddress;   // in the calling process
  ULONGLONG driverValue2;    // the driver's, passed back unchanged
};
static_assert(sizeof(RvvcPhysMapRecord) == 40 && offsetof(RvvcPhysMapRecord, mappedAddress) == 24);

#pragma pack(push, 1)
struct RvvcPortRecord {
  USHORT port;
  ULONG value;  // to write; 0 for a read
  UCHAR size;   // bytes of the access, 4
};
#pragma pack(pop)
static_assert(sizeof(RvvcPortRecord) == 7 && offsetof(RvvcPortRecord, size) == 6);
