/*
 * Carries the bass management settings between the driver and the page's controls. A refresh reads
 * the driver into the fields, then sets every control from them; a click, slider or combo box
 * change goes the other way, through a setter that writes the driver first and shows and reports
 * the change only once the write is accepted. The large or small choice of all speakers travels as
 * one mask, so a change to one speaker writes the bits of the others again. The speaker table's
 * order ties these paths together.
 */
#include "panel/handlers/flex_bass_handler.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_textbox.h"

namespace {

using namespace flex_bass_keys;

// Unlike the page's other keys, the channel count is read as a two-byte value, both at a refresh
// and in the stale check.
constexpr char16_t kChannelKey[] = u"DevChannelNumControl";
// The level key holds the slider's value plus this.
constexpr int kLevelOffset = 12;
constexpr char16_t kLevelBox[] = u"BassLevelValue";
constexpr char16_t kFrequencyBox[] = u"CutFrequencyValue";

}  // namespace

// The positions are fixed: the pair setters, FlexBassSpeakerPresent and the combo rows in
// OnInitialize name speakers by index (0 and 2 front, 1 center, 3 and 4 side, 5 and 6 back). A
// reordered row would switch the wrong speaker.
const FlexBassSpeaker kFlexBassSpeakerTable[kFlexBassSpeakers] = {
    {u"FrontL", u"FrontL_LARGE", 0x1},     {u"Center", u"Center_LARGE", 0x4}, {u"FrontR", u"FrontR_LARGE", 0x2},
    {u"SideLS", u"SideLS_LARGE", 0x200}, {u"SideRS", u"SideRS_LARGE", 0x400}, {u"BackLB", u"BackLB_LARGE", 0x10},
    {u"BackRB", u"BackRB_LARGE", 0x20}};

// Four channels are the front and back pairs, and six add the center. The side pair appears only
// in the default case, which accepts all seven indices and so serves eight channels as well as any
// count not listed.
bool FlexBassSpeakerPresent(int index, int channels) {
  switch (channels) {
    case 2: return index == 0 || index == 2;
    case 4: return index == 0 || index == 2 || index == 5 || index == 6;
    case 6: return index == 0 || index == 1 || index == 2 || index == 5 || index == 6;
    default: return index >= 0 && index < kFlexBassSpeakers;
  }
}

// Tells the main handler of a written key. Without a main handler of that interface the cast gives
// null and the report is dropped. The switch reports TRUE, the other settings FALSE.
void CFlexBassHandler::Report(LPCWSTR key, BOOL bStatus) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, bStatus);
}

void CFlexBassHandler::LoadFromDriver() {
  IDriverInstance* driver = GetDriverInstance();
  // A failed read leaves its target alone, so the field keeps its last value, or its initial one
  // at the first refresh. For a two-byte read only the low 16 bits of the buffer count.
  auto read = [driver](LPCWSTR key, int size, int* into) {
    int32_t value = 0;
    void* buffer = &value;
    if (driver->GetProperty(key, &buffer, kValueSwitch, size, nullptr, 0, 0, 1, 0) != kResultOk) return false;
    *into = size == 2 ? (value & 0xFFFF) : value;
    return true;
  };
  read(kSwitchKey, 4, &m_nEnabled);
  read(kFrequencyKey, 4, &m_nFrequency);
  int level = 0;
  // The offset is taken off here and added again in SetBassLevel: a stored 12 is level 0, and a
  // stored 0 is level -12.
  if (read(kLevelKey, 4, &level)) m_nBassLevel = level - kLevelOffset;
  int mask = 0;
  if (read(kLargeKey, 4, &mask))
    for (int i = 0; i < kFlexBassSpeakers; ++i) m_bLarge[i] = (uint32_t(mask) & kFlexBassSpeakerTable[i].maskBit) ? 1 : 0;
  read(kChannelKey, 2, &m_nChannels);
}

// The two pictures of a speaker exclude each other. The old one is hidden without a redraw first,
// so that just the second call, which shows the new one, may repaint. One picture always ends up
// visible, even for a speaker the channel count lacks.
void CFlexBassHandler::ShowSpeaker(int index, BOOL redraw) {
  const FlexBassSpeaker& speaker = kFlexBassSpeakerTable[index];
  CxSkinCtrl* small = FindControl(speaker.small);
  CxSkinCtrl* large = FindControl(speaker.large);
  if (m_bLarge[index]) {
    if (small) small->SetVisible(FALSE, FALSE);
    if (large) large->SetVisible(TRUE, redraw);
  } else {
    if (large) large->SetVisible(FALSE, FALSE);
    if (small) small->SetVisible(TRUE, redraw);
  }
}

