// The controls' classic look.
#include "platform/gui/control_support.h"

namespace sim::gui::detail {

void DrawPushButton(HWND, HDC, bool, bool) {}
void DrawGroupBox(HWND, HDC) {}
void DrawStatic(HWND, HDC, const StaticPicture&) {}
void DrawEdit(HWND, HDC, size_t, bool) {}
void DrawComboField(HWND, HDC, const ComboBox&, bool) {}
void DrawComboList(HWND, HDC, const ComboBox&) {}
void DrawProgress(HWND, HDC, int, int, int) {}

}  // namespace sim::gui::detail
