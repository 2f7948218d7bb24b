/*
 * Turns clicks and speaker drags on the virtual speaker page into driver properties, and shows the
 * stored properties again as sliders, dB labels and panel positions. Angles are kept as whole
 * degrees and distances as integers; a level is not stored here but asked for by distance.
 * OnInitialize reads the properties in and restores the rotation mode, and IsStale later compares
 * live with cached values. While the panel turns, its thread calls OnSpeakerAnglesChanged, which
 * writes angles under m_lock and queues their keys, and a posted message has OnNotify report them
 * on the window thread.
 */
#include "panel/handlers/virtual_handler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/panel_virtual_speaker.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"
#include "platform/gui/window.h"

namespace {

constexpr const char16_t* kSwitchKey = kVirtualSwitchKey;
constexpr char16_t kCopyKey[] = u"Enable_Channel_COPY_LFX";
constexpr char16_t kPanelName[] = u"PanelVSRoom";
constexpr char16_t kSwitchButton[] = u"BtnEnableSpeakerVirtual";

// Profiles store the degrees these factors give, so they stay as they are rather than pi's.
constexpr double kDegreesPerRadian = 57.3;
// The product with kDegreesPerRadian is 1.00275, slightly above 1, so a whole degree sent to the
// panel and back is not truncated to the one below: 45 gives 0.7875, then 45.12, then 45.
constexpr double kRadiansPerDegree = 0.0175;
constexpr double kPanelPerKeyDistance = 0.02;
constexpr double kKeyPerPanelDistance = 50;
constexpr int32_t kNearestKeyDistance = 19;
// Takes the place of a distance key that cannot be read; on the panel it is 30 * 0.02 = 0.6.
constexpr int32_t kUnreadDistance = 30;
constexpr int32_t kLowestLevel = -13, kHighestLevel = 4, kDefaultLevel = kVirtualDefaultLevel;
// The configuration DLL's selector of the two distance queries.
constexpr int32_t kShiftSelector = kVirtualShiftSelector;

// The pseudo keys hold the chosen mode as one 1 among zeros, written by SetRotationMode and read
// back by RefreshControls.
struct ModeButton {
  const char16_t* name;
  int mode;
  const char16_t* pseudoKey;
};
constexpr ModeButton kModeButtons[4] = {{u"Clockwise", kModeClockwise, u"__Clockwise"},
                                        {u"CounterClockwise", kModeCounterClockwise, u"__CounterClockwise"},
                                        {u"WiseArround", kModeWiseArround, u"__WiseArround"},
                                        {u"Manual", kModeManual, u"__Manual"}};

// WiseArround does not count as rotating: in that mode, as in Manual, angles are still checked by
// IsStale and loaded from the driver.
bool Rotating(int mode) { return mode == kModeClockwise || mode == kModeCounterClockwise; }

// The longest 32-bit value, -2147483648, takes 11 characters and the terminator, so 16 are enough.
// The characters are plain ASCII and can be widened one by one.
std::u16string LevelText(int32_t level) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(level));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace

// The row number is the speaker index that the panel is given and hands back in OnSpeakerMoved and
// OnSpeakerAnglesChanged. Reordering rows without the panel would write one speaker's angle under
// another's key.
const VirtualSpeakerRow VirtualSpeakerTable[kVirtualSpeakers] = {
    {u"SS_C_ANGLE", u"SS_C_DIST", u"C_dB_Bar", u"C_dB", 0.0f},
    {u"SS_LF_ANGLE", u"SS_LF_DIST", u"LF_dB_Bar", u"LF_dB", -0.7853975f},
    {u"SS_LB_ANGLE", u"SS_LB_DIST", u"LB_dB_Bar", u"LB_dB", -2.3561926f},
    {u"SS_LS_ANGLE", u"SS_LS_DIST", u"LS_dB_Bar", u"LS_dB", -1.570795f},
    {u"SS_RF_ANGLE", u"SS_RF_DIST", u"RF_dB_Bar", u"RF_dB", 0.7853975f},
    {u"SS_RB_ANGLE", u"SS_RB_DIST", u"RB_dB_Bar", u"RB_dB", 2.3561926f},
    {u"SS_RS_ANGLE", u"SS_RS_DIST", u"RS_dB_Bar", u"RS_dB", 1.570795f},
    {u"SS_LFE_ANGLE", u"SS_LFE_DIST", u"W_dB_Bar", u"W_dB", 0.2617992f},
};

