// Registrations for device-interface broadcasts, fed by the I/O manager's change listener.
#include "platform/gui/device_notification.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/gui/messages.h"
#include "platform/gui/process_handle_table.h"
#include "platform/gui/user.h"
#include "platform/gui/window_manager.h"
#include "platform/kernel/device_changes.h"
#include "platform/win32/error.h"
#include "platform/win32/user_lifetime.h"

namespace {

// Keeps track of which windows want device-interface broadcasts and passes the changes on.
// RegisterDeviceNotificationW checks its arguments and adds a Registration to one table that
// serves all processes; OnDeviceChange picks the matching windows, builds a single broadcast and
// queues it for each. ListenOnce hooks up the device and process-end listeners at the first
// registration that passes the checks, and the end of a process drops its entries.
struct Registration {
  PEPROCESS process;
  HWND window;
  bool allClasses;
  GUID classGuid;
};

sim::ProcessHandleTable<Registration>& Table() {
  // Allocated once and not deleted, so the listeners can still reach it while static objects are
  // being destroyed.
  static auto* table = new sim::ProcessHandleTable<Registration>(0x00D10010);
  return *table;
}

// The broadcast as the window gets it: the record with the device path and its terminator.
std::vector<BYTE> Broadcast(const sim::DeviceChange& change) {
  const size_t nameBytes = (change.devicePath.size() + 1) * sizeof(WCHAR);
  const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + nameBytes;
  // A path of 10 characters gives 28 + 22 = 50 bytes. An empty path gives 30, less than the padded
  // struct's 32, so the buffer is raised to 32 while dbcc_size stays 30.
  std::vector<BYTE> bytes(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), 0);
  DEV_BROADCAST_DEVICEINTERFACE_W header{};
  header.dbcc_size = static_cast<DWORD>(size);
  header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  header.dbcc_classguid = change.classGuid;
  std::memcpy(bytes.data(), &header, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
  std::memcpy(bytes.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), change.devicePath.c_str(), nameBytes);
  return bytes;
}

void OnDeviceChange(const sim::DeviceChange& change) {
  if (change.kind == sim::DeviceChange::Kind::ControlChange) return;
  // Gathered first, so that nothing is queued while the table is being walked; a window with two
  // matching registrations is listed twice.
  std::vector<HWND> windows;
  Table().VisitAll([&](ULONG_PTR, const Registration& r) {
    if (r.allClasses || r.classGuid == change.classGuid) windows.push_back(r.window);
  });
  if (windows.empty()) return;
  const std::vector<BYTE> broadcast = Broadcast(change);
  const WPARAM event =
      change.kind == sim::DeviceChange::Kind::InterfaceArrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
  for (HWND window : windows)
    sim::gui::detail::QueueSystemNotification(window, WM_DEVICECHANGE, event, 0, broadcast.data(), broadcast.size());
}

void OnProcessEnd(PEPROCESS process) { Table().EraseProcess(process); }

void ListenOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    sim::IoAddDeviceChangeListener(OnDeviceChange);
    sim::AddProcessEndListener(OnProcessEnd);
  });
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  // Tested before the unknown flags, so this bit gives ERROR_NOT_SUPPORTED whatever else is set.
  if (flags & DEVICE_NOTIFY_SERVICE_HANDLE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (flags & ~(DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return nullptr;
  }
  HWND window = static_cast<HWND>(recipient);
  if (!window || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  DEV_BROADCAST_DEVICEINTERFACE_W record{};
  // Only the common header is read until its size shows that the class GUID is there as well.
  if (filter) std::memcpy(&record, filter, sizeof(DEV_BROADCAST_HDR));
  if (!filter || record.dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) ||
      record.dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::memcpy(&record, filter, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
  ListenOnce();
  const ULONG_PTR handle = Table().Add(Registration{
      PsGetCurrentProcess(), window, (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0, record.dbcc_classguid});
  return reinterpret_cast<HDEVNOTIFY>(handle);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  if (!Table().RemoveOwn(reinterpret_cast<ULONG_PTR>(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
