/*
 * Runs the modal settings dialog and carries the user's choices to the driver. CreateCtrlPanelDlg
 * creates three events and a notification thread, then runs the dialog, whose procedure fills both
 * lists from the device and hands the driver the notify event. When that event is signalled, the
 * thread sends the window a message, so the device is asked again on the dialog's own thread. OK
 * only stores the chosen indices; they are sent after the dialog has closed. All parties share
 * g_panel, so the thread and the events must be gone before the open flag is cleared.
 */
#include "asio/ctrl_panel_dlg.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "asio/ctrl_panel_entries.h"
#include "contracts/asio_ioctl.h"
#include "platform/gui/controls.h"
#include "platform/gui/device_notification.h"
#include "platform/gui/dialog.h"
#include "platform/gui/input.h"
#include "platform/gui/messages.h"
#include "platform/gui/window.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

constexpr UINT kReadInUse = WM_USER + 1;
constexpr UINT kEnableLists = WM_USER + 2;

struct SampleTypeList {
  uint32_t current = 0;
  std::vector<uint32_t> types;
};

// One dialog per process: what the dialog procedure, the notification thread and the runner share.
struct CtrlPanelState {
  // Null until the lists are filled and again once the dialog ends; the notification thread sends
  // nothing while it is null.
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> open{false};
  CAsioDevice* device = nullptr;
  int32_t bitDepthIndex = 0;
  int32_t latencyIndex = 0;
  uint32_t inUse = 0;
  std::vector<AsioBitDepthEntry> entries;  // what the bit-depth list shows, each with its type
  HANDLE notifyEvent = nullptr;
  HANDLE stopEvent = nullptr;
  HANDLE threadExitEvent = nullptr;
  HANDLE thread = nullptr;
  HDEVNOTIFY removal = nullptr;
};
CtrlPanelState g_panel;

// Asks for the size first, then for the data, and cuts the count to what arrived: a header
// claiming 10 types with 12 bytes behind it gives 12 / 4 = 3. False when either answer is shorter
// than the header.
bool ReadSampleTypes(CAsioDevice* device, SampleTypeList* list) {
  const uint32_t size = device->GetSampleTypes(nullptr, 0);
  if (size < sizeof(AsioSampleTypeListHeader)) return false;
  std::vector<uint8_t> buffer(size);
  const uint32_t got = device->GetSampleTypes(buffer.data(), size);
  if (got < sizeof(AsioSampleTypeListHeader)) return false;
  AsioSampleTypeListHeader header;
  std::memcpy(&header, buffer.data(), sizeof header);
  const uint32_t count = std::min<uint32_t>(header.count, (got - sizeof header) / sizeof(uint32_t));
  list->current = header.current;
  list->types.resize(count);
  if (count) std::memcpy(list->types.data(), buffer.data() + sizeof header, count * sizeof(uint32_t));
  return true;
}

bool ReadLatencies(CAsioDevice* device, AsioLatencyList* list) {
  const uint32_t size = device->GetLatencyList(nullptr, 0);
  if (size < sizeof(AsioLatencyList)) return false;
  std::vector<uint8_t> buffer(size);
  if (device->GetLatencyList(buffer.data(), size) < sizeof(AsioLatencyList)) return false;
  std::memcpy(list, buffer.data(), sizeof *list);
  list->count = std::min(list->count, kAsioLatencyCount);
  return true;
}

void EnableLists(HWND window, bool enable) {
  EnableWindow(GetDlgItem(window, IDC_ASIO_BIT_DEPTH), enable);
  EnableWindow(GetDlgItem(window, IDC_ASIO_LATENCY), enable);
}

void WatchRemoval(HWND window) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_ASIO_PRIVATE;
  g_panel.removal = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// Ignores case for A to Z only. The loop stops at the end of the shorter path, so the last line
// must see both ended: "ab" against "abc" stops at i = 2 and is no match.
bool SamePath(const char16_t* a, const std::u16string& b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return !a[i] && i == b.size();
}

