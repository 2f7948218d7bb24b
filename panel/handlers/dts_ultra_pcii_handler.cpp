/*
 * Drives a page whose settings sit in m_settings and are mirrored in driver keys. A click or
 * slider move picks an operation by the control's name, the operation writes the driver and
 * reports the key, and OnInitialize then reloads m_settings through LoadFromDriver and sets the
 * controls from it. Since both listeners end with that refresh, the setters need not touch a
 * control themselves. The settings show only with two channels and the digital live key at 0. An
 * SPDIF endpoint serves both speaker and headphone mode, so there several controls depend on
 * s2Mode.
 */
#include "panel/handlers/dts_ultra_pcii_handler.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"

namespace {

constexpr char16_t kEnable[] = u"Enable_UltraPCIIPlus";
constexpr char16_t kHwVolume[] = u"DTSUPCII_HWVol_Control";
constexpr char16_t kS2Mode[] = u"DTSUPCII_S2_Mode";
constexpr char16_t kLeq[] = u"DTSUPCII_LEQ_Enable";
constexpr char16_t kLeqLow[] = u"DTSUPCII_LEQ_LF_Level";
constexpr char16_t kLeqHigh[] = u"DTSUPCII_LEQ_HF_Level";
constexpr char16_t kBoost[] = u"DTSUPCII_Boost_Enable";
constexpr char16_t kBoostLevel[] = u"DTSUPCII_Boost_Level";
constexpr char16_t kSymmetry[] = u"DTSUPCII_Symmetry_Enable";
constexpr char16_t kAde[] = u"DTSUPCII_ADE_Enable";
constexpr char16_t kS2[] = u"DTSUPCII_S2_Enable";
constexpr char16_t kVoiceGain[] = u"DTSUPCII_S2_VoiceGain";
constexpr char16_t kStage[] = u"DTSUPCII_S2_StageExpansion";
constexpr char16_t kBass[] = u"DTSUPCII_Bass_Enable";
constexpr char16_t kBassLevel[] = u"DTSUPCII_Bass_Level";
constexpr char16_t kChannels[] = u"DevChannelNumControl";
constexpr char16_t kDigitalLive[] = u"DolbyDigitalLiveControl";
constexpr char16_t kDefaultsQuery[] = u"DTSUPCII_GetDefaultPropertiesForProfile";

// These must match the codes EndpointTypeFromName answers. An endpoint of another type gets no
// default profile but is otherwise laid out like speakers and headphones.
constexpr int kSpeakerType = 1, kSpdifOutType = 4, kHeadPhoneType = 7;

// Copying the bytes avoids the alignment and aliasing rules a pointer cast would have to meet. The
// caller must keep offset + 4 within the record: the largest offset used is 88, so the record
// needs at least 92 bytes.
int32_t IntAt(const std::vector<BYTE>& record, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, record.data() + offset, 4);
  return value;
}

float FloatAt(const std::vector<BYTE>& record, size_t offset) {
  float value = 0;
  std::memcpy(&value, record.data() + offset, 4);
  return value;
}

// The information dialog's own handler: any of its buttons closes it.
class CUltraPCIIInfoHandler : public CBaseHandler {
 public:
  CUltraPCIIInfoHandler() : CBaseHandler(u"DialogInfo_DTS") {}
  BOOL OnButtonClick(const std::u16string&) override {
    if (CUIDialog* dialog = CUIDialog::FromElement(m_pWindow)) dialog->EndDialog(1);
    return TRUE;
  }
};

}  // namespace

// ---- Writes ----

void CDTSUltraPCIIHandler::Report(LPCWSTR key, BOOL status) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, status);
}

BOOL CDTSUltraPCIIHandler::ToggleEnable() {
  // The member is reversed before the write, so after a failed write it differs from the driver
  // until LoadFromDriver reads the key again.
  m_settings.enable = m_settings.enable == 0 ? 1 : 0;
  int32_t value = m_settings.enable;
  if (WriteSwitch(GetDriverInstance(), kEnable, value) != kResultOk) return FALSE;
  // Switching on also sets the kHwVolume key to 1, and its result does not change the answer.
  // Switching off leaves that key as it is.
  if (value == 1) {
    DisableConflictsForUltraPCII();
    int32_t on = 1;
    WriteSwitch(GetDriverInstance(), kHwVolume, on);
  }
  Report(kEnable, TRUE);
  return TRUE;
}

