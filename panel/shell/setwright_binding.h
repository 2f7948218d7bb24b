// The configuration DLL as the panel calls it: the forms of its thirteen exports and the names they are
// bound by, in binding order.
#pragma once

#include <cstdint>

#include "platform/base/guid.h"
#include "platform/base/types.h"

// 16 bytes, passed by value; the DLL's own device number comes back to it unchanged.
struct DeviceId {
  uint32_t DeviceNumber;
  uint32_t EndpointCode;
  uint32_t DataFlow;  // 0 render, 1 capture
  uint32_t State;     // 1 active
};
static_assert(sizeof(DeviceId) == 16);

// The notification callback: the third argument is the event code, the fourth a flag word.
using ConfLibCallback = void (*)(uintptr_t unused1, uintptr_t unused2, int32_t event, uint32_t flags);

using ConfLibInitFn = int (*)();
using ConfLibUnInitFn = int (*)();
using CreateDeviceListFn = int (*)();
using GetDeviceCountFn = int (*)(int32_t dataFlow, int32_t* count);
using GetDeviceByIdFn = int (*)(int32_t dataFlow, int32_t index, void* record);
using PropertyControlFn = int (*)(DeviceId id, const WCHAR* name, void** value, void** args, uint8_t set);
using RegisterCallbackFunctionFn = int (*)(ConfLibCallback callback, int32_t zero);
using PlayTestSoundFn = int (*)(const WCHAR* wavePath, uint32_t channelMask, DeviceId id);
using StopTestSoundFn = int (*)();
using CloseTestSoundFn = int (*)();
using ShowAsioPanelFn = void (*)(GUID clsid);
using StopListen2DeviceFn = int (*)(DeviceId id);
using RunListen2DeviceFn = int (*)(DeviceId id);

inline constexpr int kSetwrightExportCount = 13;
inline constexpr const char* SetwrightExportNames[kSetwrightExportCount] = {
    "ConfLibInit",   "GetDeviceById",     "PropertyControl", "RegisterCallbackFunction", "GetDeviceCount",
    "CreateDeviceList", "PlayTestSound",  "StopTestSound",   "CloseTestSound",           "ShowAsioPanel",
    "StopListen2Device", "RunListen2Device", "ConfLibUnInit",
};
