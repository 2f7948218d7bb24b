// The system's other sound tools the panel's tray menu starts ("wmplayer.exe", "SoundRecorder.exe",
// "control.exe mmsys.cpl"): each only a window that names the tool, taken from the image's own name.
#include <string>

#include "outside/soundtools/tool_window.h"
#include "platform/base/wstring.h"
#include "platform/gui/controls.h"
#include "platform/gui/messages.h"
#include "platform/win32/module.h"
#include "platform/win32/process_images.h"

namespace {

constexpr char16_t kClass[] = u"SoundToolWindow";
std::u16string g_title;

// The tool an image name stands for; the control panel opened on the sound applet is that applet.
std::u16string ToolTitle(const std::u16string& stem, const std::u16string& commandLine) {
  if (sim::EqualWideNoCase(stem, u"wmplayer") || sim::EqualWideNoCase(stem, u"mplayer2")) return u"Windows Media Player";
  if (sim::EqualWideNoCase(stem, u"SoundRecorder") || sim::EqualWideNoCase(stem, u"sndrec32")) return u"Sound Recorder";
  std::u16string lowered;
  for (char16_t c : commandLine) lowered += (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  return lowered.find(u"mmsys.cpl") != std::u16string::npos ? u"Sound" : u"Control Panel";
}

LRESULT ToolProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      RECT client{};
      GetClientRect(window, &client);
      constexpr int kLineHeight = 20;
      CreateWindowExW(0, u"Static", g_title.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX, 0,
                      (client.bottom - kLineHeight) / 2, client.right, kLineHeight, window, nullptr, nullptr, nullptr);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

int Main(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
  WCHAR image[520] = {};
  const DWORD chars = GetModuleFileNameW(nullptr, image, 520);
  std::u16string stem(image, chars < 520 ? chars : 0);
  stem = stem.substr(stem.find_last_of(u'\\') + 1);
  stem = stem.substr(0, stem.find_last_of(u'.'));
  const LPCWSTR line = GetCommandLineW();
  g_title = ToolTitle(stem, line ? line : u"");
  return soundtools::RunToolWindow(instance, kClass, g_title.c_str(), ToolProc, 360, 160, show);
}

}  // namespace

RV_PROGRAM_IMAGE(Main, false, false);