// Beside each slider, as on the volume pages, a box reads the value the driver holds.
void CFlexBassHandler::ShowValue(const char16_t* box, int value, BOOL redraw) {
  auto* text = dynamic_cast<CxSkinTextBox*>(FindControl(box));
  if (!text) return;
  // The number holds just ASCII digits and perhaps a minus sign, so widening it character by
  // character gives the right UTF-16 text.
  const std::string digits = std::to_string(value);
  text->SetText(std::u16string(digits.begin(), digits.end()), redraw);
}

void CFlexBassHandler::OnInitialize() {
  LoadFromDriver();
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(u"BtnEnableFlexBass"))) button->SetCheck(m_nEnabled ? TRUE : FALSE, FALSE);
  if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(u"BassLevel"))) slider->SetPos(float(m_nBassLevel), FALSE);
  if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(u"CutFrequency"))) slider->SetPos(float(m_nFrequency), FALSE);
  ShowValue(kLevelBox, m_nBassLevel, FALSE);
  ShowValue(kFrequencyBox, m_nFrequency, FALSE);

  // ShowSpeaker has to run first: it makes one picture visible whatever the channel count, and the
  // check after it hides both pictures of an absent speaker. In the other order absent speakers
  // would reappear.
  for (int i = 0; i < kFlexBassSpeakers; ++i) {
    ShowSpeaker(i, FALSE);
    if (!FlexBassSpeakerPresent(i, m_nChannels))
      for (const char16_t* name : {kFlexBassSpeakerTable[i].small, kFlexBassSpeakerTable[i].large})
        if (CxSkinCtrl* picture = FindControl(name)) picture->SetVisible(FALSE, FALSE);
  }

  struct Combo {
    const char16_t* list;
    const char16_t* title;
    int speaker;
    int minChannels;
  };
  // Each row gives a combo box, its title, the speaker whose flag it shows and the least channel
  // count at which it is visible. A pair is represented by its left speaker. With six channels the
  // back and center boxes show and the side box is hidden; the front box has no title here and its
  // visibility is left alone.
  for (const Combo& combo : {Combo{u"FrontLR", nullptr, 0, 0}, {u"BackLR", u"ComboxTitle_LbRb", 5, 4},
                             {u"CenterCombox", u"ComboxTitle_C", 1, 6}, {u"SideLR", u"ComboxTitle_LsRs", 3, 8}}) {
    auto* list = dynamic_cast<CxSkinComboBox*>(FindControl(combo.list));
    if (list) list->SetCurSel(m_bLarge[combo.speaker] ? 1 : 0, FALSE);
    if (!combo.title) continue;
    const BOOL shown = m_nChannels >= combo.minChannels ? TRUE : FALSE;
    if (list) list->SetVisible(shown, FALSE);
    if (CxSkinCtrl* title = FindControl(combo.title)) title->SetVisible(shown, FALSE);
  }
  if (CxSkinCtrl* woofer = FindControl(u"ImgWoofer")) woofer->SetVisible(m_nChannels >= 6 ? TRUE : FALSE, FALSE);
  for (const char16_t* name : {u"MainContent", u"FB_Logo"})
    if (CxSkinCtrl* control = FindControl(name)) control->EnableWindow(m_nEnabled ? TRUE : FALSE, FALSE);
  // Everything above was set without a redraw, so the page repaints once, here.
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// The channel count comes first because it decides which controls are shown, even with the switch
// off.
BOOL CFlexBassHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  const auto channels = ReadLiveAndCached<uint16_t>(driver, kChannelKey, kValueSwitch, 2, ReadEndpoint::DefaultRender);
  if (channels.Differs()) return TRUE;
  const auto onOff = ReadLiveAndCached<int32_t>(driver, kSwitchKey, kValueSwitch, 4);
  // While the live switch is off, differences in level, frequency or mask do not count. A cached 1
  // against a live 0 is stale; 0 on both sides is not, and the remaining keys are not read.
  if (onOff.live == 0 || onOff.Differs()) return onOff.Differs() ? TRUE : FALSE;
  for (LPCWSTR key : {kLevelKey, kFrequencyKey, kLargeKey})
    if (ReadLiveAndCached<int32_t>(driver, key, kValueSwitch, 4).Differs()) return TRUE;
  return FALSE;
}

// ---- IFlexBassHandler ----

