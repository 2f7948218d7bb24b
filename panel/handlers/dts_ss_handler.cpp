/*
 * Keeps one page of controls in step with a set of driver keys. This class holds no setting in a
 * member: getters and setters go to the driver through Read and Write. OnButtonClick and
 * OnSliderPosChanged turn a control's name into a setter call, the setter writes the key and
 * reports it to the main handler, and OnInitialize fills the whole page when two channels run.
 * IsStale compares live with cached values to tell whether the page is out of date.
 */
#include "panel/handlers/dts_ss_handler.h"

#include <cmath>
#include <utility>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"

namespace {

constexpr char16_t kSwitchKey[] = u"Enable_SURRSENS_LFX";
constexpr char16_t kUseHPKey[] = u"Enable_SURRSENS_USEHP";
constexpr char16_t kContentKey[] = u"SURRSENS_CONTENTTYPE";
constexpr char16_t kExpansionKey[] = u"SURRSENS_EXPFACTOR";
constexpr char16_t kAngleKey[] = u"SURRSENS_SPEAKERANGLE";
constexpr char16_t kMixLFEKey[] = u"SURRSENS_MIXLFE";
constexpr char16_t kClarityKey[] = u"ENABLE_SURRSENS_DIALOGCLARITY";
constexpr char16_t kClarityGainKey[] = u"SURRSENS_DIALOGCLARITY_GAIN";
constexpr char16_t kChannelKey[] = u"DevChannelNumControl";

constexpr char16_t kClarityCanvas[] = u"CanvasDTSVoiceClarityGain";

}  // namespace

// A failed read and a stored 0 look alike to the callers, so a failure appears on the page as
// switch off, speaker output, movie content or a slider at 0.
int32_t CDTSSSHandler::Read(LPCWSTR key) {
  int32_t value = 0;
  if (!ReadSwitch(GetDriverInstance(), key, &value)) return 0;
  return value;
}

int CDTSSSHandler::Write(LPCWSTR key, int32_t value) {
  return WriteSwitch(GetDriverInstance(), key, value);
}

int CDTSSSHandler::WriteAndReport(LPCWSTR key, int32_t value) {
  const int result = Write(key, value);
  Report(key, FALSE);
  return result;
}

void CDTSSSHandler::Report(LPCWSTR key, BOOL bStatus) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, bStatus);
}

// A control that is absent or of another type is skipped without an error. Callers follow up with
// one RedrawPage for all their changes.
void CDTSSSHandler::SetCheck(const std::u16string& name, BOOL checked) {
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(name))) button->SetCheck(checked, FALSE);
}

void CDTSSSHandler::SetEnabled(const std::u16string& name, BOOL enabled, BOOL redraw) {
  if (CxSkinCtrl* control = FindControl(name)) control->EnableWindow(enabled, redraw);
}

void CDTSSSHandler::SelectRadio(const std::u16string& name) {
  if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(name))) radio->SelectInGroup(FALSE);
}

