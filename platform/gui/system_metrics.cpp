// System metrics, parameters, monitors and colours, with the settings tests change.
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/base/wstring.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

using namespace sim::gui::detail;

namespace {

// Answers the system's questions about metrics, parameters, monitors and colours from one settings
// record in the window manager's state. The queries take the state's lock and read; the setters go
// through ChangeSetting, which alters the record under the lock, recomputes the desktop rectangle
// and then broadcasts WM_SETTINGCHANGE. The first monitor is the primary, and the list must hold
// at least one. Sizes are kept for 96 dpi and scaled on each query.
constexpr int kCaptionHeight = 22;
constexpr ULONG_PTR kFirstMonitor = 0x00040010;

// Values are 0x00BBGGRR: COLOR_HIGHLIGHT, 0xFF9933, is blue FF, green 99, red 33. An unknown index
// gives 0, the same as black.
DWORD DefaultColor(int index) {
  switch (index) {
    case COLOR_SCROLLBAR: return 0xC8C8C8;
    case COLOR_BACKGROUND: return 0x000000;
    case COLOR_ACTIVECAPTION: return 0xD1B499;
    case COLOR_INACTIVECAPTION: return 0xDBCDBF;
    case COLOR_MENU: return 0xF0F0F0;
    case COLOR_WINDOW: return 0xFFFFFF;
    case COLOR_WINDOWFRAME: return 0x646464;
    case COLOR_MENUTEXT:
    case COLOR_WINDOWTEXT:
    case COLOR_CAPTIONTEXT:
    case COLOR_BTNTEXT:
    case COLOR_INFOTEXT: return 0x000000;
    case COLOR_HIGHLIGHT: return 0xFF9933;
    case COLOR_HIGHLIGHTTEXT: return 0xFFFFFF;
    case COLOR_BTNFACE: return 0xF0F0F0;
    case COLOR_BTNSHADOW: return 0xA0A0A0;
    case COLOR_GRAYTEXT: return 0x6D6D6D;
    case COLOR_BTNHIGHLIGHT: return 0xFFFFFF;
    case COLOR_3DDKSHADOW: return 0x696969;
    case COLOR_3DLIGHT: return 0xE3E3E3;
    case COLOR_INFOBK: return 0xE1FFFF;
    case COLOR_HOTLIGHT: return 0xCC6600;
    default: return 0;
  }
}

RECT VirtualScreen() {
  // Starts inside out so that the first monitor replaces all four edges. The caller holds the
  // lock.
  RECT all{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const auto& m : S().settings.monitors) {
    all.left = std::min(all.left, m.monitor.left);
    all.top = std::min(all.top, m.monitor.top);
    all.right = std::max(all.right, m.monitor.right);
    all.bottom = std::max(all.bottom, m.monitor.bottom);
  }
  return all;
}

LOGFONTW UiFont(LONG height) {
  LOGFONTW font{};
  // A negative height asks for that character height, a positive one would mean the cell height.
  // The callers pass negative values.
  font.lfHeight = height;
  font.lfWeight = 400;
  font.lfCharSet = 1;
  sim::WideCopy(font.lfFaceName, LF_FACESIZE, u"Segoe UI");
  return font;
}

// Handles are made from the index, 4 apart: 0x00040010, then 0x00040014. GetMonitorInfoW reverses
// this, so the two must change together.
HMONITOR MonitorHandle(size_t index) { return reinterpret_cast<HMONITOR>(kFirstMonitor + index * 4); }

// Squared distance from a point to a rectangle (0 inside).
long long Distance(const RECT& r, POINT p) {
  // Right and bottom lie outside the rectangle, hence the + 1: with right at 100, x = 99 gives 0
  // and x = 100 gives 1. To the left, x = -3 against left 0 gives 3.
  long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
  long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

// Shared area in pixels; rectangles that merely touch give 0. Both sides must be positive, or two
// negative ones would multiply to a false overlap.
long long Overlap(const RECT& a, const RECT& b) {
  long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The caller holds the lock. The largest overlap wins, and on a tie the earlier monitor does
// because the comparison is strict. With no overlap the flags decide: null, the primary, or the
// monitor nearest to the rectangle's centre.
HMONITOR FromRectLocked(const RECT& rect, DWORD flags) {
  const auto& monitors = S().settings.monitors;
  size_t best = 0;
  long long bestOverlap = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    long long overlap = Overlap(monitors[i].monitor, rect);
    if (overlap > bestOverlap) best = i, bestOverlap = overlap;
  }
  if (bestOverlap > 0) return MonitorHandle(best);
  if (flags == MONITOR_DEFAULTTONULL) return nullptr;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return MonitorHandle(0);
  POINT center{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  long long bestDistance = LLONG_MAX;
  for (size_t i = 0; i < monitors.size(); ++i) {
    long long d = Distance(monitors[i].monitor, center);
    if (d < bestDistance) best = i, bestDistance = d;
  }
  return MonitorHandle(best);
}

template <typename Change>
void ChangeSetting(UINT action, Change change) {
  {
    Lock lock(S().lock);
    change(S().settings);
    // Done under the same lock as the change, so nobody who takes the lock sees new monitors with
    // an old desktop size. The announcement waits until the lock is released.
    S().desktop->rect = VirtualScreen();
  }
  AnnounceSettingChange(action);
}

}  // namespace

namespace sim::gui::detail {

void AnnounceSettingChange(UINT action) { PostMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, action, 0); }

}  // namespace sim::gui::detail

int GetSystemMetrics(int index) {
  Lock lock(S().lock);
  const Settings& s = S().settings;
  const RECT primary = s.monitors.front().monitor;
  const RECT work = s.monitors.front().work;
  // Scaled values divide last and round down: at 144 dpi a scroll bar is 17 * 144 / 96 = 25 and a
  // caption 33.
  const int scale = static_cast<int>(s.dpi);
  switch (index) {
    case SM_CXSCREEN: return primary.right - primary.left;
    case SM_CYSCREEN: return primary.bottom - primary.top;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17 * scale / 96;
    case SM_CYCAPTION: return kCaptionHeight * scale / 96;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME: return 3 * scale / 96;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32 * scale / 96;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16 * scale / 96;
    case SM_CXFULLSCREEN: return work.right - work.left;
    // The primary's work area less one caption, the height left to a maximised window's client
    // area.
    case SM_CYFULLSCREEN: return work.bottom - work.top - kCaptionHeight * scale / 96;
    case SM_CXDOUBLECLK: return s.doubleClickWidth;
    case SM_CYDOUBLECLK: return s.doubleClickHeight;
    case SM_XVIRTUALSCREEN: return VirtualScreen().left;
    case SM_YVIRTUALSCREEN: return VirtualScreen().top;
    case SM_CXVIRTUALSCREEN: return VirtualScreen().right - VirtualScreen().left;
    case SM_CYVIRTUALSCREEN: return VirtualScreen().bottom - VirtualScreen().top;
    case SM_CMONITORS: return static_cast<int>(s.monitors.size());
    default: return 0;
  }
}

BOOL SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT) {
  if (!pvParam) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Lock lock(S().lock);
  const Settings& s = S().settings;
  switch (action) {
    case SPI_GETWORKAREA: *static_cast<RECT*>(pvParam) = s.monitors.front().work; return TRUE;
    case SPI_GETKEYBOARDDELAY: *static_cast<int*>(pvParam) = s.keyboardDelay; return TRUE;
    case SPI_GETKEYBOARDSPEED: *static_cast<int*>(pvParam) = s.keyboardSpeed; return TRUE;
    case SPI_GETNONCLIENTMETRICS: {
      auto* metrics = static_cast<NONCLIENTMETRICSW*>(pvParam);
      // The caller must fill in cbSize first; uiParam may be 0 or the same size. On a mismatch
      // nothing is written to the structure.
      if (metrics->cbSize != sizeof(NONCLIENTMETRICSW) || (uiParam != 0 && uiParam != sizeof(NONCLIENTMETRICSW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // At 120 dpi this is -15, a character height of 15 pixels.
      const LONG font = -static_cast<LONG>(12 * s.dpi / 96);
      const int scale = static_cast<int>(s.dpi);
      *metrics = NONCLIENTMETRICSW{};
      metrics->cbSize = sizeof(NONCLIENTMETRICSW);
      metrics->iBorderWidth = 1;
      metrics->iScrollWidth = metrics->iScrollHeight = 17 * scale / 96;
      metrics->iCaptionWidth = metrics->iCaptionHeight = kCaptionHeight * scale / 96;
      metrics->lfCaptionFont = UiFont(font);
      metrics->iSmCaptionWidth = metrics->iSmCaptionHeight = kCaptionHeight * scale / 96;
      metrics->lfSmCaptionFont = UiFont(font);
      metrics->iMenuWidth = metrics->iMenuHeight = 19 * scale / 96;
      metrics->lfMenuFont = UiFont(font);
      metrics->lfStatusFont = UiFont(font);
      metrics->lfMessageFont = UiFont(font);
      return TRUE;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}

UINT GetDoubleClickTime() {
  Lock lock(S().lock);
  return S().settings.doubleClickMs;
}

UINT GetCaretBlinkTime() {
  Lock lock(S().lock);
  return S().settings.caretBlinkMs;
}

UINT GetDpiForSystem() {
  Lock lock(S().lock);
  return S().settings.dpi;
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  Lock lock(S().lock);
  // A point becomes a rectangle of one pixel, so on a monitor it overlaps by exactly 1 and
  // elsewhere the flags apply.
  return FromRectLocked(RECT{point.x, point.y, point.x + 1, point.y + 1}, flags);
}

HMONITOR MonitorFromRect(LPCRECT rect, DWORD flags) {
  if (!rect) return nullptr;
  Lock lock(S().lock);
  return FromRectLocked(*rect, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  Lock lock(S().lock);
  Window* w = Find(window);
  // With no window there is no place to measure from, so both other flags give the primary.
  if (!w) return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorHandle(0);
  // A child window is placed by its top-level window, even if the child itself lies over another
  // monitor.
  return FromRectLocked(ScreenRect(RootOf(w)), flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  if (!info || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Lock lock(S().lock);
  const auto& monitors = S().settings.monitors;
  const auto value = reinterpret_cast<ULONG_PTR>(monitor);
  // Turns down values that MonitorHandle could not have made. With two monitors, 0x00040012 fails
  // as it is not a multiple of 4 from the base, and 0x00040018 because index 2 is past the end.
  if (value < kFirstMonitor || (value - kFirstMonitor) % 4 || (value - kFirstMonitor) / 4 >= monitors.size()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const size_t index = (value - kFirstMonitor) / 4;
  info->rcMonitor = monitors[index].monitor;
  info->rcWork = monitors[index].work;
  info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
  // Only the larger structure has room for the device name. Names count from 1, so index 0 is
  // DISPLAY1.
  if (info->cbSize == sizeof(MONITORINFOEXW)) {
    auto* ex = reinterpret_cast<MONITORINFOEXW*>(info);
    sim::WideCopy(ex->szDevice, CCHDEVICENAME, u"\\\\.\\DISPLAY" + sim::Utf8ToUtf16(std::to_string(index + 1)));
  }
  return TRUE;
}

DWORD GetSysColor(int index) {
  Lock lock(S().lock);
  // A colour set by SetSysColor takes precedence over the built-in one.
  auto it = S().settings.sysColors.find(index);
  return it != S().settings.sysColors.end() ? it->second : DefaultColor(index);
}

namespace sim::gui {

void SetMonitors(const std::vector<MonitorLayout>& monitors) {
  // An empty list is ignored, because the queries read the first monitor without checking.
  if (monitors.empty()) return;
  ChangeSetting(SPI_GETWORKAREA, [&](Settings& s) { s.monitors = monitors; });
}
// Settings with no action code of their own here are announced with 0 in wParam.
void SetDpi(UINT dpi) { ChangeSetting(0, [&](Settings& s) { s.dpi = dpi; }); }
void SetKeyboardDelay(int delay) { ChangeSetting(SPI_GETKEYBOARDDELAY, [&](Settings& s) { s.keyboardDelay = delay; }); }
void SetKeyboardSpeed(int speed) { ChangeSetting(SPI_GETKEYBOARDSPEED, [&](Settings& s) { s.keyboardSpeed = speed; }); }
void SetCaretBlinkTime(UINT ms) { ChangeSetting(0, [&](Settings& s) { s.caretBlinkMs = ms; }); }
void SetDoubleClickTime(UINT ms) { ChangeSetting(0, [&](Settings& s) { s.doubleClickMs = ms; }); }
void SetSysColor(int index, DWORD color) { ChangeSetting(0, [&](Settings& s) { s.sysColors[index] = color; }); }

}  // namespace sim::gui