// The number of names must match kVirtualGatedCount: a shorter list leaves null entries, and
// IsControlEnabled compares a string with each entry. BtnEnableSpeakerVirtual is left out so that
// the effect can be switched on again.
const char16_t* const VirtualGatedElements[kVirtualGatedCount] = {
    u"Clockwise", u"CounterClockwise", u"WiseArround", u"Manual",   u"Reset",     u"BtnSubdB",  u"BtnAdddB",
    u"IMG_VOLUME", u"ChannelCopy",    u"ChannelCopyTB", u"PanelVSRoom", u"LF_title", u"LF_dB",  u"LF_dB_text",
    u"LF_dB_Bar", u"RF_title",        u"RF_dB",       u"RF_dB_text", u"RF_dB_Bar", u"C_title",  u"C_dB",
    u"C_dB_text", u"C_dB_Bar",        u"W_title",     u"W_dB",      u"W_dB_text",  u"W_dB_Bar", u"LB_title",
    u"LB_dB",     u"LB_dB_text",      u"LB_dB_Bar",   u"RB_title",  u"RB_dB",      u"RB_dB_text", u"RB_dB_Bar",
    u"LS_title",  u"LS_dB",           u"LS_dB_text",  u"LS_dB_Bar", u"RS_title",   u"RS_dB",    u"RS_dB_text",
    u"RS_dB_Bar"};

// Truncates towards zero, then wraps with 180 landing on -180. For -0.7853975 the product is
// 45.003, t is 45, and 135 - 180 gives -45; for 3.1416 t is -180, and 360 % 360 - 180 gives -180.
int32_t VirtualAngleKey(float radians) {
  const int32_t t = static_cast<int32_t>(std::trunc(static_cast<double>(radians) * -kDegreesPerRadian));
  return (180 - t) % 360 - 180;
}

float VirtualPanelAngle(int32_t degrees) { return static_cast<float>(degrees * kRadiansPerDegree); }

// Anything nearer than 19 is stored as 19: 0.3 gives 15 and is raised to 19, while 0.6 gives 30
// and stays.
int32_t VirtualDistanceKey(float distance) {
  const int32_t key = static_cast<int32_t>(std::trunc(static_cast<double>(distance) * kKeyPerPanelDistance));
  return key < kNearestKeyDistance ? kNearestKeyDistance : key;
}

// ---- Driver access ----

BOOL CVirtualHandler::ReadInt(LPCWSTR key, int type, int32_t* value, int remember) {
  *value = 0;
  void* buffer = value;
  return GetDriverInstance()->GetProperty(key, &buffer, type, 4, nullptr, 0, 0, remember, 0) == kResultOk;
}

BOOL CVirtualHandler::WriteInt(LPCWSTR key, int type, int32_t value) {
  return GetDriverInstance()->SetProperty(key, &value, type, 4, nullptr, 0, 0) == kResultOk;
}

// With no main handler, or one that lacks IMainHandler, the report is dropped.
void CVirtualHandler::Report(LPCWSTR key, BOOL bStatus) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, bStatus);
}

// An unreadable switch counts as off, so ToggleVirtualSpeaker then tries to switch the effect on.
BOOL CVirtualHandler::IsVirtualSpeakerOn() {
  int32_t on = 0;
  if (!ReadInt(kSwitchKey, kValueSwitch, &on, 1)) return FALSE;
  return on != 0 ? TRUE : FALSE;
}

BOOL CVirtualHandler::SetVirtualSpeaker(BOOL on) { return WriteInt(kSwitchKey, kValueSwitch, on ? 1 : 0); }

// The arguments travel as one 8-byte block, selector first and distance second. A failed query
// gives 0, which callers cannot tell from a real 0 dB.
int32_t CVirtualHandler::GetLevelForDistance(int32_t distance) {
  int32_t args[2] = {kShiftSelector, distance};
  int32_t level = 0;
  void* buffer = &level;
  void* argBuffer = args;
  if (GetDriverInstance()->GetProperty(u"GetSpeakerShiftVolumeLevel", &buffer, kValueInteger, 4, &argBuffer,
                                       kValueBlock, 8, 0, 0) != kResultOk)
    return 0;
  return level;
}

// The reverse query, with the level in the second slot of the block; 0 again stands for failure.
int32_t CVirtualHandler::GetDistanceForLevel(int32_t level) {
  int32_t args[2] = {kShiftSelector, level};
  int32_t distance = 0;
  void* buffer = &distance;
  void* argBuffer = args;
  if (GetDriverInstance()->GetProperty(u"GetSpeakerShiftDistanceByDB", &buffer, kValueInteger, 4, &argBuffer,
                                       kValueBlock, 8, 0, 0) != kResultOk)
    return 0;
  return distance;
}

