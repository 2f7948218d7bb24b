#include "panel/ui/testing/panel_services_standin.h"

namespace panel_testing {
namespace {

PanelServicesStandIn* current = nullptr;

}  // namespace

PanelServicesStandIn::PanelServicesStandIn() : previous_(current) { current = this; }

PanelServicesStandIn::~PanelServicesStandIn() { current = previous_; }

PanelServicesStandIn* PanelServicesStandIn::Current() { return current; }

IHandler* PanelServicesStandIn::MakeHandler(const std::u16string& name) const {
  // The registered function runs on each request, so whether two requests share a handler is up to
  // it.
  auto found = handlers_.find(name);
  return found == handlers_.end() ? nullptr : found->second();
}

std::u16string PanelServicesStandIn::Translate(const std::u16string& text) const {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  if (text.rfind(u"ml_", 0) != 0) return text;
  auto found = strings_.find(text);
  return found == strings_.end() || found->second.empty() ? text : found->second;
}

}  // namespace panel_testing

using panel_testing::PanelServicesStandIn;

IHandler* CreateHandler(const std::u16string& name) {
  PanelServicesStandIn* standIn = PanelServicesStandIn::Current();
  return standIn ? standIn->MakeHandler(name) : nullptr;
}

std::u16string TranslateText(const std::u16string& text) {
  PanelServicesStandIn* standIn = PanelServicesStandIn::Current();
  return standIn ? standIn->Translate(text) : text;
}

std::u16string GetAppSkinFolder() {
  PanelServicesStandIn* standIn = PanelServicesStandIn::Current();
  return standIn ? standIn->SkinFolder() : std::u16string();
}

std::u16string ResolveSkinPath(const std::u16string& path) {
  // The size check guards path[1], so a one-character path gets the folder too. "C:\a.xml" stays
  // as it is, while "a.xml" is appended to the folder as stored.
  if (path.empty() || (path.size() >= 2 && path[1] == u':')) return path;
  return GetAppSkinFolder() + path;
}

IxSkinObject* GetMainWindowSkinObject() {
  PanelServicesStandIn* standIn = PanelServicesStandIn::Current();
  return standIn ? standIn->MainWindow() : nullptr;
}

void OpenStartPage(IHandler* mainHandler, const RECT& rect) {
  if (PanelServicesStandIn* standIn = PanelServicesStandIn::Current()) standIn->RecordStartPage({mainHandler, nullptr, rect});
}

void LoadProfileLists(IHandler* profileHandler, IRvlObject* parent, const RECT& rect) {
  if (PanelServicesStandIn* standIn = PanelServicesStandIn::Current()) standIn->RecordProfileLists({profileHandler, parent, rect});
}
