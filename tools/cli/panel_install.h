// The control panel's installation: the layout the build stages, copied into the machine as a setup does.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace rvpc {

inline constexpr const char16_t* kPanelFolder = u"C:\\Program Files\\Orlo\\Tessary\\";
inline constexpr const char16_t* kPanelProgram = u"C:\\Program Files\\Orlo\\Tessary\\Tessary.exe";

// Every folder and file of the staged layout below kPanelFolder, in the calling process; false with the
// reason when something could not be installed.
bool InstallPanel(std::string* error);

// Once `ms` have passed while the panel's process runs, closes the window titled with its product name.
void ClosePanelAfter(HANDLE process, DWORD ms);

}  // namespace rvpc
