#include "platform/gui/messages.h"
#include "platform/gui/window.h"
#include "platform/win32/sync.h"
#include "tools/cli/panel_install.h"

namespace rvpc {

void ClosePanelAfter(HANDLE process, DWORD ms) {
  if (WaitForSingleObject(process, ms) != WAIT_TIMEOUT) return;
  if (HWND window = FindWindowW(nullptr, u"Orlo Tessary")) PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace rvpc
