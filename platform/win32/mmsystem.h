// The multimedia timer API's clock.
#pragma once

#include "platform/base/types.h"

// Milliseconds since the machine booted, on the machine clock; wraps after 49.7 days.
DWORD timeGetTime();

// ---- waveOut devices: one per render endpoint, as platform/win32/audio_endpoints.h lists them ----

using MMRESULT = UINT;
struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MMSYSERR_MOREDATA = 21;

// Driver messages of waveOutMessage on a device id: the size in bytes of the device's interface path with
// its terminator (dw1: a ULONG*), and the path itself (dw1: the buffer, dw2: its size in bytes).
inline constexpr UINT DRV_QUERYDEVICEINTERFACE = 0x80C;
inline constexpr UINT DRV_QUERYDEVICEINTERFACESIZE = 0x80D;

UINT waveOutGetNumDevs();
// `device` is a device id cast to a handle; opened devices are not served. Without the card (or a device
// id past the last): MMSYSERR_BADDEVICEID.
MMRESULT waveOutMessage(HWAVEOUT device, UINT message, DWORD_PTR dw1, DWORD_PTR dw2);
