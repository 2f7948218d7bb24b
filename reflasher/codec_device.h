// The presence check of the card's codec: a device whose first hardware id names the codec's ids and whose
// first audio interface opens.
#pragma once

#include "platform/win32/setupapi.h"

struct CodecDeviceInfo {
  HDEVINFO deviceInfoSet = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA deviceInfoData{};
};

// 1 when the codec is present; the set stays open in `info` (the caller destroys it).
int FindCodecDevice(CodecDeviceInfo* info, ULONG codecVendorId, ULONG codecDeviceId);
// 1 when "%X" of both ids occurs in `hardwareId` and the device's first audio interface opens.
int MatchCodecHardwareId(HDEVINFO set, SP_DEVINFO_DATA* device, const WCHAR* hardwareId, ULONG codecVendorId,
                         ULONG codecDeviceId);
// 1 when the interface's path opens for reading; the handle is closed at once.
int OpenAudioInterface(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* audioInterface);

// 0 for Windows XP (5.1); 1, 2, 3 for major version 6 or higher with minor 0, 1, 2; 4 otherwise or when
// the version cannot be read.
int GetOsVersionClass(int* osClass);