// The interface of the dialog's device went away: its handle is dead and nothing can be set.
bool IsOwnDeviceRemoval(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEREMOVECOMPLETE || !data || !g_panel.device) return false;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return false;
  const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
  return SamePath(broadcast->dbcc_name, g_panel.device->Path());
}

void InitDialog(HWND window) {
  OutputDebugStringA("Entry WM_INITDIALOG\n");
  CAsioDevice* device = g_panel.device;
  SampleTypeList types;
  AsioLatencyList latencies{};
  uint32_t inUse = 0;
  // All three reads must succeed before anything is filled; otherwise the lists stay empty, the
  // shared window stays null and the driver gets no event.
  if (device && ReadSampleTypes(device, &types) && ReadLatencies(device, &latencies) && device->GetInUse(&inUse)) {
    g_panel.inUse = inUse;
    g_panel.entries = AsioBitDepthEntries(types.types);
    for (const AsioBitDepthEntry& entry : g_panel.entries)
      SendDlgItemMessageW(window, IDC_ASIO_BIT_DEPTH, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.text.c_str()));
    // A position in `entries` is also the position in the list, as the strings go in by the same
    // order and the list has no sort style. A current type without a text gives -1, which clears
    // the selection.
    g_panel.bitDepthIndex = AsioEntryOf(g_panel.entries, types.current);
    SendDlgItemMessageW(window, IDC_ASIO_BIT_DEPTH, CB_SETCURSEL, WPARAM(g_panel.bitDepthIndex), 0);
    for (uint32_t i = 0; i < latencies.count; ++i) {
      const std::u16string text = AsioLatencyText(latencies.milliseconds[i]);
      SendDlgItemMessageW(window, IDC_ASIO_LATENCY, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    g_panel.latencyIndex = int32_t(latencies.current);
    SendDlgItemMessageW(window, IDC_ASIO_LATENCY, CB_SETCURSEL, WPARAM(g_panel.latencyIndex), 0);
    // Published before the driver gets the event, so that the first notification already finds a
    // window to send to.
    g_panel.window = window;
    EnableLists(window, inUse != 1);
    HANDLE event = g_panel.notifyEvent;
    device->Control(IOCTL_ASIO_SET_NOTIFY_EVENT, &event, sizeof event, nullptr, 0);
  }
  if (device) WatchRemoval(window);
  OutputDebugStringA("Leave WM_INITDIALOG\n");
}

// Reads the selections before EndDialog, while the controls still exist. CB_ERR, for a list
// without a selection, leaves the stored index as it was, and Cancel stores nothing.
void EndPanel(HWND window, INT_PTR result) {
  if (g_panel.device) g_panel.device->ClearNotifyEvent();
  if (result == IDOK) {
    const LRESULT bitDepth = SendDlgItemMessageW(window, IDC_ASIO_BIT_DEPTH, CB_GETCURSEL, 0, 0);
    const LRESULT latency = SendDlgItemMessageW(window, IDC_ASIO_LATENCY, CB_GETCURSEL, 0, 0);
    if (bitDepth != CB_ERR) g_panel.bitDepthIndex = int32_t(bitDepth);
    if (latency != CB_ERR) g_panel.latencyIndex = int32_t(latency);
  }
  g_panel.window = nullptr;
  EndDialog(window, result);
}

// After OK with the device free: the changed choices, checked against the driver's lists read again.
void SendChoices(CAsioDevice* device) {
  SampleTypeList types;
  AsioLatencyList latencies{};
  if (!ReadSampleTypes(device, &types) || !ReadLatencies(device, &latencies)) return;
  if (const uint32_t type = AsioSampleTypeToSend(g_panel.entries, g_panel.bitDepthIndex, types.types, types.current))
    device->Control(IOCTL_ASIO_SET_SAMPLE_TYPE, &type, sizeof type, nullptr, 0);
  const int32_t index = g_panel.latencyIndex;
  // A latency goes out as its list index, not as milliseconds: with 2, 5 and 10 ms listed and
  // index 0 current, choosing 10 ms sends 2.
  if (index >= 0 && uint32_t(index) < latencies.count && uint32_t(index) != latencies.current) {
    const uint32_t value = uint32_t(index);
    device->Control(IOCTL_ASIO_SET_LATENCY, &value, sizeof value, nullptr, 0);
  }
}

void CloseEvents() {
  for (HANDLE* event : {&g_panel.threadExitEvent, &g_panel.stopEvent, &g_panel.notifyEvent}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

}  // namespace

DWORD CtrlPanelNotifyThread(LPVOID) {
  const HANDLE events[] = {g_panel.notifyEvent, g_panel.stopEvent};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) {
      // Blocks until the dialog procedure has answered. The window is read once into a local
      // because EndPanel may null the field between the test and the call.
      if (HWND window = g_panel.window) SendMessageW(window, kReadInUse, 0, 0);
      continue;
    }
    // The stop event, or a wait that cannot go on.
    SetEvent(g_panel.threadExitEvent);
    return 0;
  }
}

