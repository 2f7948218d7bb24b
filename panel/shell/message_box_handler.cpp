/*
 * Fills a message box from the language table, then turns each button press into the result code
 * that ends the hosting dialog. Clicks by name and commands by control id meet in one name lookup,
 * which calls the matching answer method; that method passes an ID constant to the dialog found
 * from the handler's window. The welcome dialog ends the same way and also has a toggle that it
 * writes to the application settings.
 */
#include "panel/shell/message_box_handler.h"

#include "panel/shell/app_settings.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_ctrl.h"

namespace {

void EndDialogOf(CLayerWnd* window, int result) {
  if (CUIDialog* dialog = CUIDialog::FromElement(window)) dialog->EndDialog(result);
}

std::u16string LanguageString(const char16_t* key) {
  CSungladeApp* app = GetSungladeApp();
  return app ? app->GetLanguageString(key) : std::u16string();
}

// The decimal number at the start of the text; 0 when there is none.
int LeadingNumber(const std::u16string& text) {
  int value = 0;
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == u'-';
  if (negative || (i < text.size() && text[i] == u'+')) ++i;
  // The bound is tested before a digit is added, so the value stays below one billion and cannot
  // overflow: "1234567890" gives 123456789. Reading stops at the first other character, so "-5x"
  // gives -5.
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && value < 100000000; ++i) value = value * 10 + (text[i] - u'0');
  return negative ? -value : value;
}

}  // namespace

void CMessageBoxHandler::OnInitialize() {
  if (CxSkinCtrl* title = FindControl(u"ml_Message_Title")) title->SetText(LanguageString(u"ml_Message_Title"));
  if (CxSkinCtrl* text = FindControl(u"ml_Message_Text")) text->SetText(LanguageString(u"ml_Message_Text"));
  const int type = LeadingNumber(LanguageString(u"ml_Message_Type"));
  // The second hex digit picks the icon and the low three bits the buttons. Decimal 52 is 0x34:
  // 0x30 keeps WarningIcon, and the remaining 4 keeps BtnYes and BtnNo. Type 0 hides all three
  // icons and keeps BtnClose.
  const int icon = type & 0xF0;
  // The skin shows every icon and button; the type keeps its own.
  auto hideUnless = [this](const char16_t* name, bool used) {
    if (CxSkinCtrl* control = FindControl(name); control && !used) control->ShowWindow(SW_HIDE);
  };
  hideUnless(u"ConfirmIcon", icon == 0x40);
  hideUnless(u"WarningIcon", icon == 0x30);
  hideUnless(u"ErrorIcon", icon == 0x10);
  const bool twoButtons = (type & 0x07) != 0;
  hideUnless(u"BtnClose", !twoButtons);
  hideUnless(u"BtnYes", twoButtons);
  hideUnless(u"BtnNo", twoButtons);
}

bool CMessageBoxHandler::Answer(const std::u16string& name) {
  if (name == u"BtnClose") {
    OnClose();
  } else if (name == u"BtnWinClose") {
    OnCancel();
  } else if (name == u"BtnYes") {
    OnYes();
  } else if (name == u"BtnNo") {
    OnNo();
  } else {
    return false;
  }
  return true;
}

BOOL CMessageBoxHandler::OnButtonClick(const std::u16string& name) {
  Answer(name);
  return TRUE;
}

int CMessageBoxHandler::OnCommand(int controlId) { return Answer(GetControlNameById(controlId)) ? 0 : -1; }

void CMessageBoxHandler::EndHostDialog(int result) { EndDialogOf(m_pWindow, result); }
void CMessageBoxHandler::OnYes() { EndHostDialog(IDYES); }
void CMessageBoxHandler::OnNo() { EndHostDialog(IDNO); }
void CMessageBoxHandler::OnCancel() { EndHostDialog(IDCANCEL); }
void CMessageBoxHandler::OnClose() { EndHostDialog(IDOK); }

void CWelcomeMsgHandler::OnInitialize() {
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

BOOL CWelcomeMsgHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnExit") {
    EndDialogOf(m_pWindow, IDCANCEL);
  } else if (name == u"BtnDisableWelcomeMsg") {
    // The flag starts TRUE in a new handler, so its first click stores 0 and its second stores 1.
    m_bWelcome = !m_bWelcome;
    if (CAppSettings* settings = GetAppSettings()) {
      settings->WelcomeMsg = m_bWelcome ? 1 : 0;
      settings->Save();
    }
  }
  return TRUE;
}
