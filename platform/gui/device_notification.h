// Device-interface notifications for windows: WM_DEVICECHANGE when an interface of a registered class
// arrives (is enabled) or goes (is disabled, or its device is removed). The broadcast reaches the window
// when its thread next takes messages, never inside the thread that changed the device.
#pragma once

#include "platform/base/guid.h"
#include "platform/gui/user_types.h"

using HDEVNOTIFY = void*;

inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;
inline constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x00000001;
inline constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x00000004;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};

// The name runs past the declared array: dbcc_size covers it and its terminator.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
};
using PDEV_BROADCAST_DEVICEINTERFACE_W = DEV_BROADCAST_DEVICEINTERFACE_W*;

// `filter` is a DEV_BROADCAST_DEVICEINTERFACE_W of type DBT_DEVTYP_DEVICEINTERFACE whose class the
// window hears of (any class with DEVICE_NOTIFY_ALL_INTERFACE_CLASSES). Only window recipients are
// served: a service handle gives ERROR_NOT_SUPPORTED; no window ERROR_INVALID_WINDOW_HANDLE; no filter, a
// short one or another type ERROR_INVALID_PARAMETER, other flags ERROR_INVALID_FLAGS. The registration is
// the calling process's and goes with it.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not a registration of the calling process.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
