// Rectangle-list region arithmetic shared by the clip, the regions and the display.
#pragma once

#include <vector>

#include "platform/gui/gdi/device_context.h"

namespace sim::gdi {

std::vector<RECT> Combine(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode);
std::vector<RECT> RectRegion(const RECT& r);
// A DC's drawable rectangle in device units (relative to its (0, 0)).
RECT DcExtent(const DeviceContext& dc);

}  // namespace sim::gdi