BOOL CDTSUltraPCIIHandler::SetS2Mode(int mode) {
  m_settings.s2Mode = mode;
  // The mode is an integer property, not a switch. LoadDefaults, LoadFromDriver and IsStale use
  // kValueInteger for this key too, and the four places have to stay alike.
  int32_t value = mode;
  if (GetDriverInstance()->SetProperty(kS2Mode, &value, kValueInteger, 4, nullptr, 0, 0) != kResultOk) return FALSE;
  Report(kS2Mode, TRUE);
  return TRUE;
}

// Works from the loaded member rather than a fresh read, so LoadFromDriver must have run before.
// Any nonzero value becomes 0: 0 gives 1, 1 gives 0, and 5 would give 0 as well.
BOOL CDTSUltraPCIIHandler::Toggle(int32_t* member, LPCWSTR key) {
  *member = *member == 0 ? 1 : 0;
  int32_t value = *member;
  if (WriteSwitch(GetDriverInstance(), key, value) != kResultOk) return FALSE;
  Report(key, TRUE);
  return TRUE;
}

// In contrast to Toggle, the member changes only after the driver took the value, so a failed
// write leaves the old level in it. Levels are reported with FALSE, switches and the mode with
// TRUE.
BOOL CDTSUltraPCIIHandler::SetLevel(float* member, LPCWSTR key, float level) {
  if (GetDriverInstance()->SetProperty(key, &level, kValueFloat, 4, nullptr, 0, 0) != kResultOk) return FALSE;
  *member = level;
  Report(key, FALSE);
  return TRUE;
}

BOOL CDTSUltraPCIIHandler::ToggleLEQ() { return Toggle(&m_settings.leq, kLeq); }
BOOL CDTSUltraPCIIHandler::SetLEQLowLevel(float level) { return SetLevel(&m_settings.leqLow, kLeqLow, level); }
BOOL CDTSUltraPCIIHandler::SetLEQHighLevel(float level) { return SetLevel(&m_settings.leqHigh, kLeqHigh, level); }
BOOL CDTSUltraPCIIHandler::ToggleSymmetry() { return Toggle(&m_settings.symmetry, kSymmetry); }
BOOL CDTSUltraPCIIHandler::ToggleBoost() { return Toggle(&m_settings.boost, kBoost); }

BOOL CDTSUltraPCIIHandler::SetBoostLevel(float level) {
  // This level is a whole number in the driver although the slider works in floats. The cast cuts
  // toward zero, so a slider at 6.8 writes 6, and the refresh after the move puts the slider back
  // to 6.
  int32_t value = static_cast<int32_t>(level);
  if (WriteSwitch(GetDriverInstance(), kBoostLevel, value) != kResultOk) return FALSE;
  m_settings.boostLevel = value;
  Report(kBoostLevel, FALSE);
  return TRUE;
}

BOOL CDTSUltraPCIIHandler::ToggleADE() { return Toggle(&m_settings.ade, kAde); }
BOOL CDTSUltraPCIIHandler::ToggleS2() { return Toggle(&m_settings.s2, kS2); }
BOOL CDTSUltraPCIIHandler::SetS2VoiceGain(float level) { return SetLevel(&m_settings.voiceGain, kVoiceGain, level); }
BOOL CDTSUltraPCIIHandler::SetS2StageExpansion(float level) {
  return SetLevel(&m_settings.stageExpansion, kStage, level);
}
BOOL CDTSUltraPCIIHandler::ToggleBass() { return Toggle(&m_settings.bass, kBass); }
BOOL CDTSUltraPCIIHandler::SetBassLevel(float level) { return SetLevel(&m_settings.bassLevel, kBassLevel, level); }

// Clears the section switches and the levels but leaves the main switch and the speaker or
// headphone mode alone. The single results are not looked at; the closing refresh shows whatever
// the driver holds afterwards.
void CDTSUltraPCIIHandler::Reset() {
  IDriverInstance* driver = GetDriverInstance();
  for (LPCWSTR key : {kLeq, kSymmetry, kBoost, kAde, kS2, kBass, kBoostLevel}) {
    int32_t zero = 0;
    WriteSwitch(driver, key, zero);
  }
  // These keys take floats and need kValueFloat, hence a loop of their own. The boost level
  // belongs to the loop above because it is written as a whole number.
  for (LPCWSTR key : {kLeqLow, kLeqHigh, kVoiceGain, kStage, kBassLevel}) {
    float zero = 0;
    driver->SetProperty(key, &zero, kValueFloat, 4, nullptr, 0, 0);
  }
  OnInitialize();
}

