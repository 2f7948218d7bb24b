/*
 * Runs the echo and voice-morph sections for two pages that each lend themselves to a
 * CMicSingingPage. Refresh reads the driver into the fields, brings the controls in line with them
 * and repaints. A click or slider move writes to the driver, and the changed key is then usually
 * reported to the main handler. The two effects exclude each other, so a toggle switches the other
 * effect off before it writes its own switch on. IsStale compares live with cached driver values
 * and leaves the fields alone.
 */
#include "panel/handlers/mic_karaoke_handler.h"

#include <cstdint>
#include <string>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"

// The index is what gets stored: a click on BtnMan writes 2. Reordering the names would make saved
// selections pick other voices.
const char16_t* const MagicVoiceButtonTable[kMagicVoiceButtons] = {u"BtnMonster", u"BtnCartoon", u"BtnMan",
                                                                    u"BtnWoman"};
// UpdateMicControls lets indexes 0 to 4 follow the echo switch and 5 to 6 the voice switch, so a
// new label belongs inside its own section, with the counts adjusted.
const char16_t* const MicEffectLabelTable[kMicEffectLabels] = {
    u"MicrophoneEcho", u"Tick", u"Low", u"Default", u"High", u"MagicVoice", u"MagicVoice_Logo"};

namespace {

constexpr char16_t kEchoSwitch[] = u"Enable_MICECHO";
constexpr char16_t kEchoLevel[] = u"MICECHO_Level";
constexpr char16_t kVoiceSwitch[] = u"Enable_MAGICVOICE";
constexpr char16_t kVoiceSelection[] = u"MagicVoice_Selection";
constexpr char16_t kEchoButton[] = u"BtnEnableMircophoneEffects";
constexpr char16_t kVoiceButton[] = u"BtnEnableMagicVoice";
constexpr char16_t kEchoSlider[] = u"EchoLevel";
constexpr char16_t kEchoCanvas[] = u"CanvasMicEcho";
constexpr char16_t kVoiceCanvas[] = u"CanvasMagicVoice";
constexpr int kAnnouncedCode = 1;

// A failed read counts as 0.
int32_t ReadWord(LPCWSTR key, int type, int remember, int fromCache) {
  int32_t value = 0;
  // GetProperty wants the address of a pointer to the buffer, hence this extra variable.
  void* buffer = &value;
  if (GetDriverInstance()->GetProperty(key, &buffer, type, 4, nullptr, 0, 0, remember, fromCache) != kResultOk)
    return 0;
  return value;
}

// Folds the driver's result into a BOOL, by which callers keep the new state or fall back.
BOOL WriteWord(LPCWSTR key, int32_t value, int type) {
  return GetDriverInstance()->SetProperty(key, &value, type, 4, nullptr, 0, 0) == kResultOk ? TRUE : FALSE;
}

void Enable(CBaseHandler* page, const std::u16string& name, BOOL on) {
  if (CxSkinCtrl* control = page->FindControl(name)) control->EnableWindow(on, FALSE);
}

// The cast gives null both for an absent control and for one that is not a button, and either is
// skipped.
void Check(CBaseHandler* page, const std::u16string& name, BOOL on, BOOL redraw) {
  if (auto* button = dynamic_cast<CxSkinButton*>(page->FindControl(name))) button->SetCheck(on, redraw);
}

}  // namespace

void CMicSingingPage::Redraw() {
  if (CLayerWnd* window = page_->GetWindow()) window->Invalidate(TRUE);
}

// One toggle can change both switches, so both keys go out whichever button was clicked. They go
// out after a failed write too, because the other effect may already have been switched off.
void CMicSingingPage::ReportBothSwitches() {
  if (auto* main = dynamic_cast<IMainHandler*>(page_->GetMainHandler())) {
    main->OnPropertyChanged(kVoiceSwitch, TRUE);
    main->OnPropertyChanged(kEchoSwitch, TRUE);
  }
}

// Support is settled first, because the values of an unsupported effect are not read and its
// fields keep what they held.
void CMicSingingPage::ReadMicEffectState() {
  IDriverInstance* driver = page_->GetDriverInstance();
  echoSupported = driver->IsFeatureSupported(u"SingingEcho") ? 1 : 0;
  magicVoiceSupported = driver->IsFeatureSupported(u"MagicVoice") ? 1 : 0;
  if (echoSupported) {
    echoOn = ReadWord(kEchoSwitch, kValueSwitch, 1, 0);
    echoLevel = static_cast<float>(ReadWord(kEchoLevel, kValueInteger, 1, 0));
  }
  if (magicVoiceSupported) {
    magicVoiceOn = ReadWord(kVoiceSwitch, kValueSwitch, 1, 0);
    magicVoiceSelection = ReadWord(kVoiceSelection, kValueSwitch, 1, 0);
  }
}

