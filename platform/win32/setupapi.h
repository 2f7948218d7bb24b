// Device enumeration (SetupDi): a snapshot of the interfaces the I/O manager knows, with the paths that
// CreateFileW opens (DIGCF_DEVICEINTERFACE), or of the devices plugged in with their hardware ids
// (DIGCF_ALLCLASSES, or the sound devices' setup class). The calls set the last error, ERROR_SUCCESS on
// success.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/win32/types.h"

using HDEVINFO = PVOID;

inline constexpr DWORD DIGCF_DEFAULT = 0x00000001;
inline constexpr DWORD DIGCF_PRESENT = 0x00000002;  // only enabled interfaces
inline constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
inline constexpr DWORD DIGCF_PROFILE = 0x00000008;
inline constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

// SP_DEVICE_INTERFACE_DATA.Flags.
inline constexpr DWORD SPINT_ACTIVE = 0x00000001;
inline constexpr DWORD SPINT_DEFAULT = 0x00000002;
inline constexpr DWORD SPINT_REMOVED = 0x00000004;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

// cbSize is sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W); the path runs on past the structure.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;

// `enumerator`, when given, keeps the interfaces of that device instance id. INVALID_HANDLE_VALUE on failure.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags);
// The memberIndex-th interface of the class in the list (optionally of one device); past the last:
// FALSE, ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA deviceInterfaceData);
// Without a detail buffer (size 0), or with one too small: FALSE, ERROR_INSUFFICIENT_BUFFER and the size
// needed in *requiredSize. A detail whose cbSize is wrong: ERROR_INVALID_USER_BUFFER.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO deviceInfoSet, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W deviceInterfaceDetailData,
                                      DWORD deviceInterfaceDetailDataSize, PDWORD requiredSize,
                                      PSP_DEVINFO_DATA deviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet);

// SetupDiGetDeviceRegistryPropertyW.
inline constexpr DWORD SPDRP_HARDWAREID = 0x00000001;

// The memberIndex-th device of the list; past the last: FALSE, ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex, PSP_DEVINFO_DATA deviceInfoData);
// SPDRP_HARDWAREID: the hardware ids as REG_MULTI_SZ. A buffer too small (or none): FALSE,
// ERROR_INSUFFICIENT_BUFFER with the bytes needed in *requiredSize; a device without hardware ids or
// another property: ERROR_INVALID_DATA.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, DWORD property,
                                       PDWORD propertyRegDataType, PBYTE propertyBuffer, DWORD propertyBufferSize,
                                       PDWORD requiredSize);
// The instance id; a buffer too small: FALSE, ERROR_INSUFFICIENT_BUFFER with the WCHARs needed (the NUL
// included) in *requiredSize.
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, PWSTR deviceInstanceId,
                                 DWORD deviceInstanceIdSize, PDWORD requiredSize);
