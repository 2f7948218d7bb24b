// The system's volume mixer ("sndvol.exe"): one window with the default output endpoint's master volume
// as a vertical slider (0 to 100, the scalar the panel's tray shows) and a mute button. It writes the
// driver's nodes as the slider moves and reads them back four times a second, so a change made elsewhere
// shows within a second.
#include <algorithm>
#include <cmath>
#include <string>

#include "outside/soundtools/endpoint_volume.h"
#include "outside/soundtools/tool_window.h"
#include "platform/gui/controls.h"
#include "platform/gui/gdi/gdi.h"
#include "platform/gui/input.h"
#include "platform/gui/messages.h"
#include "platform/gui/paint.h"
#include "platform/gui/system_metrics.h"
#include "platform/base/wstring.h"
#include "platform/win32/process_images.h"

namespace {

constexpr char16_t kClass[] = u"VolumeMixerWindow";
constexpr char16_t kTitle[] = u"Volume Mixer";
constexpr int kClientWidth = 220, kClientHeight = 320;
constexpr int kTrackX = kClientWidth / 2, kTrackTop = 52, kTrackBottom = 228;
constexpr int kThumbWidth = 36, kThumbHeight = 12;
constexpr int kMuteId = 101;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 250;

struct Mixer {
  soundtools::EndpointVolume volume;
  bool open = false;
  int position = -1;  // 0 to 100; -1 while the endpoint has no level to show
  int muted = -1;     // -1 while it has no switch
  bool dragging = false;
  HWND name = nullptr, value = nullptr, mute = nullptr;
};
Mixer g_mixer;  // the process's one window

RECT ThumbRect(int position) {
  const int y = kTrackBottom - position * (kTrackBottom - kTrackTop) / 100;
  return RECT{kTrackX - kThumbWidth / 2, y - kThumbHeight / 2, kTrackX + kThumbWidth / 2, y + kThumbHeight / 2};
}

RECT SliderArea() {
  return RECT{kTrackX - kThumbWidth / 2 - 2, kTrackTop - kThumbHeight, kTrackX + kThumbWidth / 2 + 2,
              kTrackBottom + kThumbHeight};
}

void ShowState(HWND window, int position, int muted) {
  if (position != g_mixer.position) {
    g_mixer.position = position;
    SetWindowTextW(g_mixer.value, position < 0 ? u"" : sim::Utf8ToUtf16(std::to_string(position)).c_str());
    const RECT area = SliderArea();
    InvalidateRect(window, &area, TRUE);
  }
  if (muted != g_mixer.muted) {
    g_mixer.muted = muted;
    SetWindowTextW(g_mixer.mute, muted == 1 ? u"Unmute" : u"Mute");
    EnableWindow(g_mixer.mute, muted >= 0);
  }
}

// What the driver holds now; the endpoint is looked up again when it went away or was never there.
void Refresh(HWND window) {
  if (!g_mixer.open && (g_mixer.open = g_mixer.volume.Open())) SetWindowTextW(g_mixer.name, g_mixer.volume.Name().c_str());
  std::optional<double> scalar = g_mixer.open ? g_mixer.volume.Scalar() : std::nullopt;
  std::optional<bool> muted = g_mixer.open ? g_mixer.volume.Muted() : std::nullopt;
  if (g_mixer.open && !scalar && !muted && (g_mixer.open = g_mixer.volume.Open())) {
    scalar = g_mixer.volume.Scalar();
    muted = g_mixer.volume.Muted();
  }
  ShowState(window, scalar ? int(std::lround(*scalar * 100)) : -1, muted ? int(*muted) : -1);
}

void MoveTo(HWND window, int position) {
  if (g_mixer.position < 0) return;
  position = std::clamp(position, 0, 100);
  if (position == g_mixer.position) return;
  g_mixer.volume.SetScalar(position / 100.0);
  ShowState(window, position, g_mixer.muted);
}

int PositionAt(int y) { return (kTrackBottom - y) * 100 / (kTrackBottom - kTrackTop); }

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  const bool enabled = g_mixer.position >= 0;
  const RECT track{kTrackX - 2, kTrackTop, kTrackX + 2, kTrackBottom};
  HBRUSH trackBrush = CreateSolidBrush(enabled ? RGB(96, 96, 96) : RGB(176, 176, 176));
  FillRect(dc, &track, trackBrush);
  DeleteObject(trackBrush);
  if (enabled) {
    const RECT thumb = ThumbRect(g_mixer.position);
    FillRect(dc, &thumb, GetSysColorBrush(COLOR_HIGHLIGHT));
    FrameRect(dc, &thumb, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }
  EndPaint(window, &paint);
}

LRESULT MixerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      g_mixer.name = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX, 10, 14,
                                     kClientWidth - 20, 20, window, nullptr, nullptr, nullptr);
      g_mixer.value = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_CENTER, 10, kTrackBottom + 12,
                                      kClientWidth - 20, 20, window, nullptr, nullptr, nullptr);
      g_mixer.mute = CreateWindowExW(0, u"Button", u"Mute", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                     kClientWidth / 2 - 50, kClientHeight - 46, 100, 28, window,
                                     reinterpret_cast<HMENU>(kMuteId), nullptr, nullptr);
      SetWindowTextW(g_mixer.name, u"No output device");
      Refresh(window);
      SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
      return 0;
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_TIMER:
      if (wParam == kRefreshTimer && !g_mixer.dragging) Refresh(window);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kMuteId && HIWORD(wParam) == BN_CLICKED && g_mixer.muted >= 0) {
        const int wanted = g_mixer.muted ? 0 : 1;
        if (g_mixer.volume.SetMuted(wanted != 0)) ShowState(window, g_mixer.position, wanted);
      }
      return 0;
    case WM_LBUTTONDOWN: {
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const RECT area = SliderArea();
      if (g_mixer.position < 0 || at.x < area.left || at.x >= area.right || at.y < area.top || at.y >= area.bottom)
        return 0;
      Refresh(window);  // a level set elsewhere since the last look is what the press moves from
      g_mixer.dragging = true;
      SetCapture(window);
      MoveTo(window, PositionAt(at.y));
      return 0;
    }
    case WM_MOUSEMOVE:
      if (g_mixer.dragging) MoveTo(window, PositionAt(GET_Y_LPARAM(lParam)));
      return 0;
    case WM_LBUTTONUP:
      if (g_mixer.dragging) ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED:
      g_mixer.dragging = false;
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_UP || wParam == VK_DOWN) MoveTo(window, g_mixer.position + (wParam == VK_UP ? 1 : -1));
      return 0;
    case WM_DESTROY:
      KillTimer(window, kRefreshTimer);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

int Main(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
  return soundtools::RunToolWindow(instance, kClass, kTitle, MixerProc, kClientWidth, kClientHeight, show);
}

}  // namespace

RV_PROGRAM_IMAGE(Main, false, false);
