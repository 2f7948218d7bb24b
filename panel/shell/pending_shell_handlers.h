// The handlers of the shell's panels and dialogs, each answering its name until its window
// brings its logic.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"
#include "panel/shell/panel_device_list_interface.h"

// Until the device list brings its rows, there is nothing to select, mark, retitle or close.
class CPanelDeviceListHandler : public CBaseHandler, public IPanelDeviceListHandler {
 public:
  CPanelDeviceListHandler() : CBaseHandler(u"PanelDeviceListHandler") {}
  void SelectCurrentIcon() override {}
  void UpdateDefaultMarks(BOOL bRedraw) override {}
  void UpdateTooltips() override {}
  // Closes the jack menu when one is open.
  virtual void CloseJackMenu() {}
};

class CPanelJackMenuHandler : public CBaseHandler {
 public:
  CPanelJackMenuHandler() : CBaseHandler(u"PanelJackMenuHandler") {}
};

// Until the status panel brings its rows, a refresh has nothing to show.
class CPanelStatusHandler : public CBaseHandler {
 public:
  CPanelStatusHandler() : CBaseHandler(u"PanelStatus") {}
  // The per-key refresh after a handler wrote the key (without an endpoint prefix); empty: everything.
  virtual void OnPropertyChanged(const std::u16string& key) {}
  // Re-applies the language texts to the panel's controls.
  virtual void ApplyLanguage() {}
};