// ---- Elements ----

CPanelVirtualSpeaker* CVirtualHandler::Panel() { return dynamic_cast<CPanelVirtualSpeaker*>(FindControl(kPanelName)); }

// Changes only what is shown, never the driver. A page without the slider or the label simply
// skips it, and callers that update several speakers pass FALSE and repaint once at the end.
void CVirtualHandler::ShowLevel(int index, int32_t level, BOOL redraw) {
  const VirtualSpeakerRow& row = VirtualSpeakerTable[index];
  if (auto* bar = dynamic_cast<CxSkinSlider*>(FindControl(row.levelBar))) bar->SetPos(static_cast<float>(level), redraw);
  if (CxSkinCtrl* label = FindControl(row.levelLabel)) {
    label->SetText(LevelText(level));
    if (redraw) label->Redraw(FALSE);
  }
}

void CVirtualHandler::RedrawPage() {
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// ---- IHandler ----

void CVirtualHandler::OnInitialize() {
  // What the rotation thread needs without walking the tree: the window its posts go to, and the panel.
  CWnd* host = m_pWindow ? m_pWindow->GetHostWnd() : nullptr;
  m_hHost.store(host ? host->m_hWnd : nullptr);
  m_pPanel.store(Panel());
  // Reports posted while the page was out of the window never arrived.
  OnNotify(kReportsPosted);
  // Positions go in before RefreshControls restores the mode; in the other order a restored
  // rotation would make RefreshSpeakerView skip them.
  RefreshSpeakerView(FALSE);
  RefreshControls(TRUE);
  RedrawPage();
}

// FALSE leaves the mode's pseudo keys as they are, so the next OnInitialize finds the rotation
// still chosen and starts it again.
void CVirtualHandler::OnDestroy() { StopAutoRotation(FALSE); }

void CVirtualHandler::Release() {
  if (CPanelVirtualSpeaker* panel = Panel()) {
    panel->SetListener(nullptr);
    panel->StopRotation();
  }
  m_pPanel.store(nullptr);
  // The handler frees itself, so nothing may touch a member after this and the caller must drop
  // its pointer.
  delete this;
}

void CVirtualHandler::OnNotify(int code) {
  if (code != kReportsPosted) return;
  std::vector<const char16_t*> keys;
  {
    // The keys are taken out under the lock but reported after it is released, so the rotation
    // thread does not wait while the main handler works. Clearing the flag lets the next angle
    // change post again.
    CAutoLock lock(m_lock);
    keys.swap(m_pendingReports);
    m_bReportsPosted = false;
  }
  for (const char16_t* key : keys) Report(key, FALSE);
}

BOOL CVirtualHandler::IsControlEnabled(const std::u16string& name) {
  for (const char16_t* gated : VirtualGatedElements)
    if (name == gated) {
      int32_t on = 0;
      // Read without being remembered, so greying an element does not alter the cached value that
      // IsStale compares. An unreadable switch disables the element.
      if (!ReadInt(kSwitchKey, kValueSwitch, &on, 0)) return FALSE;
      return on != 0 ? TRUE : FALSE;
    }
  return TRUE;
}

BOOL CVirtualHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  const auto onOff = ReadLiveAndCached<int32_t>(driver, kSwitchKey, kValueSwitch, 4);
  // While the effect is off, only a change of the switch itself makes the page stale; angles,
  // distances and channel copy are not looked at.
  if (onOff.live == 0 || onOff.Differs()) return onOff.Differs() ? TRUE : FALSE;
  CPanelVirtualSpeaker* panel = Panel();
  const bool rotating = panel && Rotating(panel->GetRotateMode());
  // During rotation the angles change with each step, so comparing them would call for a refresh
  // again and again.
  if (!rotating)
    for (const VirtualSpeakerRow& row : VirtualSpeakerTable)
      if (ReadLiveAndCached<int32_t>(driver, row.angleKey, kValueInteger, 4).Differs()) return TRUE;
  for (int i = 0; i < kVirtualSpeakers; ++i) {
    const auto distance = ReadLiveAndCached<int32_t>(driver, VirtualSpeakerTable[i].distanceKey, kValueInteger, 4);
    if (distance.Differs()) {
      // RefreshSpeakerView leaves a rotating panel alone, so the new distance has to be handed
      // over here. A distance can change during rotation without stopping it.
      if (rotating) panel->SetSpeakerDistance(i, static_cast<float>(distance.live * kPanelPerKeyDistance));
      return TRUE;
    }
  }
  return ReadLiveAndCached<int32_t>(driver, kCopyKey, kValueSwitch, 4).Differs() ? TRUE : FALSE;
}

