// Message boxes and the open-file dialog as windows. Where a screen is shown (the X11 viewer), MessageBoxW
// puts up a modal window of its own with the text, the icon of the style and its buttons, and answers the
// button the user clicks (Enter: the default button, Escape: Cancel, or OK for a box with only OK);
// GetOpenFileNameW shows an editable path box holding the folder and the filter's first match, with OK
// and Cancel. Headless, both stay recorded and scripted.
#pragma once

namespace sim::gui {

void UseWindowedDialogs(bool windowed);

}  // namespace sim::gui