// Works from the fields alone, so they must be current before the call. The two flags limit the
// work to the sections a toggle has touched.
void CMicSingingPage::UpdateMicControls(BOOL doEcho, BOOL doMagicVoice) {
  if (doEcho) {
    if (!echoSupported) {
      if (CxSkinCtrl* canvas = page_->FindControl(kEchoCanvas)) canvas->SetVisible(FALSE, TRUE);
      // Clearing the switch here also makes the logo below come out disabled.
      echoOn = 0;
    } else {
      const BOOL on = echoOn != 0 ? TRUE : FALSE;
      Check(page_, kEchoButton, on, FALSE);
      if (auto* slider = dynamic_cast<CxSkinSlider*>(page_->FindControl(kEchoSlider))) {
        slider->SetPos(echoLevel, FALSE);
        slider->EnableWindow(on, FALSE);
      }
      for (int i = 0; i < kMicEchoLabels; ++i) Enable(page_, MicEffectLabelTable[i], on);
      if (karaokePage_) Enable(page_, u"BtnMEReset", on);
    }
    // Stands outside the support test so that the logo is greyed when the echo is unsupported as
    // well as when it is off.
    if (karaokePage_) Enable(page_, u"Karaoke_Logo", echoOn != 0 ? TRUE : FALSE);
  }
  CxSkinCtrl* voiceCanvas = page_->FindControl(kVoiceCanvas);
  if (!doMagicVoice || !voiceCanvas) return;
  voiceCanvas->SetVisible(magicVoiceSupported ? TRUE : FALSE, TRUE);
  if (!magicVoiceSupported) {
    magicVoiceOn = 0;
    return;
  }
  if (!echoSupported) {
    // The voice morph takes the place of the hidden echo section above it.
    if (CxSkinCtrl* echoCanvas = page_->FindControl(kEchoCanvas)) {
      const RECT echoRect = echoCanvas->GetRect();
      // Moves the section upwards only. With the echo at top 40 and the voice at 200 the voice
      // takes the echo's rectangle; once both tops are 40 the test fails and a later refresh moves
      // nothing.
      if (echoRect.top < voiceCanvas->GetRect().top) voiceCanvas->SetRect(echoRect, FALSE);
    }
  }
  const BOOL on = magicVoiceOn != 0 ? TRUE : FALSE;
  Check(page_, kVoiceButton, on, FALSE);
  bool selected = false;
  for (int i = 0; i < kMagicVoiceButtons; ++i) {
    auto* radio = dynamic_cast<CxSkinRadioButton*>(page_->FindControl(MagicVoiceButtonTable[i]));
    if (!radio) continue;
    radio->EnableWindow(on, FALSE);
    if (i == magicVoiceSelection) {
      radio->SelectInGroup(TRUE);
      // Set only when a button really took the selection, so a stored 7, or a matching button that
      // is absent, ends in the clearing loop below.
      selected = true;
    }
  }
  // A selection no button stands for leaves none of them checked.
  if (!selected)
    for (const char16_t* name : MagicVoiceButtonTable) Check(page_, name, FALSE, TRUE);
  for (int i = kMicEchoLabels; i < kMicEffectLabels; ++i) Enable(page_, MicEffectLabelTable[i], on);
}

void CMicSingingPage::Refresh() {
  ReadMicEffectState();
  UpdateMicControls(TRUE, TRUE);
  Redraw();
}

// Flips the field, then writes it. From echo 0 and voice 1, the voice is written as 0 first and
// the echo as 1 after it.
BOOL CMicSingingPage::ToggleEcho() {
  echoOn = echoOn != 0 ? 0 : 1;
  // Kept in a variable because the failure branch resets echoOn and still has to know that the
  // voice was switched off.
  const bool voiceSwitchedOff = echoOn && magicVoiceSupported;
  if (voiceSwitchedOff) {
    magicVoiceOn = 0;
    WriteWord(kVoiceSwitch, 0, kValueSwitch);
  }
  BOOL result = WriteWord(kEchoSwitch, echoOn, kValueSwitch);
  if (result) {
    // Switching on has changed the voice section too; switching off leaves it as it was, so it is
    // skipped.
    UpdateMicControls(TRUE, echoOn != 0 ? TRUE : FALSE);
    Redraw();
  } else {
    echoOn = 0;
    Check(page_, kEchoButton, FALSE, TRUE);
    // The voice morph was switched off all the same: the page shows it.
    if (voiceSwitchedOff) UpdateMicControls(FALSE, TRUE);
  }
  ReportBothSwitches();
  return result;
}

