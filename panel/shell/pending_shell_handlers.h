// The handlers of the shell's panels, dialogs and tray pop-ups, each answering its name until its window
// brings its logic.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"

class CSystemTrayHandler : public CBaseHandler {
 public:
  CSystemTrayHandler() : CBaseHandler(u"SystemTrayHandler") {}
};

class CAppSettingHandler : public CBaseHandler {
 public:
  CAppSettingHandler() : CBaseHandler(u"AppSettingHandler") {}
};

class CInfoHandler : public CBaseHandler {
 public:
  // TRUE for the information dialog, FALSE for its detail window.
  explicit CInfoHandler(BOOL bMainDialog)
      : CBaseHandler(bMainDialog ? u"InfoHandler" : u"InfoDetailHandler"), m_bMainDialog(bMainDialog) {}

 private:
  BOOL m_bMainDialog;
};
