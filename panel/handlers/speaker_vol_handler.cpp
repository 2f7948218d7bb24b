// The speaker page: the master level and the channel groups the current channel count needs, centred
// in the space of four groups.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "panel/handlers/live_and_cached.h"
#include "panel/handlers/vol_handler.h"
#include "panel/shell/driver_instance.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/ui_helpers.h"

namespace {

// The position in this array also indexes kGroupLocks, m_rcGroups and the places in
// LayoutChannelGroups, so the four must keep the same order. Each group stands for two channels.
const char16_t* const kGroups[4] = {u"FrontChannels", u"RearChannels", u"CWChannels", u"SideChannels"};
const char16_t* const kGroupLocks[4] = {u"FrontBalance", u"RearBalance", u"CWBalance", u"SideBalance"};
// Passed as the channel argument to address the master level; real channels come from ChannelOf.
constexpr int kMasterChannel = -1;

}  // namespace

// Reads the 0 to 1 scalar or the dB level, depending on the flag. A failure gives 0, which is also
// a valid level in both scales, so a caller that has to notice a failure must call GetProperty
// itself, as OnInitialize does.
float CSpeakerVolHandler::GetChannelVolume(int channel, BOOL scalar) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return 0;
  float value = 0;
  void* buffer = &value;
  int32_t argument = channel;
  void* args = &argument;
  if (driver->GetProperty(scalar ? u"VolumeScalarControl" : u"VolumeControl", &buffer, kValueFloat, 0, &args,
                          kValueInteger, 0, 1, 0) != kResultOk)
    return 0;
  return value;
}

float CSpeakerVolHandler::GetVolumeRangeEnd(BOOL maximum) {
  return CVolHandler::GetVolumeRangeEnd(u"MasterVol", maximum);
}

BOOL CSpeakerVolHandler::ChannelDiffersFromCache(const std::u16string& slider, BOOL scalar) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  // The master is translated here because it is addressed by a fixed number, not looked up by
  // slider name.
  int32_t channel = slider == u"MasterVol" ? kMasterChannel : ChannelOf(slider);
  LPCWSTR key = scalar ? u"VolumeScalarControl" : u"VolumeControl";
  const auto read = ReadLiveAndCached<float>(driver, key, kValueFloat, 0, ReadEndpoint::Current, channel);
  // Uses a tolerance, separate for scalar and dB values, because tiny differences between two
  // float readings should not count as a change.
  return !FloatNearlyEqual(read.live, read.cached, scalar ? 0.0019f : 0.0009f);
}

int CSpeakerVolHandler::ShownChannels() const {
  // The tables end at eight channels; a larger count shows the eight.
  return std::clamp(m_nChannelCount, 0, kSpeakerChannelRows);
}

// Has to run while the groups still stand where the markup put them. Captured after a layout, the
// shifted positions would become the new base and every refresh would move the groups further.
void CSpeakerVolHandler::CaptureGroupRects() {
  for (int i = 0; i < 4; ++i)
    if (CxSkinCtrl* group = FindControl(kGroups[i])) m_rcGroups[i] = group->GetRect();
  // The rear and side groups are two places apart, so half their distance is one place: left edges
  // at 100 and 260 give a step of 80.
  m_nGroupStep = (m_rcGroups[3].left - m_rcGroups[1].left) / 2;
  m_bFirstRefresh = 0;
}

void CSpeakerVolHandler::LayoutChannelGroups() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver) {
    // A 16-bit count, read into a word so that a reader that fills four bytes stays inside it.
    int32_t count = 0;
    // A failed read keeps the previous count, and the layout goes on with that.
    if (ReadSwitch(driver, u"DevChannelNumControl", &count, 2))
      m_nChannelCount = static_cast<uint16_t>(count);
  }
  // Per group: shown, and the shift; a group marked "keep" stays as it is.
  struct Place {
    bool keep;
    bool shown;
    int shift;
  };
  // Each shift is half the width of the hidden groups. With a step of 80, two channels hide three
  // groups and shift by 120, four shift by 80, six by 40 and eight by 0.
  const int step = m_nGroupStep;
  Place places[4];
  switch (m_nChannelCount) {
    case 2:
      // Multiplying first keeps the half step: 81 * 3 / 2 is 121, while 3 / 2 alone would round to
      // 1 in integers.
      places[0] = {false, true, step * 3 / 2};
      places[1] = places[2] = places[3] = {false, false, 0};
      break;
    case 4:
      places[0] = places[1] = {false, true, step};
      places[2] = places[3] = {false, false, 0};
      break;
    case 6:
      places[0] = places[1] = places[2] = {false, true, step / 2};
      places[3] = {false, false, 0};
      break;
    case 8:
      places[0] = places[1] = places[2] = places[3] = {false, true, 0};
      break;
    default:
      // An unexpected count, such as 0 before any successful read, shows the front group at its
      // original place and leaves the others untouched.
      places[0] = {false, true, 0};
      places[1] = places[2] = places[3] = {true, false, 0};
      break;
  }
  for (int i = 0; i < 4; ++i) {
    CxSkinCtrl* group = FindControl(kGroups[i]);
    if (!group || places[i].keep) continue;
    // Starts from the captured rectangle and not from the current one, so repeated layouts do not
    // add up their shifts.
    RECT rect = m_rcGroups[i];
    rect.left += places[i].shift;
    rect.right += places[i].shift;
    group->SetRect(rect, FALSE);
    group->SetVisible(places[i].shown, FALSE);
  }
}