INT_PTR CtrlPanelDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: InitDialog(window); return TRUE;
    case WM_SHOWWINDOW: OutputDebugStringA("Leave WM_SHOWWINDOW\n"); return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return FALSE;
      EndPanel(window, LOWORD(wParam));
      return TRUE;
    case kReadInUse: {
      uint32_t inUse = g_panel.inUse;
      if (g_panel.device && g_panel.device->GetInUse(&inUse)) g_panel.inUse = inUse;
      EnableLists(window, g_panel.inUse == 0);
      return TRUE;
    }
    case kEnableLists: EnableLists(window, true); return TRUE;
    case WM_DEVICECHANGE:
      if (!IsOwnDeviceRemoval(wParam, lParam)) return FALSE;
      // Through the dialog's loop as a Cancel: the broadcast arrives inside the loop's wait for messages.
      PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
      return TRUE;
    default: return FALSE;
  }
}

int CreateCtrlPanelDlg(HINSTANCE instance, CAsioDevice* device) {
  OutputDebugStringA("Enter CreateCtrlPanelDlg\n");
  // The device test comes first, so a null device leaves the open flag alone; exchange then lets
  // just one caller see false and go on.
  if (!device || g_panel.open.exchange(true)) return 1;
  // This event and the stop event are manual-reset: once set they stay set, whether or not the
  // other side is waiting yet. The notify event is auto-reset, so a signal is used up by the
  // wake-up it causes.
  g_panel.threadExitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_panel.stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_panel.notifyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (g_panel.threadExitEvent && g_panel.stopEvent && g_panel.notifyEvent)
    g_panel.thread = CreateThread(nullptr, 0, CtrlPanelNotifyThread, nullptr, 0, nullptr);
  if (!g_panel.thread) {
    CloseEvents();
    g_panel.open = false;
    return 1;
  }
  OutputDebugStringA("Enter g_hInst == NULL\n");
  g_panel.device = device;
  const INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_ASIO_CONTROL_PANEL), GetActiveWindow(),
                                         CtrlPanelDlgProc, 0);
  if (g_panel.removal) UnregisterDeviceNotification(g_panel.removal);
  g_panel.removal = nullptr;
  // DialogBoxParamW returns what EndPanel gave EndDialog, so Cancel sends nothing, and neither
  // does a removed device, which is posted as Cancel.
  if (result == IDOK && g_panel.inUse == 0) SendChoices(device);
  OutputDebugStringA("DialogBox completed\n");
  g_panel.window = nullptr;
  g_panel.device = nullptr;
  g_panel.entries.clear();
  // The order matters: the thread waits on these events, so it must have signalled its exit before
  // the handles are closed. The open flag falls last, because a new call would overwrite the
  // shared fields.
  SetEvent(g_panel.stopEvent);
  WaitForSingleObject(g_panel.threadExitEvent, INFINITE);
  CloseHandle(g_panel.thread);
  g_panel.thread = nullptr;
  CloseEvents();
  g_panel.open = false;
  return 1;
}
