// Resource identifiers of the application object's windows.
#pragma once

#include <vector>

#include "platform/mfc/afxwin.h"

inline constexpr WORD kMainDialogId = 102;
// The application icon.
inline constexpr WORD kAppIconId = 128;

