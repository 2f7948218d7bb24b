// Pieces of the control panel that other rooms own and that the application object calls: the user
// profiles. Until that room is built it is its simplest form: no user profiles to delete.
#pragma once

#include <vector>

#include "platform/mfc/afxwin.h"

// Deletes the user's profiles.
void DeleteUserProfiles();

inline constexpr WORD kMainDialogId = 102;
// The application icon.
inline constexpr WORD kAppIconId = 128;

