// Pieces of the control panel that other rooms own and that the application object calls: the user
// profiles and the main window. Until those rooms are built they are their simplest form: no user profiles
// to delete, and a plain window titled with the product name.
#pragma once

#include "platform/mfc/afxwin.h"

// Deletes the user's profiles.
void DeleteUserProfiles();

inline constexpr WORD kMainDialogId = 102;

class CSungladeDlg : public CDialog {
 public:
  explicit CSungladeDlg(CWnd* parent = nullptr) : CDialog(kMainDialogId, parent) {}
  void ShowTrayIcon(BOOL show) {}
};
