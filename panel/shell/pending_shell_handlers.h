// The handlers of the shell's panels, dialogs and tray pop-ups, each answering its name until its window
// brings its logic.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"

class CSystemTrayHandler : public CBaseHandler {
 public:
  CSystemTrayHandler() : CBaseHandler(u"SystemTrayHandler") {}
};
