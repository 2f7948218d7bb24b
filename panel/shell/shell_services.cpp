// What the markup library asks of the shell.
#include "panel/profiles/profile_panel_handler.h"
#include "panel/shell/handler_factory.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/panel_services.h"

std::u16string GetAppSkinFolder() {
  CSungladeApp* app = GetSungladeApp();
  return app ? app->m_skinFolder : std::u16string();
}

std::u16string ResolveSkinPath(const std::u16string& path) {
  // A path with a colon as its second character, such as "C:\a.png", is returned as it is. Others
  // are appended to the skin folder with no separator added, so the folder must end in one.
  if (path.empty() || (path.size() > 1 && path[1] == u':')) return path;
  return GetAppSkinFolder() + path;
}

// The name is compared whole and case-sensitively; the first equal row wins.
IHandler* CreateHandler(const std::u16string& name) {
  if (name.empty()) return nullptr;
  for (const HandlerFactoryRow& row : HandlerFactoryTable)
    if (name == row.windowName) return row.create();
  return nullptr;
}

IxSkinObject* GetMainWindowSkinObject() {
  CSungladeApp* app = GetSungladeApp();
  // Null as long as there is no application object or it has no main dialog.
  return app && app->m_pMainDlg ? static_cast<CxSkinObject*>(app->m_pMainDlg) : nullptr;
}

void OpenStartPage(IHandler* mainHandler, const RECT& rect) {
  // The cast gives null for a null handler or one of another class, and the call then does
  // nothing.
  if (auto* main = dynamic_cast<CMainHandler*>(mainHandler)) main->OpenStartPage(rect);
}

void LoadProfileLists(IHandler* profileHandler, IRvlObject* parent, const RECT& rect) {
  if (auto* panel = dynamic_cast<CPanelProfileHandler*>(profileHandler)) panel->LoadProfileLists(parent, rect);
}
