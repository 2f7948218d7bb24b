// The text box's context menu of every handler: built from "MenuTextBox.rvl" over a popup menu window,
// shown at the point the box asks for, its choice carried out on the box.
#include "panel/shell/app_settings.h"
#include "panel/shell/base_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/panel_services.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_textbox.h"

BOOL CBaseHandler::BuildMenuFromMarkup(CxSkinMenu* menu, const std::u16string& file) {
  CSungladeApp* app = GetSungladeApp();
  IRvlController* controller = app ? app->m_pRvlController : nullptr;
  IRvlController* own = controller ? nullptr : CRvlController::CreateInstance();
  if (!controller) controller = own;
  const BOOL built = controller && controller->CreateWindowFromMarkup(ResolveSkinPath(file), menu, nullptr);
  if (own) own->Release();
  return built;
}

BOOL CBaseHandler::OnTextBoxContextMenu(const std::u16string& name) {
  ShowTextBoxMenu(name);
  return FALSE;
}

void CBaseHandler::ShowTextBoxMenu(const std::u16string& name) {
  DestroyTextBoxMenu();
  m_pTextBoxMenu = new CxSkinMenu;
  auto* box = dynamic_cast<CxSkinTextBox*>(FindControl(name));
  CLayerWnd* root = m_pWindow ? m_pWindow->GetHostLayer() : nullptr;
  if (!box || !root) return;

  // Taking the focus and letting it go gives the box its kill-focus while its selection is kept for the
  // command.
  root->SetFocusElement(box);
  root->SetFocusElement(nullptr);
  m_pTextBoxMenu->SetListener(this);
  m_pTextBoxMenu->SetAutoHide(TRUE);
  CWnd* host = root->GetHostWnd();
  if (!m_pTextBoxMenu->Create(CxSkinMenu::kTemplateId, host)) return;
  BuildMenuFromMarkup(m_pTextBoxMenu, u"MenuTextBox.rvl");
  if (CAppSettings* settings = GetAppSettings()) m_pTextBoxMenu->SetTransparency(settings->UITransparent, FALSE);

  if (!box->CanPaste()) m_pTextBoxMenu->EnableItem(u"TextBox_Paste", FALSE);
  if (!box->HasSelection()) {
    m_pTextBoxMenu->EnableItem(u"TextBox_Cut", FALSE);
    m_pTextBoxMenu->EnableItem(u"TextBox_Copy", FALSE);
  }

  RECT boxRect = box->GetRect();
  box->GetHostRect(&boxRect);
  const POINT offset = box->GetMenuPoint();
  POINT at{boxRect.left + offset.x, boxRect.top + offset.y};
  if (host && host->m_hWnd) ::ClientToScreen(host->m_hWnd, &at);
  m_pTextBoxMenu->TrackPopup(at.x, at.y);
  m_strMenuOwner = name;
  m_pTextBoxMenu->SetName(name);
}

void CBaseHandler::DestroyTextBoxMenu() {
  if (!m_pTextBoxMenu) return;
  if (m_pTextBoxMenu->m_hWnd) m_pTextBoxMenu->DestroyWindow();
  delete m_pTextBoxMenu;
  m_pTextBoxMenu = nullptr;
}
