// The configuration DLL "Setwright.dll": the thirteen entry points the control panel binds by name, plus the
// test hooks a test (or tool) reaches with GetProcAddress. Every entry point runs in the caller's process and
// thread; the callback comes from the DLL's own thread.
//
// Volume scalars ("VolumeScalarControl", "AAVolumeScalarControl") are tapered linearly in decibels over the
// endpoint's range ("GetMinVol" to "GetMaxVol", or the analog mix's): scalar = (dB - min) / (max - min), so
// 0 is the minimum, 1 the maximum and 0.5 the middle of the range in dB. The decibel keys ("VolumeControl",
// "AAVolumeControl") read and write the level exactly.
#pragma once

#include <cstdint>

#include "platform/base/guid.h"
#include "platform/base/types.h"

// One audio endpoint as the panel names it: 16 bytes, passed by value.
struct SetwrightDeviceId {
  uint32_t DeviceNumber;
  uint32_t EndpointCode;
  uint32_t DataFlow;
  uint32_t State;
};
static_assert(sizeof(SetwrightDeviceId) == 16);

using SetwrightCallback = void (*)(uintptr_t unused1, uintptr_t unused2, int32_t event, uint32_t flags);

extern "C" {
int ConfLibInit(void);
int ConfLibUnInit(void);
int CreateDeviceList(void);
int GetDeviceCount(int32_t dataFlow, int32_t* count);
int GetDeviceById(int32_t dataFlow, int32_t index, void* record);
int PropertyControl(SetwrightDeviceId id, const WCHAR* name, void** value, void** args, uint8_t set);
int RegisterCallbackFunction(SetwrightCallback callback, int32_t zero);
int PlayTestSound(const WCHAR* wavePath, uint32_t channelMask, SetwrightDeviceId id);
int StopTestSound(void);
int CloseTestSound(void);
void ShowAsioPanel(GUID clsid);
int RunListen2Device(SetwrightDeviceId id);
int StopListen2Device(SetwrightDeviceId id);
}
