// What the markup library asks of the shell.
#include "panel/shell/sunglade_app.h"
#include "panel/ui/panel_services.h"

std::u16string GetAppSkinFolder() {
  CSungladeApp* app = GetSungladeApp();
  return app ? app->m_skinFolder : std::u16string();
}

std::u16string ResolveSkinPath(const std::u16string& path) {
  if (path.empty() || (path.size() > 1 && path[1] == u':')) return path;
  return GetAppSkinFolder() + path;
}

// The handlers, the main window's skin and the pages come with their own rooms; until then the markup
// builds plain elements.
IHandler* CreateHandler(const std::u16string& name) { return nullptr; }
IxSkinObject* GetMainWindowSkinObject() { return nullptr; }
void OpenStartPage(IHandler* mainHandler, const RECT& rect) {}
void LoadProfileLists(IHandler* profileHandler, IRvlObject* parent, const RECT& rect) {}