BOOL CFlexBassHandler::SetEnable(int on) {
  int32_t value = on ? 1 : 0;
  if (WriteSwitch(GetDriverInstance(), kSwitchKey, value) != kResultOk) {
    // The click flipped the check box already: it goes back to the switch the driver kept.
    if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(u"BtnEnableFlexBass"))) button->SetCheck(m_nEnabled ? TRUE : FALSE, TRUE);
    return FALSE;
  }
  // The field is set before the refresh, so the new state stands even if reading the switch back
  // fails. The refresh also enables or disables the page's content to match.
  m_nEnabled = value;
  OnInitialize();
  Report(kSwitchKey, TRUE);
  return TRUE;
}

// A refused write leaves both the field and the box at the old frequency.
BOOL CFlexBassHandler::SetFrequency(int frequency) {
  int32_t value = frequency;
  if (WriteSwitch(GetDriverInstance(), kFrequencyKey, value) != kResultOk) return FALSE;
  Report(kFrequencyKey, FALSE);
  m_nFrequency = frequency;
  ShowValue(kFrequencyBox, frequency, TRUE);
  return TRUE;
}

BOOL CFlexBassHandler::SetBassLevel(int level) {
  int32_t value = level + kLevelOffset;
  if (WriteSwitch(GetDriverInstance(), kLevelKey, value) != kResultOk) return FALSE;
  Report(kLevelKey, FALSE);
  m_nBassLevel = level;
  ShowValue(kLevelBox, level, TRUE);
  return TRUE;
}

// Both calls are made before the results are combined; putting them straight into the && would
// skip the right speaker when the left one fails. Each call writes a whole mask: from all small,
// the driver gets 0x1 and then 0x3.
BOOL CFlexBassHandler::SetFrontLarge(int large) {
  const BOOL left = SetLargeSpeaker(0, large);
  const BOOL right = SetLargeSpeaker(2, large);
  return left && right;
}

BOOL CFlexBassHandler::SetSideLarge(int large) {
  const BOOL left = SetLargeSpeaker(3, large);
  const BOOL right = SetLargeSpeaker(4, large);
  return left && right;
}

BOOL CFlexBassHandler::SetBackLarge(int large) {
  const BOOL left = SetLargeSpeaker(5, large);
  const BOOL right = SetLargeSpeaker(6, large);
  return left && right;
}

BOOL CFlexBassHandler::SetCenterLarge(int large) { return SetLargeSpeaker(1, large); }

// The mask is rebuilt from all seven flags, including speakers absent at the present channel
// count, so their bits are kept. With both front speakers large and the center being added, 0x1,
// 0x2 and 0x4 give 0x7. An index outside the table returns FALSE before anything is touched.
BOOL CFlexBassHandler::SetLargeSpeaker(int index, int large) {
  if (index < 0 || index >= kFlexBassSpeakers) return FALSE;
  m_bLarge[index] = large ? 1 : 0;
  int32_t mask = 0;
  for (int i = 0; i < kFlexBassSpeakers; ++i)
    if (m_bLarge[i]) mask |= int32_t(kFlexBassSpeakerTable[i].maskBit);
  if (WriteSwitch(GetDriverInstance(), kLargeKey, mask) != kResultOk) return FALSE;
  ShowSpeaker(index, TRUE);
  Report(kLargeKey, FALSE);
  return TRUE;
}

// ---- Listeners ----

BOOL CFlexBassHandler::OnButtonClick(const std::u16string& name) {
  // The new state is derived from the field, not from the check box, which the click has already
  // flipped.
  if (name == u"BtnEnableFlexBass") SetEnable(!m_nEnabled);
  return TRUE;
}

void CFlexBassHandler::OnComboBoxSelChange(const std::u16string& name, int index) {
  // Item 0 is small and any other item is large, matching the selection OnInitialize sets.
  const int large = index != 0 ? 1 : 0;
  if (name == u"FrontLR") SetFrontLarge(large);
  else if (name == u"SideLR") SetSideLarge(large);
  else if (name == u"BackLR") SetBackLarge(large);
  else if (name == u"CenterCombox") SetCenterLarge(large);
}

BOOL CFlexBassHandler::OnSliderPosChanged(const std::u16string& name, float pos, int) {
  // Truncated toward zero, as every level the pages write as an integer.
  const int value = static_cast<int>(std::trunc(pos));
  // A position of -3.7 becomes level -3, which SetBassLevel stores as 9. The slider counts as
  // handled even if the driver refuses the value.
  if (name == u"BassLevel") {
    SetBassLevel(value);
    return TRUE;
  }
  if (name == u"CutFrequency") {
    SetFrequency(value);
    return TRUE;
  }
  return FALSE;
}
