// The handlers of the profile dialogs, each answering its name until the profile code brings its logic;
// the profile panel's own handler is complete.
#pragma once

#include "panel/profiles/profile_panel_handler.h"
#include "panel/shell/base_handler.h"

class CProfileAddingDlgHandler : public CBaseHandler {
 public:
  CProfileAddingDlgHandler() : CBaseHandler(u"Dialog_AddProFile") {}
};

class CProfileDeletingDlgHandler : public CBaseHandler {
 public:
  CProfileDeletingDlgHandler() : CBaseHandler(u"Dialog_DelProFile") {}
};
