// The handler of the tray icon's two pop-ups: the volume pop-up's mute button and slider act on the three
// output endpoints together, and the menu's items open the system's sound tools, the ASIO panel, the
// settings, the main window, or end the program.
#pragma once

#include "panel/shell/base_handler.h"
#include "panel/shell/main_handler.h"

inline constexpr UINT kCmdOpenSettings = 32889;

class CSystemTrayHandler : public CBaseHandler {
 public:
  CSystemTrayHandler() : CBaseHandler(u"SystemTrayHandler") {}

  void OnInitialize() override { UpdateControls(TRUE); }
  BOOL OnButtonClick(const std::u16string& name) override;
  void OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  void UpdateControls(BOOL bRedraw);

 private:
  // The main window's handler, which both pop-ups report to.
  static CMainHandler* MainWindowHandler();

  CMasterVolumeDrag m_drag;
};