// ---- Defaults ----

int32_t CDTSUltraPCIIHandler::ProfileFor(int32_t speakers, int32_t headphones) {
  IDriverInstance* driver = GetDriverInstance();
  // Speakers and headphones decide by themselves; SPDIF can feed either, so the mode decides
  // there. With s2Mode 1 on SPDIF, SelectGame loads kUltraGameHeadphones. Any other endpoint gives
  // -1, on which the callers skip the load, so a real profile number must not be negative.
  switch (driver->EndpointTypeFromName(driver->GetCurrentEndpointName())) {
    case kSpeakerType: return speakers;
    case kHeadPhoneType: return headphones;
    case kSpdifOutType: return m_settings.s2Mode == 0 ? speakers : headphones;
    default: return -1;
  }
}

void CDTSUltraPCIIHandler::SelectGame() {
  if (const int32_t profile = ProfileFor(kUltraGameSpeakers, kUltraGameHeadphones); profile >= 0) LoadDefaults(profile);
}
void CDTSUltraPCIIHandler::SelectMusic() {
  if (const int32_t profile = ProfileFor(kUltraMusicSpeakers, kUltraMusicHeadphones); profile >= 0)
    LoadDefaults(profile);
}
void CDTSUltraPCIIHandler::SelectMovie() {
  if (const int32_t profile = ProfileFor(kUltraMovieSpeakers, kUltraMovieHeadphones); profile >= 0)
    LoadDefaults(profile);
}

void CDTSUltraPCIIHandler::LoadDefaults(int32_t profile) {
  IDriverInstance* driver = GetDriverInstance();
  // Zeroed, and nothing written when the DLL gives no record: its bytes would be undefined.
  std::vector<BYTE> record(kUltraPCIIDefaultsBytes, 0);
  void* buffer = record.data();
  // The profile number is the query's argument and, like the buffer, is passed by the address of a
  // pointer. Both locals have to outlive the call.
  int32_t index = profile;
  void* args = &index;
  if (driver->GetProperty(kDefaultsQuery, &buffer, kValueBlock, kUltraPCIIDefaultsBytes, &args, kValueInteger, 4, 1,
                          0) == kResultOk) {
    // The record is read by fixed byte offsets, and each one must be paired with the right reader:
    // IntAt for the switches and the mode, FloatAt for the levels. The main switch is not among
    // the keys written, so loading a profile turns the effect neither on nor off.
    auto writeInt = [&](LPCWSTR key, int type, int32_t value) { driver->SetProperty(key, &value, type, 4, nullptr, 0, 0); };
    auto writeFloat = [&](LPCWSTR key, float value) { driver->SetProperty(key, &value, kValueFloat, 4, nullptr, 0, 0); };
    writeInt(kLeq, kValueSwitch, IntAt(record, 72));
    writeFloat(kLeqLow, FloatAt(record, 88));
    writeInt(kSymmetry, kValueSwitch, IntAt(record, 56));
    writeInt(kBoost, kValueSwitch, IntAt(record, 40));
    // The record holds this level as a float while the key takes a whole number, so it is read as
    // a float and then converted. IntAt would return the bit pattern instead: 1086324736 for a
    // level of 6.0.
    writeInt(kBoostLevel, kValueSwitch, static_cast<int32_t>(FloatAt(record, 48)));
    // A profile carries the mode too, so loading one can move the page between speaker and
    // headphone mode.
    writeInt(kS2Mode, kValueInteger, IntAt(record, 4));
    writeInt(kS2, kValueSwitch, IntAt(record, 0));
    writeFloat(kVoiceGain, FloatAt(record, 20));
    writeFloat(kStage, FloatAt(record, 8));
    writeInt(kAde, kValueSwitch, IntAt(record, 64));
    writeInt(kBass, kValueSwitch, IntAt(record, 24));
    writeFloat(kBassLevel, FloatAt(record, 28));
  }
  // Runs after a failed query as well; the page then shows the settings the driver already had.
  OnInitialize();
}

// ---- Dialogs ----

void CDTSUltraPCIIHandler::ShowAbout() {
  CSungladeApp* app = GetSungladeApp();
  if (!app) return;
  CUIDialog dialog(kMarkupDialogId, CUIDialog::FromElement(m_pWindow));
  dialog.m_strMarkupFile = app->m_skinFolder + u"DialogInfo_DTS" + u".rvl";
  // The window has to be set before DoModal, because the handler finds the dialog to close through
  // m_pWindow. If the allocation fails, the dialog still opens, only without this handler.
  if (auto* handler = new (std::nothrow) CUltraPCIIInfoHandler()) {
    handler->SetWindow(&dialog.GetRoot());
    dialog.SetHandler(handler);
  }
  dialog.DoModal();
}