// ---- Listeners ----

BOOL CVirtualHandler::OnButtonClick(const std::u16string& name) {
  for (const ModeButton& button : kModeButtons)
    if (name == button.name) {
      SetRotationMode(button.mode);
      return TRUE;
    }
  if (name == kSwitchButton) {
    ToggleVirtualSpeaker();
  } else if (name == u"Reset") {
    // Rotation is switched off before the defaults are written; a panel still turning would go on
    // writing its own angles over them. The click was on Reset, so the Manual radio button must be
    // selected separately.
    SetRotationMode(kModeManual);
    ResetSpeakers();
    SelectModeButton(TRUE);
  } else if (name == u"BtnSubdB") {
    LowerAllLevels();
  } else if (name == u"BtnAdddB") {
    RaiseAllLevels();
  } else if (name == u"ChannelCopy") {
    ToggleChannelCopy();
  }
  return TRUE;
}

// The index is checked here as well as in MoveSpeaker, because the report below reads the table
// with it.
BOOL CVirtualHandler::OnSpeakerMoved(int index, float angle, float distance, BOOL bRedraw) {
  if (index < 0 || index >= kVirtualSpeakers) return FALSE;
  MoveSpeaker(index, angle, distance, bRedraw);
  Report(VirtualSpeakerTable[index].distanceKey, FALSE);
  return TRUE;
}

// Also runs on the panel's rotation thread: it touches no element and reports nothing itself; the keys it
// wrote are handed to the window thread, which tells the main handler.
BOOL CVirtualHandler::OnSpeakerAnglesChanged(const float angles[8], BOOL bRedraw) {
  bool post = false;
  {
    CAutoLock lock(m_lock);
    for (int i = 0; i < kVirtualSpeakers; ++i) {
      int32_t value = VirtualAngleKey(angles[i]);
      // Names the handler's own endpoint instead of using WriteInt, so the write does not depend
      // on the endpoint that SetProperty addresses.
      if (GetDriverInstance()->SetPropertyOnEndpoint(m_nEndpointCode, VirtualSpeakerTable[i].angleKey, &value,
                                                     kValueInteger, 4, nullptr, 0, 0) == kResultOk)
        // A key waiting already is reported once: the window thread reads the driver's value anyway.
        if (std::find(m_pendingReports.begin(), m_pendingReports.end(), VirtualSpeakerTable[i].angleKey) ==
            m_pendingReports.end())
          m_pendingReports.push_back(VirtualSpeakerTable[i].angleKey);
    }
    // The flag keeps one message under way at a time; further keys join the queue that message
    // will empty.
    if (!m_pendingReports.empty() && !m_bReportsPosted) post = m_bReportsPosted = true;
  }
  if (post) {
    // Posting happens outside the lock. If there is no window or the post fails, the queue and
    // flag are reset, since a flag left set would block later posts. The static_cast comes before
    // the number is made because the IHandler part of an object with several bases may have its
    // own address.
    HWND host = m_hHost.load();
    if (!host || !::PostMessageW(host, kMsgNotifyHandler, reinterpret_cast<WPARAM>(static_cast<IHandler*>(this)),
                                 kReportsPosted)) {
      CAutoLock lock(m_lock);
      m_pendingReports.clear();
      m_bReportsPosted = false;
    }
  }
  if (bRedraw) RedrawPage();
  return TRUE;
}

void CVirtualHandler::OnSpeakerPanelRedraw() {
  // Uses the stored window and panel rather than a search through the elements, and posts, so the
  // painting is left to the window's thread.
  HWND host = m_hHost.load();
  CPanelVirtualSpeaker* panel = m_pPanel.load();
  if (host && panel)
    ::PostMessageW(host, kMsgRedrawElement, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(panel)), 0);
}

// ---- IVirtualHandler ----

void CVirtualHandler::ToggleVirtualSpeaker() {
  // The controls are refreshed from the driver after the write, so if the driver refuses it the
  // button shows the real state.
  SetVirtualSpeaker(IsVirtualSpeakerOn() ? FALSE : TRUE);
  RefreshControls(TRUE);
  RedrawPage();
  Report(kSwitchKey, TRUE);
}

