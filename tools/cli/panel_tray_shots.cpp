#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/gui/gdi/display.h"
#include "platform/gui/shell/taskbar.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/window.h"
#include "platform/win32/sync.h"
#include "tools/cli/panel_install.h"

namespace rvpc {
namespace {

// Around the panel's notification icon: the pop-ups open above it, up to this far.
constexpr int kAreaWidth = 420;
constexpr int kAreaHeight = 360;
// A little more than the pop-up's own delay.
constexpr DWORD kPopupWaitMs = 500;
// The skin's tray menu: items of one height from the top, "ASIO" the sixth of eight (a board without ASIO
// has seven).
constexpr int kMenuItemHeight = 22;
constexpr int kMenuItemsWithAsio = 8;
constexpr int kAsioItem = 5;
constexpr DWORD kAsioPanelWaitMs = 2000;

struct MenuSearch {
  RECT icon;
  RECT found;
  bool any;
  HWND window;
};

// The pop-up or menu standing on the icon's top edge (or under its bottom with the taskbar at the top).
MenuSearch FindPopup(const RECT& icon) {
  MenuSearch search{icon, {}, false, nullptr};
  EnumWindows(
      [](HWND window, LPARAM lParam) -> BOOL {
        auto* s = reinterpret_cast<MenuSearch*>(lParam);
        RECT r{};
        if (!IsWindowVisible(window) || !GetWindowRect(window, &r)) return TRUE;
        const int x = (s->icon.left + s->icon.right) / 2;
        // The menu meets the icon; the volume pop-up keeps a gap of a few pixels.
        constexpr int kGap = 4;
        const bool above = r.bottom <= s->icon.top && r.bottom >= s->icon.top - kGap;
        const bool below = r.top >= s->icon.bottom && r.top <= s->icon.bottom + kGap;
        if (r.left <= x && x < r.right && (above || below)) {
          s->found = r;
          s->any = true;
          s->window = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search;
}

void WriteAreaShot(const RECT& icon, const char* name) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  const int centre = (icon.left + icon.right) / 2;
  RECT area{std::max(0, centre - kAreaWidth / 2), std::max(0, static_cast<int>(icon.bottom) - kAreaHeight),
            std::min(w, centre + kAreaWidth / 2), std::min(h, static_cast<int>(icon.bottom) + 8)};
  if (!WriteShot(FindPopup(icon).window, area, name)) std::fprintf(stderr, "rvpc: panel: cannot write the shot %s\n", name);
}

}  // namespace

void WriteTrayShots(HANDLE process) {
  const auto icons = sim::gui::NotifyIcons();
  if (icons.empty()) return;
  const RECT icon = icons.front().button;
  const int x = (icon.left + icon.right) / 2, y = (icon.top + icon.bottom) / 2;
  sim::gui::InjectClick(x, y);
  WaitForSingleObject(process, kPopupWaitMs);
  WriteAreaShot(icon, "tray-popup.png");
  sim::gui::InjectClick(x, y, sim::gui::MouseButton::Right);
  WaitForSingleObject(process, kPopupWaitMs);
  WriteAreaShot(icon, "tray-menu.png");
  const RECT menu = FindPopup(icon).found;
  // Its outline adds a few pixels to the items.
  if ((menu.bottom - menu.top) / kMenuItemHeight == kMenuItemsWithAsio) {
    // The ASIO driver's own dialog, written by its own shot and closed with Cancel.
    sim::gui::InjectClick((menu.left + menu.right) / 2, menu.top + kAsioItem * kMenuItemHeight + kMenuItemHeight / 2);
    if (!WriteAsioPanelShot(kAsioPanelWaitMs))
      std::fprintf(stderr, "rvpc: panel: the ASIO item opened no \"ASIO Control Panel\"\n");
    WaitForSingleObject(process, 100);
    return;
  }
  // Away from both, so that they close.
  sim::gui::InjectClick(1, 1);
  WaitForSingleObject(process, 100);
}

}  // namespace rvpc