// OnButtonClick goes on to OnInitialize after this call, so the handler must still be alive when
// EndDialog returns.
void CDTSUltraPCIIHandler::Exit() {
  if (CUIDialog* host = CUIDialog::FromElement(m_pWindow)) host->EndDialog(2);
}

// ---- Refresh ----

void CDTSUltraPCIIHandler::LoadFromDriver() {
  IDriverInstance* driver = GetDriverInstance();
  // Each value arrives in a local and reaches the member only on kResultOk. A failed read
  // therefore keeps the member's former value instead of turning it into 0.
  auto readInt = [&](LPCWSTR key, int type, int32_t* member) {
    int32_t value = 0;
    void* buffer = &value;
    if (driver->GetProperty(key, &buffer, type, 4, nullptr, 0, 0, 1, 0) == kResultOk) *member = value;
  };
  auto readFloat = [&](LPCWSTR key, float* member) {
    float value = 0;
    void* buffer = &value;
    if (driver->GetProperty(key, &buffer, kValueFloat, 4, nullptr, 0, 0, 1, 0) == kResultOk) *member = value;
  };
  readInt(kEnable, kValueSwitch, &m_settings.enable);
  readInt(kLeq, kValueSwitch, &m_settings.leq);
  readInt(kBoost, kValueSwitch, &m_settings.boost);
  readInt(kSymmetry, kValueSwitch, &m_settings.symmetry);
  readInt(kAde, kValueSwitch, &m_settings.ade);
  readInt(kS2, kValueSwitch, &m_settings.s2);
  readInt(kBass, kValueSwitch, &m_settings.bass);
  readInt(kBoostLevel, kValueSwitch, &m_settings.boostLevel);
  readInt(kS2Mode, kValueInteger, &m_settings.s2Mode);
  readFloat(kLeqLow, &m_settings.leqLow);
  readFloat(kLeqHigh, &m_settings.leqHigh);
  readFloat(kVoiceGain, &m_settings.voiceGain);
  readFloat(kStage, &m_settings.stageExpansion);
  readFloat(kBassLevel, &m_settings.bassLevel);
}