void CVirtualHandler::SetRotationMode(int mode) {
  CPanelVirtualSpeaker* panel = Panel();
  if (!panel) return;
  const int current = panel->GetRotateMode();
  // Pressing the running direction again stops it: Clockwise during Clockwise ends in Manual,
  // while CounterClockwise during Clockwise changes direction directly.
  if (Rotating(current) && current == mode) {
    panel->SetRotateMode(kModeManual);
    SelectModeButton(TRUE);
    mode = kModeManual;
  }
  // Writes the four keys each time so that an old 1 cannot remain beside the new one: Clockwise
  // gives 1, 0, 0, 0.
  for (const ModeButton& button : kModeButtons) WriteInt(button.pseudoKey, kValueInteger, button.mode == mode ? 1 : 0);
  panel->SetRotateMode(mode);
}

// The distance for -4 dB is asked for once and used for the eight speakers. The default angle goes
// through whole degrees and back, so the panel shows what was stored: -0.7853975 becomes -45, then
// -0.7875. Only writes that succeeded are reported.
void CVirtualHandler::ResetSpeakers() {
  CPanelVirtualSpeaker* panel = Panel();
  const int32_t distance = GetDistanceForLevel(kDefaultLevel);
  for (int i = 0; i < kVirtualSpeakers; ++i) {
    const VirtualSpeakerRow& row = VirtualSpeakerTable[i];
    if (WriteInt(row.angleKey, kValueInteger, VirtualAngleKey(row.defaultAngle))) Report(row.angleKey, FALSE);
    if (WriteInt(row.distanceKey, kValueInteger, distance)) Report(row.distanceKey, FALSE);
    ShowLevel(i, kDefaultLevel, FALSE);
    if (panel)
      panel->SetSpeakerPosition(i, static_cast<float>(VirtualAngleKey(row.defaultAngle) * kRadiansPerDegree),
                                static_cast<float>(distance * kPanelPerKeyDistance));
  }
  RedrawPage();
}

void CVirtualHandler::RaiseAllLevels() {
  StepAllLevels(+1);
  RedrawPage();
}

void CVirtualHandler::LowerAllLevels() {
  StepAllLevels(-1);
  RedrawPage();
}

// The level is looked up from the stored key rather than the dragged distance, so a speaker pulled
// to 0.3 shows the level of 19 and not of 15. Without a level slider on the page the query is
// skipped.
void CVirtualHandler::MoveSpeaker(int index, float angle, float distance, BOOL redraw) {
  if (index < 0 || index >= kVirtualSpeakers) return;
  const VirtualSpeakerRow& row = VirtualSpeakerTable[index];
  WriteInt(row.angleKey, kValueInteger, VirtualAngleKey(angle));
  const int32_t key = VirtualDistanceKey(distance);
  WriteInt(row.distanceKey, kValueInteger, key);
  if (FindControl(row.levelBar)) ShowLevel(index, GetLevelForDistance(key), redraw);
}

void CVirtualHandler::ToggleChannelCopy() {
  int32_t copy = 0;
  // A copy state that cannot be read is treated as off, so the toggle writes 1.
  const int32_t value = ReadInt(kCopyKey, kValueSwitch, &copy, 1) ? (copy != 0 ? 0 : 1) : 1;
  if (WriteInt(kCopyKey, kValueSwitch, value)) Report(kCopyKey, FALSE);
  if (value == 1) DisableMatrixDecoders();
}

// ---- Refreshing ----

