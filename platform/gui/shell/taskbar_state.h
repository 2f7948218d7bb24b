// What the taskbar shares with the accessibility objects over its windows.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/gui/user_types.h"

namespace sim::gui::detail {

// The tips and screen rectangles of the buttons when `window` is the taskbar's toolbar; false otherwise.
bool TrayToolbarButtons(HWND window, std::vector<std::pair<std::u16string, RECT>>* buttons);

}  // namespace sim::gui::detail
