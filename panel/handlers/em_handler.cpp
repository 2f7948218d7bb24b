/*
 * Keeps no copy of the settings: a refresh reads the switch, room size and environment number from
 * the driver, and a click or list choice writes one of them straight back. A change is reported to
 * the main handler once its write has succeeded. The list and the four shortcut buttons show the
 * same environment number, so a choice made through one is carried over to the other. When the
 * switch or room size cannot be written, its control is put back to the driver's value, because
 * the click has already changed it on screen.
 */
#include "panel/handlers/em_handler.h"

#include <initializer_list>
#include <utility>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/controls/skin_ctrl.h"

namespace {

using namespace em_keys;

constexpr char16_t kSwitchButton[] = u"BtnEnableEM";
constexpr char16_t kList[] = u"EffectList";

// Room size radios, by size.
constexpr const char16_t* kRoomButtons[3] = {u"BtnSmallRoom", u"BtnMediumRoom", u"BtnLargeRoom"};

// The number is the environment number the driver takes, which is one more than the list position:
// 23 stands at item 22.
struct Shortcut {
  const char16_t* button;
  int number;
};
// In the order the refresh walks them.
constexpr Shortcut kShortcuts[4] = {
    {u"BtnUnderWater", 23}, {u"BtnPsychotic", 26}, {u"BtnBathroom", 4}, {u"BtnConcertHall", 8}};

}  // namespace

// Callers may ignore the result, since a failed read leaves 0 in the value; an unreadable switch
// therefore counts as off.
BOOL CEMHandler::ReadInt(LPCWSTR key, int32_t* value) {
  *value = 0;
  if (ReadSwitch(GetDriverInstance(), key, value)) return TRUE;
  *value = 0;
  return FALSE;
}

BOOL CEMHandler::WriteInt(LPCWSTR key, int32_t value) {
  return WriteSwitch(GetDriverInstance(), key, value) == kResultOk ? TRUE : FALSE;
}

void CEMHandler::Report(LPCWSTR key, BOOL bStatus) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, bStatus);
}

// A size outside 0 to 2 matches no radio and leaves the group as it is.
void CEMHandler::SelectRoom(int32_t size, BOOL redraw) {
  if (size < 0 || size > 2) return;
  if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(kRoomButtons[size]))) radio->SelectInGroup(redraw);
}

// Number 4 checks BtnBathroom and clears the other three; a number without a shortcut, such as 5,
// clears all four.
void CEMHandler::CheckShortcuts(int number, BOOL redraw) {
  for (const Shortcut& shortcut : kShortcuts) {
    auto* button = dynamic_cast<CxSkinButton*>(FindControl(shortcut.button));
    if (!button) continue;
    if (shortcut.number != number) {
      button->SetCheck(FALSE, redraw);
    } else if (auto* radio = dynamic_cast<CxSkinRadioButton*>(button)) {
      radio->SelectInGroup(redraw);
    } else {
      button->SetCheck(TRUE, redraw);
    }
  }
}

// ---- IEMHandler ----

BOOL CEMHandler::ToggleEnvironment() {
  int32_t on = 0;
  ReadInt(kSwitchKey, &on);
  const int32_t wanted = on ? 0 : 1;
  auto* button = dynamic_cast<CxSkinButton*>(FindControl(kSwitchButton));
  if (!WriteInt(kSwitchKey, wanted)) {
    // The click flipped the check box already: it shows the switch the driver kept.
    if (button) button->SetCheck(on ? TRUE : FALSE, TRUE);
    return FALSE;
  }
  if (button) button->SetCheck(wanted, FALSE);
  // This must follow the write, because the refresh reads the driver again. The switch button is
  // left out, as it was set just above.
  RefreshControls(FALSE, TRUE);
  Report(kSwitchKey, TRUE);
  return TRUE;
}

BOOL CEMHandler::SetEnvironment(int number) {
  if (!WriteInt(kEnvironmentKey, number)) return FALSE;
  Report(kEnvironmentKey, FALSE);
  return TRUE;
}