void CVirtualHandler::RefreshSpeakerView(BOOL updatePanel) {
  float distances[kVirtualSpeakers];
  for (int i = 0; i < kVirtualSpeakers; ++i) {
    int32_t key = 0;
    if (!ReadInt(VirtualSpeakerTable[i].distanceKey, kValueInteger, &key, 1)) key = kUnreadDistance;
    distances[i] = static_cast<float>(key * kPanelPerKeyDistance);
    ShowLevel(i, GetLevelForDistance(key), FALSE);
  }
  // A rotating panel holds the current angles itself, and setting stored ones would pull the
  // speakers back. Otherwise an unreadable angle falls back to the row's default.
  if (CPanelVirtualSpeaker* panel = Panel(); panel && !Rotating(panel->GetRotateMode())) {
    for (int i = 0; i < kVirtualSpeakers; ++i) {
      int32_t degrees = 0;
      const float angle = ReadInt(VirtualSpeakerTable[i].angleKey, kValueInteger, &degrees, 1)
                              ? VirtualPanelAngle(degrees)
                              : static_cast<float>(VirtualAngleKey(VirtualSpeakerTable[i].defaultAngle) *
                                                   kRadiansPerDegree);
      panel->SetSpeakerPosition(i, angle, distances[i]);
    }
    if (updatePanel) panel->UpdateView();
  }
  const BOOL copyShown = GetDriverInstance()->IsFeatureSupported(u"SurroundMax") ? TRUE : FALSE;
  for (const char16_t* name : {u"ChannelCopy", u"ChannelCopyTB"})
    if (CxSkinCtrl* control = FindControl(name)) control->SetVisible(copyShown, FALSE);
  if (copyShown) {
    int32_t copy = 0;
    ReadInt(kCopyKey, kValueSwitch, &copy, 1);
    if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(u"ChannelCopy"))) button->SetCheck(copy != 0, FALSE);
  }
}

void CVirtualHandler::RefreshControls(BOOL setSwitchButton) {
  const BOOL on = IsVirtualSpeakerOn();
  if (setSwitchButton)
    if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(kSwitchButton))) button->SetCheck(on, TRUE);
  if (CxSkinCtrl* logo = FindControl(u"VSS_Logo")) logo->EnableWindow(on, FALSE);
  for (const char16_t* name : VirtualGatedElements)
    if (CxSkinCtrl* control = FindControl(name)) control->EnableWindow(IsControlEnabled(name), FALSE);
  if (CPanelVirtualSpeaker* panel = Panel()) {
    // Rebuilds the mode from the pseudo keys; if several hold 1, the last in button order wins.
    // With the effect off a stored Clockwise gives Manual on the panel, but its key stays 1, so
    // switching the effect on brings the rotation back.
    int mode = kModeManual;
    for (const ModeButton& button : kModeButtons) {
      int32_t chosen = 0;
      ReadInt(button.pseudoKey, kValueInteger, &chosen, 0);
      if (chosen != 1) continue;
      if (button.mode == kModeWiseArround || button.mode == kModeManual || on) mode = button.mode;
    }
    panel->SetRotateMode(mode);
  }
  // Must follow SetRotateMode, because the button is chosen by the panel's mode.
  if (on) SelectModeButton(FALSE);
}

void CVirtualHandler::SelectModeButton(BOOL redraw) {
  CPanelVirtualSpeaker* panel = Panel();
  if (!panel) return;
  const int mode = panel->GetRotateMode();
  for (const ModeButton& button : kModeButtons)
    if (button.mode == mode)
      if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(button.name))) radio->SelectInGroup(redraw);
}

void CVirtualHandler::StepAllLevels(int step) {
  CPanelVirtualSpeaker* panel = Panel();
  // Held across the read, the step and the write, so that angle writes from the rotation thread do
  // not fall in between.
  CAutoLock lock(m_lock);
  for (int i = 0; i < kVirtualSpeakers; ++i) {
    const VirtualSpeakerRow& row = VirtualSpeakerTable[i];
    int32_t key = 0;
    ReadInt(row.distanceKey, kValueInteger, &key, 0);
    const int32_t level = GetLevelForDistance(key);
    // Steps are made in dB and each speaker is cut on its own: at 4, a step up gives 5, is cut to
    // 4 and is skipped without a write, while the others still move.
    int32_t wanted = level + step;
    if (wanted < kLowestLevel) wanted = kLowestLevel;
    if (wanted > kHighestLevel) wanted = kHighestLevel;
    if (wanted == level) continue;
    ShowLevel(i, wanted, FALSE);
    const int32_t distance = GetDistanceForLevel(wanted);
    if (WriteInt(row.distanceKey, kValueInteger, distance)) Report(row.distanceKey, FALSE);
    if (panel) panel->SetSpeakerDistance(i, static_cast<float>(distance * kPanelPerKeyDistance));
  }
}

// Does nothing unless the panel turns by itself. TRUE also stores Manual in the pseudo keys, so
// the stop lasts; FALSE stops only the panel, and RefreshControls can start it again.
void CVirtualHandler::StopAutoRotation(BOOL throughMode) {
  CPanelVirtualSpeaker* panel = Panel();
  if (!panel || !Rotating(panel->GetRotateMode())) return;
  if (throughMode) {
    SetRotationMode(kModeManual);
  } else {
    panel->SetRotateMode(kModeManual);
    SelectModeButton(TRUE);
  }
}
