// The handlers of the profile panel and the profile dialogs, each answering its name until the profile
// code brings its logic.
#pragma once

#include "panel/shell/base_handler.h"

class CPanelProfileHandler : public CBaseHandler {
 public:
  CPanelProfileHandler() : CBaseHandler(u"PanelProfile") {}
};

class CProfileAddingDlgHandler : public CBaseHandler {
 public:
  CProfileAddingDlgHandler() : CBaseHandler(u"Dialog_AddProFile") {}
};

class CProfileDeletingDlgHandler : public CBaseHandler {
 public:
  CProfileDeletingDlgHandler() : CBaseHandler(u"Dialog_DelProFile") {}
};