void CDTSUltraPCIIHandler::OnInitialize() {
  IDriverInstance* driver = GetDriverInstance();
  int32_t channels = 0, digitalLive = 0;
  // A 16-bit count in a 4-byte word; a failed read counts as 0 and shows the warning.
  if (!ReadSwitch(driver, kChannels, &channels, 2)) channels = 0;
  // Drops the half of the word that is not part of the count: 0x00050002 becomes 2.
  channels &= 0xFFFF;
  if (!ReadSwitch(driver, kDigitalLive, &digitalLive)) digitalLive = 0;
  // The two failures work in opposite directions: an unreadable channel count blocks the settings,
  // an unreadable digital live key does not.
  const BOOL main = channels == 2 && digitalLive == 0;
  ShowWarningContent(main);
  if (main) {
    LoadFromDriver();
    const bool spdif = driver->EndpointTypeFromName(driver->GetCurrentEndpointName()) == kSpdifOutType;
    const UltraPCIISettings& s = m_settings;
    const bool on = s.enable != 0;
    // These are not opposites. With a mode other than 0 or 1 both are false: the radio choice
    // below falls to RbHeadPhone, while on SPDIF both mode-dependent buttons are hidden.
    const bool speakerMode = s.s2Mode == 0, headphoneMode = s.s2Mode == 1;
    // This helper and the three after it skip a control the page does not have, and they leave the
    // drawing to the one Invalidate at the end.
    auto check = [&](const char16_t* name, bool selected) {
      if (auto* button = dynamic_cast<IxSkinButton*>(FindControl(name))) button->SetCheck(selected, FALSE);
    };
    // The last flag counts on SPDIF, the one before it on other endpoints. With the effect and
    // boost on and headphone mode set, LoudnessEnhancementLevel gets true and false: usable on a
    // speaker endpoint, disabled on SPDIF.
    auto enable = [&](const char16_t* name, bool enabled, bool enabledOnSpdif) {
      if (CxSkinCtrl* control = FindControl(name)) control->EnableWindow((spdif ? enabledOnSpdif : enabled), FALSE);
    };
    auto position = [&](const char16_t* name, float pos) {
      if (auto* slider = dynamic_cast<IxSkinSlider*>(FindControl(name))) slider->SetPos(pos, FALSE);
    };
    auto visible = [&](const char16_t* name, bool shown) {
      if (CxSkinCtrl* control = FindControl(name)) control->SetVisible(shown, FALSE);
    };

    check(u"BtnEnableDTSUPC", on);
    enable(u"Canvas_Speaker", on, on);
    enable(u"Canvas_HeadPhone", on, on);
    if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(speakerMode ? u"RbSpeaker" : u"RbHeadPhone")))
      radio->SelectInGroup(FALSE);
    for (const char16_t* name : {u"BtnAbout", u"BtnGame", u"BtnMusic", u"BtnMovie", u"BtnReset", u"TextEnhancement"})
      enable(name, on, on);
    check(u"BtnEnableSurroundEnhancement", s.leq != 0);
    enable(u"BtnEnableSurroundEnhancement", on, on);
    enable(u"TextSurroundEnhancement", on, on);
    // A level needs both the main switch and its section's own switch. With the effect on and leq
    // 0 the two sliders are disabled but still placed at their stored levels. The S2 and bass
    // sections follow the same pattern.
    const bool leq = on && s.leq != 0;
    enable(u"TextLowFrequencyLevel", leq, leq);
    position(u"LowFrequencyLevel", s.leqLow);
    enable(u"LowFrequencyLevel", leq, leq);
    enable(u"TextHighFrequencyLevel", leq, leq);
    position(u"HighFrequencyLevel", s.leqHigh);
    enable(u"HighFrequencyLevel", leq, leq);
    enable(u"TextSymmetryBoost", on, on);
    check(u"BtnEnableLoudnessLeveling", s.boost != 0);
    // On SPDIF the mode swaps two buttons: mode 0 shows this one, mode 1 the symmetry button
    // further down. On other endpoints the visibility of both is left as it is.
    if (spdif) visible(u"BtnEnableLoudnessLeveling", speakerMode);
    enable(u"BtnEnableLoudnessLeveling", on, on);
    enable(u"TextLoudnessLeveling", on, on);
    enable(u"TextLoudnessEnhancementLevel", on, on && speakerMode);
    position(u"LoudnessEnhancementLevel", static_cast<float>(s.boostLevel));
    enable(u"LoudnessEnhancementLevel", on && s.boost != 0, on && s.boost != 0 && speakerMode);
    check(u"BtnEnableSymmetryLoudnessLeveling", s.symmetry != 0);
    if (spdif) visible(u"BtnEnableSymmetryLoudnessLeveling", headphoneMode);
    enable(u"BtnEnableSymmetryLoudnessLeveling", on, on);
    // From here to the dynamics text, SPDIF offers the controls in headphone mode only; other
    // endpoints ask just for the main switch.
    enable(u"TextAudioRestoration", on, on && headphoneMode);
    check(u"BtnEnableDynamicsEnhancement", s.ade != 0);
    enable(u"BtnEnableDynamicsEnhancement", on, on && headphoneMode);
    enable(u"TextDynamicsEnhancement", on, on && headphoneMode);
    enable(u"TextSurroundSensation", on, on);
    check(u"BtnEnableSpectralEnhancement", s.s2 != 0);
    enable(u"BtnEnableSpectralEnhancement", on, on);
    enable(u"TextSpectralEnhancement", on, on);
    const bool s2 = on && s.s2 != 0;
    enable(u"TextVoiceClarificationLevel", s2, s2);
    position(u"VoiceClarificationLevel", s.voiceGain);
    enable(u"VoiceClarificationLevel", s2, s2);
    enable(u"TextCenterStageExpansion", s2, s2);
    position(u"CenterStageExpansion", s.stageExpansion);
    enable(u"CenterStageExpansion", s2, s2);
    check(u"BtnEnableBassEnhancement", s.bass != 0);
    enable(u"BtnEnableBassEnhancement", on, on);
    enable(u"TextBassEnhancement", on, on);
    const bool bass = on && s.bass != 0;
    enable(u"TextBassEnhancementLevel", bass, bass);
    position(u"BassEnhancementLevel", s.bassLevel);
    enable(u"BassEnhancementLevel", bass, bass);
  }
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

