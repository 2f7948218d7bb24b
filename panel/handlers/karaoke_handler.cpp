/*
 * Runs two alike sections, key shifting and vocal cancelling, through one set of routines. A
 * Section bundles what differs between them: the table column with the control names, pointers to
 * the handler's own switch and level fields, the feature name and the driver keys. A refresh reads
 * all four values and then updates the controls; user input is written to the driver, shown on the
 * page and reported to the main handler.
 */
#include "panel/handlers/karaoke_handler.h"

#include <cstdint>
#include <string>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_textbox.h"

// Row numbers carry meaning: row 0 is the switch button, row 1 the slider, row 2 the value text,
// and every row from 1 down is enabled or disabled with the switch. New rows belong at the end.
// The names are lookup keys for FindControl and event names, so they must be kept letter for
// letter.
const KaraokeElementRow KaraokeElementTable[kKaraokeElementRows] = {
    {u"BtnEnableKeyShifting", u"BtnEnableVocalCanellation"},
    {u"KeyShifting", u"VocalCanellation"},
    {u"KeyShiftValue", u"VocalCancelValue"},
    {u"Tick1", u"Tick6"},
    {u"Tick2", u"Tick7"},
    {u"Tick3", u"Tick8"},
    {u"Tick4", u"Tick9"},
    {u"Tick5", u"Tick10"},
    {u"EnableKeyShifting", u"EnableVocalFading"},
    {u"Low", u"Voice"},
    {u"High", u"NoVoice"},
};

namespace {

constexpr char16_t kKeyShiftSwitch[] = u"Enable_KEYSHIFT_GFX";
constexpr char16_t kKeyShiftLevel[] = u"KEYSHIFT_LEVEL";
constexpr char16_t kVocalSwitch[] = u"Enable_VOCALCANCEL_GFX";
constexpr char16_t kVocalLevel[] = u"VOCALCANCEL_LEVEL";
// The same level the start-up defaults write for vocal cancelling; key shifting goes back to 0 in
// both places.
constexpr int32_t kVocalResetLevel = 50;

// Column 0 is key shifting; any other value selects vocal cancelling.
const char16_t* Element(int column, int row) {
  return column == 0 ? KaraokeElementTable[row].keyShift : KaraokeElementTable[row].vocalCancel;
}

std::u16string Digits(int32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The output is written only on success, so a field passed in keeps its previous value when the
// read fails.
int ReadWord(IDriverInstance* driver, LPCWSTR key, int type, int remember, int fromCache, int32_t* out) {
  int32_t value = 0;
  void* buffer = &value;
  const int result = driver->GetProperty(key, &buffer, type, 4, nullptr, 0, 0, remember, fromCache);
  if (result == kResultOk) *out = value;
  return result;
}

}  // namespace

// The result points into this handler's fields, so writing through it changes the page's state,
// and it must not outlive the handler. It is built anew for each call.
CKaraokeHandler::Section CKaraokeHandler::KeyShift() {
  return {0, &keyShiftOn, &keyShiftLevel, u"PitchShifter", u"BtnKSReset", kKeyShiftSwitch, kKeyShiftLevel,
          kValueInteger};
}

CKaraokeHandler::Section CKaraokeHandler::VocalCancel() {
  return {1, &vocalCancelOn, &vocalCancelLevel, u"VocalFading", u"BtnVCReset", kVocalSwitch, kVocalLevel,
          kValueSwitch};
}

// The switches report TRUE and the levels FALSE. With no main handler of that interface nothing is
// sent.
void CKaraokeHandler::Report(const char16_t* key, BOOL status) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, status);
}

void CKaraokeHandler::ReadKaraokeState() {
  IDriverInstance* driver = GetDriverInstance();
  ReadWord(driver, kKeyShiftSwitch, kValueSwitch, 1, 0, &keyShiftOn);
  ReadWord(driver, kVocalSwitch, kValueSwitch, 1, 0, &vocalCancelOn);
  ReadWord(driver, kVocalLevel, kValueSwitch, 1, 0, &vocalCancelLevel);
  ReadWord(driver, kKeyShiftLevel, kValueInteger, 1, 0, &keyShiftLevel);
}

// Without the feature the section is forced off: its button is disabled and the switch field
// cleared, so the lines below uncheck the button and disable the rest. The level is still shown.
void CKaraokeHandler::UpdateSection(const Section& section) {
  auto* button = dynamic_cast<CxSkinButton*>(FindControl(Element(section.column, 0)));
  if (GetDriverInstance()->IsFeatureSupported(section.feature) == 0) {
    if (button) button->EnableWindow(FALSE, FALSE);
    *section.on = 0;
  }
  const BOOL on = *section.on != 0 ? TRUE : FALSE;
  if (button) button->SetCheck(on, FALSE);
  if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(Element(section.column, 1))))
    slider->SetPos(static_cast<float>(*section.level), FALSE);
  if (auto* text = dynamic_cast<CxSkinTextBox*>(FindControl(Element(section.column, 2))))
    text->SetText(Digits(*section.level), TRUE);
  if (CxSkinCtrl* reset = FindControl(section.reset)) reset->EnableWindow(on, FALSE);
  // Row 0 is left out because the switch button must stay clickable while the section is off.
  for (int row = 1; row < kKaraokeElementRows; ++row)
    if (CxSkinCtrl* control = FindControl(Element(section.column, row))) control->EnableWindow(on, FALSE);
}

