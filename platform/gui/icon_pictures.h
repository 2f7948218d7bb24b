// The pictures of icons, for the parts of the window manager that keep their own copy.
#pragma once

#include "platform/gui/resources.h"

namespace sim::gui {

// A copy of a live icon's size and pixels; false for a handle that is no icon (or one destroyed).
bool CopyIconPicture(HICON icon, IconResource* picture);

}  // namespace sim::gui