BOOL CDTSUltraPCIIHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  enum class Kind { Int, Float };
  struct Row {
    LPCWSTR key;
    int type;
    int size;
    Kind kind;
  };
  // The order matters. The channel count and the digital live key come before kEnable because they
  // choose between settings and warning even while the effect is off. Rows after kEnable are
  // compared only while the effect is on.
  static const Row kRows[] = {
      {kChannels, kValueSwitch, 2, Kind::Int},     {kDigitalLive, kValueSwitch, 4, Kind::Int},
      {kEnable, kValueSwitch, 4, Kind::Int},       {kS2Mode, kValueInteger, 4, Kind::Int},
      {kLeq, kValueSwitch, 4, Kind::Int},          {kLeqLow, kValueFloat, 4, Kind::Float},
      {kLeqHigh, kValueFloat, 4, Kind::Float},     {kSymmetry, kValueSwitch, 4, Kind::Int},
      {kBoost, kValueSwitch, 4, Kind::Int},        {kBoostLevel, kValueSwitch, 4, Kind::Int},
      {kAde, kValueSwitch, 4, Kind::Int},          {kS2, kValueSwitch, 4, Kind::Int},
      {kVoiceGain, kValueSwitch, 4, Kind::Int},    {kStage, kValueFloat, 4, Kind::Float},
      {kBass, kValueSwitch, 4, Kind::Int},         {kBassLevel, kValueSwitch, 4, Kind::Int},
  };
  for (const Row& row : kRows) {
    // Floats compare as floats, a 2-byte value only in its own bytes.
    if (row.kind == Kind::Float) {
      if (ReadLiveAndCached<float>(driver, row.key, row.type, row.size).Differs()) return TRUE;
    } else if (row.size == 2) {
      if (ReadLiveAndCached<uint16_t>(driver, row.key, row.type, row.size).Differs()) return TRUE;
    } else {
      const auto read = ReadLiveAndCached<uint32_t>(driver, row.key, row.type, row.size);
      if (read.Differs()) return TRUE;
      // Reached only when the switch has not changed. At 0 the remaining rows are skipped. The
      // test compares addresses, which holds because the table stores the array kEnable itself.
      if (row.key == kEnable && read.live == 0) return FALSE;
    }
  }
  return FALSE;
}

// ---- Listeners ----

BOOL CDTSUltraPCIIHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableDTSUPC") ToggleEnable();
  else if (name == u"RbSpeaker") SetS2Mode(0);
  else if (name == u"RbHeadPhone") SetS2Mode(1);
  else if (name == u"BtnAbout") ShowAbout();
  else if (name == u"BtnGame") SelectGame();
  else if (name == u"BtnMusic") SelectMusic();
  else if (name == u"BtnMovie") SelectMovie();
  else if (name == u"BtnEnableSurroundEnhancement") ToggleLEQ();
  else if (name == u"BtnEnableLoudnessLeveling") ToggleBoost();
  else if (name == u"BtnEnableSymmetryLoudnessLeveling") ToggleSymmetry();
  else if (name == u"BtnEnableDynamicsEnhancement") ToggleADE();
  else if (name == u"BtnEnableSpectralEnhancement") ToggleS2();
  else if (name == u"BtnEnableBassEnhancement") ToggleBass();
  else if (name == u"BtnReset") Reset();
  else if (name == u"ChannelsSetting") RequestSettingPage();
  else if (name == u"BtnSampleRate") RequestSamplingRatePage();
  else if (name == u"BtnExit") Exit();
  // Runs for every name, also after operations that refreshed already, such as Reset. It brings
  // the controls back to the driver's values when an operation failed. The answer is TRUE even for
  // a name not in the chain.
  OnInitialize();
  return TRUE;
}

BOOL CDTSUltraPCIIHandler::OnSliderPosChanged(const std::u16string& name, float pos, int) {
  BOOL known = TRUE;
  if (name == u"LowFrequencyLevel") SetLEQLowLevel(pos);
  else if (name == u"HighFrequencyLevel") SetLEQHighLevel(pos);
  else if (name == u"LoudnessEnhancementLevel") SetBoostLevel(pos);
  else if (name == u"VoiceClarificationLevel") SetS2VoiceGain(pos);
  else if (name == u"CenterStageExpansion") SetS2StageExpansion(pos);
  else if (name == u"BassEnhancementLevel") SetBassLevel(pos);
  else known = FALSE;
  // The refresh sets the moved slider from the driver's value again, so a refused level springs
  // back. An unknown slider also causes a refresh but is answered with FALSE.
  OnInitialize();
  return known;
}