BOOL CEMHandler::SetRoomSize(int size) {
  if (WriteInt(kRoomKey, size)) {
    Report(kRoomKey, FALSE);
    return TRUE;
  }
  // The click moved the radio already: show the driver's size again.
  int32_t kept = 0;
  if (ReadInt(kRoomKey, &kept)) SelectRoom(kept, TRUE);
  return FALSE;
}

// ---- IHandler ----

void CEMHandler::OnInitialize() {
  RefreshControls(TRUE, FALSE);
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// With selectButtons off, the switch and the room radios keep the state the click gave them; the
// list and the shortcuts are set from the driver either way.
void CEMHandler::RefreshControls(BOOL selectButtons, BOOL redrawPage) {
  if (selectButtons) {
    int32_t on = 0;
    ReadInt(kSwitchKey, &on);
    if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(kSwitchButton))) button->SetCheck(on ? TRUE : FALSE, FALSE);
  }
  int32_t room = 0;
  ReadInt(kRoomKey, &room);
  for (const char16_t* name : kRoomButtons) EnableControl(name, FALSE);
  if (selectButtons) SelectRoom(room, FALSE);
  EnableControl(u"TextRoomSize", FALSE);
  EnableControl(u"EM_Logo", FALSE);

  int32_t number = 0;
  ReadInt(kEnvironmentKey, &number);
  EnableControl(kList, FALSE);
  // Environment 26 selects item 25, while 0 or 27 lies outside the list and selects nothing.
  if (auto* list = dynamic_cast<CxSkinComboBox*>(FindControl(kList)))
    list->SetCurSel(number >= 1 && number <= kEnvironmentCount ? number - 1 : -1, FALSE);
  if (CxSkinCtrl* inList = FindControl(u"BtnEffectInCombox")) inList->SetVisible(IsControlVisible(u"BtnEffectInCombox"), FALSE);
  EnableControl(u"TextEM", FALSE);

  for (const Shortcut& shortcut : kShortcuts) EnableControl(shortcut.button, FALSE);
  CheckShortcuts(number, FALSE);
  if (redrawPage && m_pWindow) m_pWindow->Invalidate(TRUE);
}

BOOL CEMHandler::IsControlEnabled(const std::u16string& name) {
  // The switch itself stays usable while the effect is off; otherwise it could not be turned on
  // again.
  if (name == kSwitchButton) return TRUE;
  int32_t on = 0;
  ReadInt(kSwitchKey, &on);
  return on == 1 ? TRUE : FALSE;
}

BOOL CEMHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  const auto onOff = ReadLiveAndCached<int32_t>(driver, kSwitchKey, kValueSwitch, 4);
  // While the live switch is off, a changed room size or environment does not make the page stale;
  // a change of the switch itself still does.
  if (onOff.live == 0 || onOff.Differs()) return onOff.Differs() ? TRUE : FALSE;
  for (LPCWSTR key : {kRoomKey, kEnvironmentKey})
    if (ReadLiveAndCached<int32_t>(driver, key, kValueSwitch, 4).Differs()) return TRUE;
  return FALSE;
}

// ---- Listeners ----

BOOL CEMHandler::OnButtonClick(const std::u16string& name) {
  if (name == kSwitchButton) {
    ToggleEnvironment();
    return TRUE;
  }
  for (int size = 0; size < 3; ++size)
    if (name == kRoomButtons[size]) {
      SetRoomSize(size);
      return TRUE;
    }
  for (const Shortcut& shortcut : kShortcuts)
    if (name == shortcut.button) {
      if (auto* list = dynamic_cast<CxSkinComboBox*>(FindControl(kList))) list->SetCurSel(shortcut.number - 1, TRUE);
      SetEnvironment(shortcut.number);
      return TRUE;
    }
  return TRUE;
}

// List positions start at 0 and environments at 1, so item 3 writes environment 4 and checks
// BtnBathroom.
void CEMHandler::OnComboBoxSelChange(const std::u16string&, int index) {
  SetEnvironment(index + 1);
  CheckShortcuts(index + 1, TRUE);
}
