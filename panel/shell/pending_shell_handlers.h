// The handlers of the shell's panels and dialogs, each answering its name until its window
// brings its logic.
#pragma once

#include "panel/shell/base_handler.h"

class CPanelDeviceListHandler : public CBaseHandler {
 public:
  CPanelDeviceListHandler() : CBaseHandler(u"PanelDeviceListHandler") {}
};

class CPanelJackMenuHandler : public CBaseHandler {
 public:
  CPanelJackMenuHandler() : CBaseHandler(u"PanelJackMenuHandler") {}
};

class CAppSettingHandler : public CBaseHandler {
 public:
  CAppSettingHandler() : CBaseHandler(u"AppSettingHandler") {}
};

class CPanelStatusHandler : public CBaseHandler {
 public:
  CPanelStatusHandler() : CBaseHandler(u"PanelStatus") {}
};

class CInfoHandler : public CBaseHandler {
 public:
  // TRUE for the information dialog, FALSE for its detail window.
  explicit CInfoHandler(BOOL bMainDialog)
      : CBaseHandler(bMainDialog ? u"InfoHandler" : u"InfoDetailHandler"), m_bMainDialog(bMainDialog) {}

 private:
  BOOL m_bMainDialog;
};
