// The top-level window of a system tool: registered, placed in the tools' cascade on the work area, with a
// close box on its caption, shown and pumped until it is closed.
#pragma once

#include "platform/gui/window.h"

namespace soundtools {

// `clientWidth` by `clientHeight` of client area; answers the exit code of WM_QUIT.
int RunToolWindow(HINSTANCE instance, const char16_t* className, const char16_t* title, WNDPROC procedure,
                  int clientWidth, int clientHeight, int show);

}  // namespace soundtools