void CDTSSSHandler::RedrawPage() {
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

int32_t CDTSSSHandler::GetEnable() { return Read(kSwitchKey); }
int32_t CDTSSSHandler::GetUseHP() { return Read(kUseHPKey); }
int32_t CDTSSSHandler::GetContentType() { return Read(kContentKey); }
int32_t CDTSSSHandler::GetExpansionFactor() { return Read(kExpansionKey); }
int32_t CDTSSSHandler::GetSpeakerAngle() { return Read(kAngleKey); }
int32_t CDTSSSHandler::GetMixLFE() { return Read(kMixLFEKey); }
int32_t CDTSSSHandler::GetDialogClarity() { return Read(kClarityKey); }
int32_t CDTSSSHandler::GetDialogClarityGain() { return Read(kClarityGainKey); }

// The new state is the reverse of what the driver answers, not of what the button shows. Any
// nonzero value turns to 0; a failed read counts as 0 and so leads to switching on.
int CDTSSSHandler::ToggleEnable() {
  const int32_t enabled = GetEnable() == 0 ? 1 : 0;
  const int result = Write(kSwitchKey, enabled);
  if (result != kResultOk) return result;
  // Runs only when switching on, and only after the write succeeded, so a refused switch-on leaves
  // the conflicting effects alone.
  if (enabled == 1) DisableConflictsForDTSSS();
  SetCheck(u"EnableDTSSS", enabled == 1 ? TRUE : FALSE);
  SetEnabled(u"CanvasEnableDTSSS", enabled == 1 ? TRUE : FALSE, FALSE);
  Report(kSwitchKey, TRUE);
  RedrawPage();
  return kResultOk;
}

int CDTSSSHandler::SetUseHP(int32_t value) {
  const int result = WriteAndReport(kUseHPKey, value);
  // The pictures follow the key as read back through GetUseHP, not the value passed in, so after a
  // failed write they show what the driver still reports.
  UpdateModeDiagrams(TRUE);
  return result;
}

int CDTSSSHandler::SetContentType(int32_t value) { return WriteAndReport(kContentKey, value); }
int CDTSSSHandler::SetExpansionFactor(int32_t value) { return WriteAndReport(kExpansionKey, value); }
int CDTSSSHandler::SetSpeakerAngle(int32_t value) { return WriteAndReport(kAngleKey, value); }
int CDTSSSHandler::SetMixLFE(BOOL on) { return WriteAndReport(kMixLFEKey, on ? 1 : 0); }
int CDTSSSHandler::SetDialogClarityGain(int32_t value) { return WriteAndReport(kClarityGainKey, value); }

// Unlike the setters built on WriteAndReport, this one stops at a failed write, so the gain canvas
// and the report change together with the driver or not at all.
int CDTSSSHandler::SetDialogClarity(BOOL on) {
  const int result = Write(kClarityKey, on ? 1 : 0);
  if (result != kResultOk) return result;
  SetEnabled(kClarityCanvas, on ? TRUE : FALSE, TRUE);
  Report(kClarityKey, FALSE);
  return kResultOk;
}

// Exactly one picture is meant to be visible: 0 selects the speaker, any other value the
// headphone. The canvases take their state from IsControlEnabled, which keeps the rule for them in
// one place.
void CDTSSSHandler::UpdateModeDiagrams(BOOL bRedraw) {
  const int32_t useHP = GetUseHP();
  if (CxSkinCtrl* speaker = FindControl(u"DiagramSpeaker")) speaker->SetVisible(useHP == 0 ? TRUE : FALSE, FALSE);
  if (CxSkinCtrl* headphone = FindControl(u"DiagramHeadphone")) headphone->SetVisible(useHP != 0 ? TRUE : FALSE, FALSE);
  for (const char16_t* canvas : {u"CanvasExpanFactor", u"CanvasSpeakerAngle"})
    SetEnabled(canvas, IsControlEnabled(canvas), FALSE);
  if (bRedraw) RedrawPage();
}

BOOL CDTSSSHandler::IsControlEnabled(const std::u16string& name) {
  if (name == u"CanvasExpanFactor" || name == u"CanvasSpeakerAngle") return GetUseHP() == 0 ? TRUE : FALSE;
  return TRUE;
}

void CDTSSSHandler::OnInitialize() {
  int32_t channels = 0;
  // The count is two bytes wide, so only its low half matters: 0x00010002 masked with 0xFFFF gives
  // 2. A failed read becomes 0 and ends at the warning.
  if (!ReadSwitch(GetDriverInstance(), kChannelKey, &channels, 2))
    channels = 0;
  const BOOL stereo = (channels & 0xFFFF) == 2 ? TRUE : FALSE;
  // TRUE stands for the ordinary content and FALSE for the warning. In the warning case the
  // controls are not filled and keep their former state.
  ShowWarningContent(stereo);
  if (stereo) {
    const BOOL on = GetEnable() != 0 ? TRUE : FALSE;
    SetCheck(u"EnableDTSSS", on);
    SetEnabled(u"CanvasEnableDTSSS", on, FALSE);
    SelectRadio(GetUseHP() != 0 ? u"ModeHeadphone" : u"ModeSpeaker");
    // FALSE leaves the drawing to the single RedrawPage at the end, which runs for the warning
    // content too.
    UpdateModeDiagrams(FALSE);
    SelectRadio(GetContentType() != 0 ? u"ContentTypeMusic" : u"ContentTypeMovie");
    const BOOL clarity = GetDialogClarity() != 0 ? TRUE : FALSE;
    SetCheck(u"DTSVoiceClarity", clarity);
    SetEnabled(kClarityCanvas, clarity, FALSE);
    SetCheck(u"MixLFEChanneltoOutput", GetMixLFE() != 0 ? TRUE : FALSE);
    const std::pair<const char16_t*, int32_t> sliders[] = {{u"DTSVoiceClarityGain", GetDialogClarityGain()},
                                                           {u"SoundStageExpansionFactor", GetExpansionFactor()},
                                                           {u"PhysicalSpeakerAngle", GetSpeakerAngle()}};
    for (const auto& [name, value] : sliders)
      if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(name))) slider->SetPos(static_cast<float>(value), FALSE);
  }
  RedrawPage();
}

BOOL CDTSSSHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"EnableDTSSS") {
    ToggleEnable();
  } else if (name == u"ModeSpeaker" || name == u"ModeHeadphone") {
    SetUseHP(name == u"ModeHeadphone" ? 1 : 0);
  } else if (name == u"ContentTypeMovie" || name == u"ContentTypeMusic") {
    SetContentType(name == u"ContentTypeMusic" ? 1 : 0);
  } else if (name == u"DTSVoiceClarity" || name == u"MixLFEChanneltoOutput") {
    // Both buttons have to carry their new state by the time the click arrives, since GetCheck is
    // what gets written. Without the control nothing is written, yet the click still counts as
    // handled.
    auto* button = dynamic_cast<CxSkinButton*>(FindControl(name));
    if (button && name == u"DTSVoiceClarity") SetDialogClarity(button->GetCheck());
    if (button && name == u"MixLFEChanneltoOutput") SetMixLFE(button->GetCheck());
  } else if (name == u"ChannelsSetting") {
    RequestSettingPage();
  } else {
    return FALSE;
  }
  return TRUE;
}

BOOL CDTSSSHandler::OnSliderPosChanged(const std::u16string& name, float pos, int) {
  // The keys hold whole numbers, so fractions are cut toward zero: 7.9 is written as 7.
  const int32_t value = static_cast<int32_t>(std::trunc(pos));
  if (name == u"SoundStageExpansionFactor") SetExpansionFactor(value);
  else if (name == u"PhysicalSpeakerAngle") SetSpeakerAngle(value);
  else if (name == u"DTSVoiceClarityGain") SetDialogClarityGain(value);
  else return FALSE;
  return TRUE;
}

BOOL CDTSSSHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  for (LPCWSTR key : {kSwitchKey, kContentKey, kExpansionKey, kClarityKey, kClarityGainKey, kAngleKey, kMixLFEKey,
                      kUseHPKey}) {
    const auto read = ReadLiveAndCached<int32_t>(driver, key, kValueSwitch, 0);
    if (read.Differs()) return TRUE;
    // The switch is compared first, and once it is unchanged and 0 the other keys are not looked
    // at. Moving it down the list would lose that shortcut. The test compares addresses, which
    // works because the list holds the very array kSwitchKey.
    if (key == kSwitchKey && read.live == 0) return FALSE;
  }
  return FALSE;
}