// The mirror image of ToggleEcho: the echo goes off first, then the voice switch is written.
BOOL CMicSingingPage::ToggleMagicVoice() {
  magicVoiceOn = magicVoiceOn != 0 ? 0 : 1;
  const bool echoSwitchedOff = magicVoiceOn && echoSupported;
  if (echoSwitchedOff) {
    echoOn = 0;
    WriteWord(kEchoSwitch, 0, kValueSwitch);
  }
  BOOL result = WriteWord(kVoiceSwitch, magicVoiceOn, kValueSwitch);
  if (result) {
    UpdateMicControls(magicVoiceOn != 0 ? TRUE : FALSE, TRUE);
    Redraw();
  } else {
    magicVoiceOn = 0;
    Check(page_, kVoiceButton, FALSE, TRUE);
    // The voice button has just been unchecked, so only the echo section still needs updating.
    if (echoSwitchedOff) UpdateMicControls(TRUE, FALSE);
  }
  ReportBothSwitches();
  return result;
}

BOOL CMicSingingPage::SetEchoLevel(float level) {
  // The driver gets a whole number, with the fraction cut off: 3.7 is written as 3, while the
  // field keeps 3.7 until the next Refresh reads 3.
  if (!WriteWord(kEchoLevel, static_cast<int32_t>(level), kValueInteger)) return FALSE;
  echoLevel = level;
  return TRUE;
}

BOOL CMicSingingPage::SetMagicVoiceSelection(int index) {
  // On failure the field stays at the previous voice.
  if (!WriteWord(kVoiceSelection, index, kValueSwitch)) return FALSE;
  magicVoiceSelection = index;
  return TRUE;
}

BOOL CMicSingingPage::ResetEcho() {
  if (!WriteWord(kEchoLevel, 0, kValueInteger)) return FALSE;
  echoLevel = 0;
  if (auto* slider = dynamic_cast<CxSkinSlider*>(page_->FindControl(kEchoSlider))) {
    slider->SetPos(0, TRUE);
    slider->EnableWindow(echoOn != 0 ? TRUE : FALSE, FALSE);
  }
  return TRUE;
}

// FALSE stands both for a name that is not handled here and for a failed write. The reset button
// is recognised on the karaoke page only.
BOOL CMicSingingPage::OnButtonClick(const std::u16string& name) {
  if (name == kEchoButton) return ToggleEcho();
  if (name == kVoiceButton) return ToggleMagicVoice();
  if (karaokePage_ && name == u"BtnMEReset") return ResetEcho();
  for (int i = 0; i < kMagicVoiceButtons; ++i) {
    if (name != MagicVoiceButtonTable[i]) continue;
    const BOOL result = SetMagicVoiceSelection(i);
    if (auto* main = dynamic_cast<IMainHandler*>(page_->GetMainHandler())) main->OnPropertyChanged(kVoiceSelection, FALSE);
    return result;
  }
  return FALSE;
}

BOOL CMicSingingPage::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  const BOOL result = name == kEchoSlider ? SetEchoLevel(pos) : FALSE;
  // Written on every movement, announced once per notification of that code.
  if (code == kAnnouncedCode)
    if (auto* main = dynamic_cast<IMainHandler*>(page_->GetMainHandler())) main->OnPropertyChanged(kEchoLevel, FALSE);
  return result;
}

// A level or selection is compared only while its effect is live and on. With the switch at 0 in
// both readings, a level of 5 against a cached 3 does not make the page stale.
BOOL CMicSingingPage::IsStale() {
  IDriverInstance* driver = page_->GetDriverInstance();
  // Hands the live value back as well, so that the switch just compared can decide whether its
  // level or selection is looked at.
  auto differs = [driver](LPCWSTR key, int32_t* live) {
    const auto read = ReadLiveAndCached<int32_t>(driver, key, kValueSwitch, 4);
    *live = read.live;
    return read.Differs();
  };
  int32_t on = 0, value = 0;
  if (driver->IsFeatureSupported(u"SingingEcho")) {
    if (differs(kEchoSwitch, &on)) return TRUE;
    if (on && differs(kEchoLevel, &value)) return TRUE;
  }
  if (driver->IsFeatureSupported(u"MagicVoice")) {
    if (differs(kVoiceSwitch, &on)) return TRUE;
    if (on && differs(kVoiceSelection, &value)) return TRUE;
  }
  return FALSE;
}