void CKaraokeHandler::UpdateKaraokeControls(BOOL doKeyShift, BOOL doVocalCancel) {
  if (doKeyShift) UpdateSection(KeyShift());
  if (doVocalCancel) UpdateSection(VocalCancel());
  // The logo is enabled while at least one section is on. This comes after the updates because
  // UpdateSection may clear a switch field; a section not updated here counts with the value it
  // already has.
  if (CxSkinCtrl* logo = FindControl(u"Melvex_Logo"))
    logo->EnableWindow(keyShiftOn != 0 || vocalCancelOn != 0 ? TRUE : FALSE, FALSE);
}

void CKaraokeHandler::OnInitialize() {
  ReadKaraokeState();
  UpdateKaraokeControls(TRUE, TRUE);
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// Flips the switch through the section's pointer, so the same code serves both fields. The
// controls, repaint and report follow only an accepted write.
BOOL CKaraokeHandler::Toggle(const Section& section) {
  // The flipped flag stays after a refused write until the next refresh reads the driver.
  *section.on = *section.on != 0 ? 0 : 1;
  const int32_t value = *section.on;
  if (WriteSwitch(GetDriverInstance(), section.switchKey, value) != kResultOk)
    return FALSE;
  // The column picks the one section to update: key shifting passes true and false, vocal
  // cancelling the reverse.
  UpdateKaraokeControls(section.column == 0, section.column == 1);
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
  Report(section.switchKey, TRUE);
  return TRUE;
}

// The fraction is dropped before writing, so 3.9 is sent and shown as 3, and -2.7 as -2. A refused
// write leaves field and text as they were. The slider is not moved, since the new level came from
// it.
BOOL CKaraokeHandler::SetLevel(const Section& section, float level) {
  const int32_t value = static_cast<int32_t>(level);  // toward zero
  if (GetDriverInstance()->SetProperty(section.levelKey, &value, section.levelType, 4, nullptr, 0, 0) != kResultOk)
    return FALSE;
  *section.level = value;
  if (auto* text = dynamic_cast<CxSkinTextBox*>(FindControl(Element(section.column, 2))))
    text->SetText(Digits(value), TRUE);
  Report(section.levelKey, FALSE);
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
  return TRUE;
}

// Unlike SetLevel, this has to move the slider as well, because the change comes from a button.
// Nothing on the page moves if the driver refuses the value.
void CKaraokeHandler::Reset(const Section& section, int32_t value) {
  if (GetDriverInstance()->SetProperty(section.levelKey, &value, kValueInteger, 4, nullptr, 0, 0) != kResultOk)
    return;
  *section.level = value;
  if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(Element(section.column, 1))))
    slider->SetPos(static_cast<float>(value), TRUE);
  if (auto* text = dynamic_cast<CxSkinTextBox*>(FindControl(Element(section.column, 2))))
    text->SetText(Digits(value), TRUE);
  Report(section.levelKey, FALSE);
}

BOOL CKaraokeHandler::ToggleKeyShift() { return Toggle(KeyShift()); }
BOOL CKaraokeHandler::ToggleVocalCancel() { return Toggle(VocalCancel()); }
BOOL CKaraokeHandler::SetKeyShiftLevel(float level) { return SetLevel(KeyShift(), level); }
BOOL CKaraokeHandler::SetVocalCancelLevel(float level) { return SetLevel(VocalCancel(), level); }

// Every click counts as handled, whatever its name and whether or not the driver took the change.
BOOL CKaraokeHandler::OnButtonClick(const std::u16string& name) {
  if (name == KaraokeElementTable[0].keyShift) ToggleKeyShift();
  else if (name == KaraokeElementTable[0].vocalCancel) ToggleVocalCancel();
  else if (name == u"BtnKSReset") Reset(KeyShift(), 0);
  else if (name == u"BtnVCReset") Reset(VocalCancel(), kVocalResetLevel);
  return TRUE;
}

// FALSE is returned only for a slider that belongs to neither section; a refused write still gives
// TRUE.
BOOL CKaraokeHandler::OnSliderPosChanged(const std::u16string& name, float pos, int) {
  if (name == KaraokeElementTable[1].keyShift) {
    SetKeyShiftLevel(pos);
    return TRUE;
  }
  if (name == KaraokeElementTable[1].vocalCancel) {
    SetVocalCancelLevel(pos);
    return TRUE;
  }
  return FALSE;
}

// Stops at the first difference found between the driver's live values and the cached ones.
BOOL CKaraokeHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  auto differs = [driver](LPCWSTR key, int32_t* live) {
    const auto read = ReadLiveAndCached<int32_t>(driver, key, kValueSwitch, 4);
    *live = read.live;
    return read.Differs();
  };
  int32_t on = 0, level = 0;
  // A section's level is looked at only while its live switch is on. A switch that is off in both
  // readings does not end the check: with key shifting off, vocal cancelling is still compared.
  if (differs(kKeyShiftSwitch, &on)) return TRUE;
  if (on && differs(kKeyShiftLevel, &level)) return TRUE;
  if (differs(kVocalSwitch, &on)) return TRUE;
  if (on && differs(kVocalLevel, &level)) return TRUE;
  return FALSE;
}