// Fills the master text and, for each channel in use, the dB box and the slider. The number of
// rows follows m_nChannelCount, so the layout has to read the count first. The master slider
// itself is left to the caller.
BOOL CSpeakerVolHandler::RefreshMasterAndChannels(const std::u16string& slider) {
  const float master = GetChannelVolume(kMasterChannel, FALSE);
  // A master at an end of the range shows as it is, however little beyond it.
  const bool atEnd = std::fabs(master - GetVolumeRangeEnd(TRUE)) <= 0.05f ||
                     std::fabs(master - GetVolumeRangeEnd(FALSE)) <= 0.05f;
  SetControlText(u"MasterdB", atEnd ? FormatDb(master) : FormatClampedDb(slider, master));
  for (int i = 0; i < ShownChannels(); ++i) {
    const VolDbBox& row = VolDbBoxTable[kSpeakerFirstBoxRow + i];
    const int channel = ChannelOf(row.slider);
    SetControlText(row.box, FormatClampedDb(row.slider, GetChannelVolume(channel, FALSE)));
    // The box shows dB while the slider runs on the scalar, hence the second read; a scalar of
    // 0.37 puts the slider at 37.
    SetSliderPos(row.slider, GetChannelVolume(channel, TRUE) * 100.0f);
  }
  return TRUE;
}

void CSpeakerVolHandler::OnInitialize() {
  // Done on the first refresh only, and before the layout, which moves the groups.
  if (m_bFirstRefresh) CaptureGroupRects();
  LayoutChannelGroups();
  IDriverInstance* driver = GetDriverInstance();
  // Becomes true when mute or the master level could be read; otherwise the balance locks keep
  // their state.
  bool read = false;
  if (auto* mute = dynamic_cast<CxSkinButton*>(FindControl(u"BtnMute")); mute && driver) {
    int32_t value = 0;
    if (ReadSwitch(driver, u"MuteControl", &value)) {
      mute->SetCheck(value != 0, FALSE);
      read = true;
    }
  }
  if (FindControl(u"MasterVol") && driver) {
    float scalar = 0;
    void* buffer = &scalar;
    int32_t argument = kMasterChannel;
    void* args = &argument;
    // Read directly and not through GetChannelVolume, whose 0 on failure would pull the slider to
    // the bottom.
    if (driver->GetProperty(u"VolumeScalarControl", &buffer, kValueFloat, 0, &args, kValueInteger, 0, 1, 0) ==
        kResultOk) {
      SetSliderPos(u"MasterVol", scalar * 100.0f);
      RefreshMasterAndChannels(u"MasterVol");
      read = true;
    }
  }
  if (read)
    for (int k = 0; k < ShownChannels() / 2; ++k)
      if (auto* lock = dynamic_cast<CxSkinButton*>(FindControl(kGroupLocks[k])))
        lock->SetCheck(GetBalanceLock(kGroupLocks[k]), FALSE);
  RedrawWindow();
}

// Goes from the count to mute, master and single channels, and stops at the first difference. The
// channel loop uses the count of the last layout, which is why a changed count is settled first.
BOOL CSpeakerVolHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  const auto channels =
      ReadLiveAndCached<uint16_t>(driver, u"DevChannelNumControl", kValueSwitch, 2, ReadEndpoint::DefaultRender);
  if (channels.Differs()) return TRUE;
  if (ReadLiveAndCached<int32_t>(driver, u"MuteControl", kValueInteger, 0).Differs()) return TRUE;
  if (ChannelDiffersFromCache(u"MasterVol", FALSE)) return TRUE;
  for (int i = 0; i < ShownChannels(); ++i)
    if (ChannelDiffersFromCache(VolDbBoxTable[kSpeakerFirstBoxRow + i].slider, TRUE)) return TRUE;
  return FALSE;
}

