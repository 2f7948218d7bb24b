// The simulated desktop's taskbar, for tests and tools: a strip at one edge of the primary monitor with
// the notification area at its far end, run by a thread of its own shell process. Its windows are of the
// classes "Shell_TrayWnd", "TrayNotifyWnd", "SysPager" and "ToolbarWindow32" (each the child of the one
// before), with empty titles; the toolbar holds one 24 x 24 button per notification icon, in the order
// the icons were added, the icon drawn at 16 x 16. Its accessible object (OBJID_WINDOW) has the client at
// child 3, the SysPager's client has the toolbar's window object at child 0, and the toolbar's client
// has one element per button, named by the icon's tip.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/resources.h"
#include "platform/gui/user_types.h"

namespace sim::gui {

enum class TaskbarEdge { Left, Top, Right, Bottom };

inline constexpr int kTaskbarThickness = 40;
inline constexpr int kNotifyAreaLength = 200;  // along the taskbar
inline constexpr int kTrayButtonSize = 24;
inline constexpr int kTrayIconSize = 16;

// Puts the taskbar up at the edge (a taskbar up already moves there). Called on a simulated thread at
// passive level; the taskbar's thread has created its windows when it returns.
void ShowTaskbar(TaskbarEdge edge);
// Takes the taskbar down with its icons; nothing when none is up.
void RemoveTaskbar();
HWND TaskbarWindow();  // null when none is up

// While set, NIM_ADD fails.
void SetNotifyIconRefusal(bool refuse);

struct NotifyIconInfo {
  HWND window;
  UINT id;
  UINT callbackMessage;
  std::u16string tip;
  IconResource image;  // as added, at its own size
  RECT button;         // on the screen
};
std::vector<NotifyIconInfo> NotifyIcons();

// ABN_FULLSCREENAPP to every registered application bar (lParam 1 when a full-screen application comes,
// 0 when it goes), as the shell sends it.
void NotifyFullScreenApp(bool active);
// A new display mode: the primary monitor becomes width x height (its work area too), and every top-level
// window gets WM_DISPLAYCHANGE (wParam the bits per pixel, lParam the size).
void ChangeDisplayMode(int width, int height, int bitsPerPixel);

}  // namespace sim::gui
