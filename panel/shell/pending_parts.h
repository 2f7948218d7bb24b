// Pieces of the control panel that other rooms own and that the application object calls: the driver
// instance, the user profiles and the main window. Until those rooms are built they are their simplest
// form: no driver instance, no user profiles to delete, and a plain window titled with the product name.
#pragma once

#include "platform/mfc/afxwin.h"

class IDriverInstance {
 public:
  virtual BOOL IsReady() = 0;

 protected:
  ~IDriverInstance() = default;
};

class CDriverInstance {
 public:
  // The singleton; null while there is none.
  static IDriverInstance* GetInstance();
  static void Release();
};

// Deletes the user's profiles.
void DeleteUserProfiles();

inline constexpr WORD kMainDialogId = 102;

class CSungladeDlg : public CDialog {
 public:
  explicit CSungladeDlg(CWnd* parent = nullptr) : CDialog(kMainDialogId, parent) {}
  void ShowTrayIcon(BOOL show) {}
};