BOOL CSpeakerVolHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnMute") {
    IDriverInstance* driver = GetDriverInstance();
    if (driver) {
      // An unreadable mute counts as off, so the click mutes.
      int32_t value = 0;
      ReadSwitch(driver, u"MuteControl", &value);
      // Any non-zero reading counts as muted and turns into 0.
      const int32_t toggled = value ? 0 : 1;
      WriteSwitch(driver, u"MuteControl", toggled);
    }
    UpdateMainMuteButton();
  }
  // The base class gets the click first, for "BtnMute" too, and its answer is overridden just for
  // that button.
  return CVolHandler::OnButtonClick(name) || name == u"BtnMute";
}

BOOL CSpeakerVolHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  if (name == u"MasterVol") {
    SetVolumeScalar(u"MasterVol", kMasterChannel, pos / 100.0f);
    UpdateMainVolumeSlider();
    // Moving the master can move the channels as well, so all shown rows are read again from the
    // driver.
    RefreshMasterAndChannels(u"MasterVol");
    RedrawWindow();
    return TRUE;
  }
  // The base class moves the channel; the steps after it bring the master in line, since its level
  // can depend on the channels.
  CVolHandler::OnSliderPosChanged(name, pos, code);
  // The master is written back as the driver reports it after the channel moved.
  const float master = GetChannelVolume(kMasterChannel, TRUE);
  SetVolumeScalar(u"MasterVol", kMasterChannel, master);
  SetSliderPos(u"MasterVol", master * 100.0f);
  SetControlText(u"MasterdB", FormatClampedDb(u"MasterVol", GetChannelVolume(kMasterChannel, FALSE)));
  RedrawParentOf(u"MasterVol");
  UpdateMainVolumeSlider();
  return TRUE;
}

// Brings the master slider, its text and the main window's slider up to the driver's current level
// without writing anything.
void CSpeakerVolHandler::UpdateMaster() {
  SetSliderPos(u"MasterVol", GetChannelVolume(kMasterChannel, TRUE) * 100.0f);
  SetControlText(u"MasterdB", FormatDb(GetChannelVolume(kMasterChannel, FALSE)));
  RedrawParentOf(u"MasterdB");
  UpdateMainVolumeSlider();
}

BOOL CSpeakerVolHandler::OnTextBoxReturn(const std::u16string& name, const std::u16string& text) {
  if (name != u"MasterdB") {
    // A rejected channel entry ends here, and the master display stays as it is.
    if (!CVolHandler::OnTextBoxReturn(name, text)) return FALSE;
    UpdateMaster();
    return TRUE;
  }
  float value = 0;
  // Both ends of the range are accepted. Text that does not parse takes the same way out as a
  // value beyond the range.
  if (!ParseDbText(text, &value) || value > GetVolumeRangeEnd(TRUE) || value < GetVolumeRangeEnd(FALSE)) {
    ShowRangeError(u"MasterdB");
    // Replaces the rejected text with the level still in force.
    SetControlText(u"MasterdB", FormatClampedDb(u"MasterdB", GetChannelVolume(kMasterChannel, FALSE)));
    return FALSE;
  }
  SetVolumeDb(u"MasterVol", kMasterChannel, value);
  // The driver's own reading is shown, not the typed number, since it may have settled on a
  // slightly different level.
  SetSliderPos(u"MasterVol", GetChannelVolume(kMasterChannel, TRUE) * 100.0f);
  RefreshMasterAndChannels(u"MasterVol");
  RedrawWindow();
  UpdateMaster();
  return TRUE;
}

// Leaving the master box without Return discards what was typed: the driver's level is shown again
// and nothing is written. The text is set only if it differs.
BOOL CSpeakerVolHandler::OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) {
  if (name != u"MasterdB") return CVolHandler::OnTextBoxKillFocus(name, text);
  const std::u16string shown = FormatClampedDb(u"MasterdB", GetChannelVolume(kMasterChannel, FALSE));
  if (shown != text) SetControlText(u"MasterdB", shown);
  return TRUE;
}
