// The application settings dialog: language, tray icon, welcome message and the main window's
// transparency, collected here and written to the settings file by "OK" or "Apply". The transparency is
// previewed on the main window while the slider moves and taken back when the dialog is left unapplied.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"

// The cultures offered, in this order.
inline constexpr const char16_t* kAppCultures[] = {u"da-DK", u"de-DE", u"en-US", u"es-ES", u"fr-FR", u"id-ID",
                                                   u"it-IT", u"ja-JP", u"ko-KR", u"nl-NL", u"pt-PT", u"ru-RU",
                                                   u"sv-SE", u"th-TH", u"tr-TR", u"zh-CN", u"zh-TW"};

// Slider position (0..9) to the main window's transparency percent, and back; the position is held to 0..9.
int TransparencyOfSliderPos(float pos);
float SliderPosOfTransparency(int percent);

class CAppSettingHandler : public CBaseHandler {
 public:
  CAppSettingHandler() : CBaseHandler(u"AppSettingHandler") {}

  void OnInitialize() override;
  void OnDestroy() override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  BOOL OnButtonClick(const std::u16string& name) override;
  void OnComboBoxSelChange(const std::u16string& name, int index) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  void UpdateApplyButton();
  void FillLanguageList();
  void ApplyLanguage();

  BOOL IsPending() const { return m_bPending; }
  int GetRememberedTransparency() const { return m_nTransparency; }

 private:
  void MarkPending();
  // The main window's transparency and the setting in memory.
  void SetMainTransparency(int percent);
  void SaveSettings();

  BOOL m_bPending = FALSE;
  int m_nTransparency = 10;
  std::u16string m_strCulture = u"zh-CN";
  BOOL m_bTray = TRUE;
  BOOL m_bWelcomeDisabled = TRUE;
};
