/*
 * Runs the settings dialog as an edit that can be undone. OnInitialize copies the stored settings
 * into members and controls, and later changes go through MarkPending, which enables "Apply".
 * Moving the transparency slider also changes the main window and the setting in memory at once,
 * while m_nTransparency keeps the value to go back to. "OK" and "Apply" apply the language first,
 * then save, then remember the slider's value; "Cancel" and OnDestroy restore the remembered one
 * while changes are pending.
 */
#include "panel/shell/app_setting_handler.h"

#include <algorithm>

#include "panel/shell/app_settings.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/win32/message_box.h"

// The scale is reversed: position 9 gives 1 percent, position 8 gives d = 2 and 140 / 9 = 15, and
// position 0 gives 700 / 9 = 77. A d that truncates to 1 is not scaled, so the top of the slider
// stays at 1 percent instead of jumping to 7.
int TransparencyOfSliderPos(float pos) {
  const float d = 10.0f - std::clamp(pos, 0.0f, 9.0f);
  int percent = static_cast<int>(d);
  if (percent > 1.1) percent = static_cast<int>((d * 70) / 9.0);
  return percent;
}

// Undoes the conversion for whole positions: 15 percent gives 15 * 9 / 70 = 1 after truncation and
// so position 8, and 1 percent gives position 9.
float SliderPosOfTransparency(int percent) {
  // Above 77 % the formula runs below the slider's range.
  const float pos = static_cast<float>(9 - static_cast<int>((percent * 9) / 70.0));
  return std::clamp(pos, 0.0f, 9.0f);
}

namespace {

CSungladeDlg* MainWindow() {
  CSungladeApp* app = GetSungladeApp();
  return app ? app->m_pMainDlg : nullptr;
}

// Fills an empty read-only combo with the one value, selected and disabled.
void ShowReadOnly(CxSkinCtrl* control, const std::u16string& value) {
  auto* combo = dynamic_cast<IxSkinComboBox*>(control);
  if (!combo) return;
  // Added just once, so a second call does not repeat the entry.
  if (combo->GetCount() == 0) {
    const int index = combo->AddString(value);
    combo->SetItemValue(index, value);
  }
  combo->SetCurSel(0, TRUE);
  control->EnableWindow(FALSE, FALSE);
}

}  // namespace

void CAppSettingHandler::OnInitialize() {
  CAppSettings* settings = GetAppSettings();
  // Done before the settings are checked, so "Apply" starts disabled even when there are none.
  EnableControl(u"Apply", FALSE);
  if (!settings) return;
  if (CxSkinCtrl* device = FindControl(u"AudioDevice")) ShowReadOnly(device, settings->GetAudioDevice());
  if (auto* tray = dynamic_cast<IxSkinButton*>(FindControl(u"SystemTray"))) {
    m_bTray = settings->SystemTray ? TRUE : FALSE;
    tray->SetCheck(m_bTray, FALSE);
  }
  if (auto* slider = dynamic_cast<IxSkinSlider*>(FindControl(u"UITransparent"))) {
    m_nTransparency = settings->UITransparent;
    slider->SetPos(SliderPosOfTransparency(m_nTransparency), FALSE);
  }
  if (FindControl(u"MultiLanguage")) {
    // The culture must be known before the list is filled, because FillLanguageList selects the
    // entry that matches it.
    m_strCulture = settings->GetMultiLanguage();
    FillLanguageList();
  }
  if (CxSkinCtrl* skin = FindControl(u"Skin")) ShowReadOnly(skin, settings->GetSkin());
  if (auto* welcome = dynamic_cast<IxSkinButton*>(FindControl(u"DisableWelcomeMsg"))) {
    m_bWelcomeDisabled = settings->WelcomeMsg == 0 ? TRUE : FALSE;
    welcome->SetCheck(m_bWelcomeDisabled, FALSE);
  }
}

// Each entry shows the language's name and carries the culture code as its value, which
// ApplyLanguage reads back. Cultures the language table has no name for are left out, so an index
// in the list need not match one in kAppCultures. A list that already has entries is left as it
// is.
void CAppSettingHandler::FillLanguageList() {
  auto* combo = dynamic_cast<IxSkinComboBox*>(FindControl(u"MultiLanguage"));
  CSungladeApp* app = GetSungladeApp();
  if (!combo || !app || combo->GetCount() > 0) return;
  int current = -1;
  for (const char16_t* culture : kAppCultures) {
    const std::u16string name = app->GetLanguageString(culture);
    if (name.empty()) continue;
    const int index = combo->AddString(name);
    combo->SetItemValue(index, culture);
    if (m_strCulture == culture) current = index;
  }
  // When the current culture is not offered, the selection is left untouched.
  if (current >= 0) combo->SetCurSel(current, TRUE);
}

void CAppSettingHandler::OnDestroy() {
  // The main window closing its dialogs leaves the preview unapplied.
  if (m_bPending) SetMainTransparency(m_nTransparency);
}

BOOL CAppSettingHandler::IsControlEnabled(const std::u16string& name) {
  return name == u"Apply" ? m_bPending : TRUE;
}

