/*
 * Answers the wave output device count and two queries about a device's interface path from the
 * endpoint list, fetched anew on each call.
 */
#include <cstring>

#include "platform/win32/audio_endpoints.h"
#include "platform/win32/mmsystem.h"

UINT waveOutGetNumDevs() { return UINT(sim::ListAudioEndpoints(false).size()); }

MMRESULT waveOutMessage(HWAVEOUT device, UINT message, DWORD_PTR dw1, DWORD_PTR dw2) {
  const auto endpoints = sim::ListAudioEndpoints(false);
  const auto id = reinterpret_cast<UINT_PTR>(device);
  // The handle value serves as an index into the list, so valid ids end at the size minus one.
  if (id >= endpoints.size()) return MMSYSERR_BADDEVICEID;
  const std::u16string& path = endpoints[id].path;
  // Counts bytes with the terminator: a path of 10 units needs 22.
  const ULONG bytes = ULONG((path.size() + 1) * sizeof(WCHAR));
  switch (message) {
    case DRV_QUERYDEVICEINTERFACESIZE:
      if (!dw1) return MMSYSERR_INVALPARAM;
      std::memcpy(reinterpret_cast<void*>(dw1), &bytes, sizeof bytes);
      return MMSYSERR_NOERROR;
    case DRV_QUERYDEVICEINTERFACE:
      if (!dw1) return MMSYSERR_INVALPARAM;
      if (dw2 < bytes) return MMSYSERR_MOREDATA;
      std::memcpy(reinterpret_cast<void*>(dw1), path.c_str(), bytes);
      return MMSYSERR_NOERROR;
    default: return MMSYSERR_NOTSUPPORTED;
  }
}
