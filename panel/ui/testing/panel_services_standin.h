// Stand-in for the shell's and the profiles' services that the markup library calls (panel_services.h):
// handlers registered by name, a strings table, a skin folder, a main window, and a record of the
// placements the library asks for. One stand-in is current at a time; without one the calls answer as
// with an empty stand-in.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "panel/ui/panel_services.h"

namespace panel_testing {

class PanelServicesStandIn {
 public:
  PanelServicesStandIn();
  ~PanelServicesStandIn();
  PanelServicesStandIn(const PanelServicesStandIn&) = delete;
  PanelServicesStandIn& operator=(const PanelServicesStandIn&) = delete;

  static PanelServicesStandIn* Current();

  void RegisterHandler(const std::u16string& name, std::function<IHandler*()> make) {
    handlers_[name] = std::move(make);
  }
  void SetString(const std::u16string& key, const std::u16string& text) { strings_[key] = text; }
  // With its trailing backslash, as the application keeps it.
  void SetSkinFolder(const std::u16string& folder) { skinFolder_ = folder; }
  void SetMainWindow(IxSkinObject* window) { mainWindow_ = window; }

  struct Placement {
    IHandler* handler;
    IRvlObject* parent;  // null for the start page
    RECT rect;
  };
  const std::vector<Placement>& StartPages() const { return startPages_; }
  const std::vector<Placement>& ProfileLists() const { return profileLists_; }

 // What the library's calls answer and record.
  IHandler* MakeHandler(const std::u16string& name) const;
  std::u16string Translate(const std::u16string& text) const;
  const std::u16string& SkinFolder() const { return skinFolder_; }
  IxSkinObject* MainWindow() const { return mainWindow_; }
  void RecordStartPage(const Placement& placement) { startPages_.push_back(placement); }
  void RecordProfileLists(const Placement& placement) { profileLists_.push_back(placement); }

 private:
  PanelServicesStandIn* previous_;
  std::map<std::u16string, std::function<IHandler*()>> handlers_;
  std::map<std::u16string, std::u16string> strings_;
  std::u16string skinFolder_;
  IxSkinObject* mainWindow_ = nullptr;
  std::vector<Placement> startPages_;
  std::vector<Placement> profileLists_;
};

}  // namespace panel_testing