void CAppSettingHandler::UpdateApplyButton() {
  if (CxSkinCtrl* apply = FindControl(u"Apply")) {
    // EnableControl asks IsControlEnabled for the state, so m_bPending must be set before this
    // runs. The redraw is held back here and done by the next call.
    EnableControl(u"Apply", FALSE);
    apply->Redraw(FALSE);
  }
}

void CAppSettingHandler::MarkPending() {
  m_bPending = TRUE;
  UpdateApplyButton();
}

void CAppSettingHandler::SetMainTransparency(int percent) {
  if (CSungladeDlg* window = MainWindow()) window->SetTransparency(percent, TRUE);
  // The setting follows the preview, so restoring the window must restore it too; otherwise a
  // later save would write a value the user had cancelled.
  if (CAppSettings* settings = GetAppSettings()) settings->UITransparent = percent;
}

void CAppSettingHandler::OnComboBoxSelChange(const std::u16string& name, int index) { MarkPending(); }

BOOL CAppSettingHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  MarkPending();
  if (name != u"UITransparent") return FALSE;
  SetMainTransparency(TransparencyOfSliderPos(pos));
  return TRUE;
}

void CAppSettingHandler::SaveSettings() {
  CAppSettings* settings = GetAppSettings();
  if (!settings) return;
  // SetSystemTray also shows or removes the icon, and it compares with the old setting, so the
  // field must not be assigned directly beforehand.
  settings->SetSystemTray(m_bTray);
  settings->WelcomeMsg = m_bWelcomeDisabled ? 0 : 1;
  settings->Save();
}

BOOL CAppSettingHandler::OnButtonClick(const std::u16string& name) {
  CUIDialog* dialog = CUIDialog::FromElement(m_pWindow);
  if (name == u"BtnWinClose" || name == u"Cancel") {
    if (m_bPending) SetMainTransparency(m_nTransparency);
    if (dialog) dialog->EndDialog(IDCANCEL);
    return TRUE;
  }
  if (name == u"OK") {
    if (m_bPending) {
      ApplyLanguage();
      SaveSettings();
      // Kept: the dialog's end must not take the preview back.
      if (auto* slider = dynamic_cast<IxSkinSlider*>(FindControl(u"UITransparent")))
        m_nTransparency = TransparencyOfSliderPos(slider->GetPos());
      m_bPending = FALSE;
    }
    if (dialog) dialog->EndDialog(IDOK);
    return TRUE;
  }
  if (name == u"Apply") {
    // Cleared first, because the button's new state is read from it.
    m_bPending = FALSE;
    UpdateApplyButton();
    ApplyLanguage();
    SaveSettings();
    if (auto* slider = dynamic_cast<IxSkinSlider*>(FindControl(u"UITransparent")))
      m_nTransparency = TransparencyOfSliderPos(slider->GetPos());
    return TRUE;
  }
  if (name == u"SystemTray") {
    MarkPending();
    m_bTray = !m_bTray;
    return TRUE;
  }
  if (name == u"DisableWelcomeMsg") {
    MarkPending();
    m_bWelcomeDisabled = !m_bWelcomeDisabled;
    return TRUE;
  }
  return FALSE;
}

// Texts are turned back into their keys while the old language is still loaded, then the new one
// is loaded and the keys become texts again. Loading first would leave the old texts without a
// table to find their keys in. The dialog and the main window's tree both go through this, and the
// second pass also runs after a failed load, since the controls would otherwise be left showing
// keys.
void CAppSettingHandler::ApplyLanguage() {
  auto* combo = dynamic_cast<IxSkinComboBox*>(FindControl(u"MultiLanguage"));
  CSungladeApp* app = GetSungladeApp();
  if (combo && app && combo->GetCurSel() >= 0) {
    const std::u16string culture = combo->GetItemValue(combo->GetCurSel());
    if (!culture.empty() && culture != m_strCulture) {
      CSungladeDlg* window = MainWindow();
      CMainHandler* main = window ? window->GetMainHandler() : nullptr;
      CLayerWnd* mainRoot = main && window ? &window->GetRoot() : nullptr;
      if (m_pWindow) ApplyLanguageToTree(m_pWindow, FALSE);
      if (mainRoot) ApplyLanguageToTree(mainRoot, FALSE);
      // A culture that does not load keeps the texts in use, and the culture that has them.
      const BOOL loaded = app->LoadLanguage(culture);
      if (main && loaded) main->ReloadPage();
      if (m_pWindow) ApplyLanguageToTree(m_pWindow, TRUE);
      if (mainRoot) ApplyLanguageToTree(mainRoot, TRUE);
      if (main) {
        main->ApplyLanguageToDeviceList();
        main->ApplyLanguageToStatusPanel();
      }
      if (m_pWindow) m_pWindow->Invalidate(TRUE);
      if (mainRoot) mainRoot->Invalidate(TRUE);
      if (loaded) m_strCulture = culture;
    }
  }
  // Runs even when nothing changed, so the settings hold the culture really in use when
  // SaveSettings writes them.
  if (CAppSettings* settings = GetAppSettings()) settings->MultiLanguage = m_strCulture;
}
