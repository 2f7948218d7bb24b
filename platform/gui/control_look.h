// The classic look of the standard controls, drawn with GDI: 3D edges in the system colours, a
// progress bar filled in proportion, a drop-down list with its arrow and scroll bar, pictures at their
// size, captions in the dialog font (greyed when disabled).
#pragma once

namespace sim::gui {

// Installs the look for every control (once; later calls do nothing). Answers true.
bool InstallControlLook();

}  // namespace sim::gui
