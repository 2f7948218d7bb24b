// Pieces of the control panel that other rooms own and that the application object calls: the user
// profiles and the main window. Until those rooms are built they are their simplest form: no user profiles
// to delete, and a plain window titled with the product name.
#pragma once

#include <vector>

#include "platform/mfc/afxwin.h"

// Deletes the user's profiles.
void DeleteUserProfiles();

inline constexpr WORD kMainDialogId = 102;

class CUIDialog;

class CSungladeDlg : public CDialog {
 public:
  explicit CSungladeDlg(CWnd* parent = nullptr) : CDialog(kMainDialogId, parent) {}
  void ShowTrayIcon(BOOL show) {}

  // The markup dialogs open now, oldest first.
  void AddChildDialog(CUIDialog* dialog) { m_childDialogs.push_back(dialog); }
  void RemoveChildDialog(CUIDialog* dialog) { std::erase(m_childDialogs, dialog); }
  const std::vector<CUIDialog*>& GetChildDialogs() const { return m_childDialogs; }

 private:
  std::vector<CUIDialog*> m_childDialogs;
};
