/*
 * Runs the speaker, headphone and S/PDIF output setting pages on one shared base. On
 * initialization a page makes itself the test player's listener and loads the driver's values into
 * its controls. Clicks are then dispatched by control name: a setting is written to the driver
 * first, and its key is reported to the main handler once the write has succeeded, while a failed
 * write puts the control back. Test clicks pass a throttle and go to the player, whose start and
 * stop callbacks move the checks on the speaker pictures. m_nChannels holds the page's count and
 * decides which pictures, canvases and test channels the speaker page offers.
 */
#include "panel/handlers/setting_handler.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "panel/handlers/live_and_cached.h"
#include "panel/handlers/speaker_channels.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/shell/speaker_test_player.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/ui_helpers.h"
#include "platform/win32/clock.h"

namespace {

// The one key here with a 16-bit value; DiffersFromCache recognises it by its text and picks the
// size from that.
constexpr char16_t kChannelKey[] = u"DevChannelNumControl";
constexpr char16_t kCopyKey[] = u"Enable_Channel_COPY_LFX";
constexpr char16_t kCenterLfeKey[] = u"Enable_SwapLfeCn_LFX";
constexpr char16_t kSideBackKey[] = u"Enable_SwapSrBk_LFX";
constexpr char16_t kAmplifierKey[] = u"HPAmplifierControl";

// The radio button of a channel count; null for a count the page has none for.
const char16_t* ChannelRadio(int channels) {
  // Odd and larger counts end in null, which SelectChannelRadio takes as "leave the current
  // selection alone".
  switch (channels) {
    case 2: return u"Channels2";
    case 4: return u"Channels4";
    case 6: return u"Channels6";
    case 8: return u"Channels8";
    default: return nullptr;
  }
}

// Amplifier steps in 16.16 fixed point, by list position.
constexpr int32_t kAmplifierSteps[] = {0, 10 << 16, 20 << 16};

}  // namespace

// ---- CSettingHandler ----

CSpeakerTestPlayer* CSettingHandler::Player() {
  // The cast yields null when there is no main handler or it is of another type, so every user of
  // Player() has to check the result.
  auto* main = dynamic_cast<CMainHandler*>(GetMainHandler());
  return main ? main->GetSpeakerTestPlayer() : nullptr;
}

void CSettingHandler::BecomeListener() {
  // The player has a single listener slot: taking it displaces the page that held it before. Test
  // clicks take it again just before they start a sound.
  if (CSpeakerTestPlayer* player = Player()) player->m_listener = this;
}

// The value is cleared before the read, so a caller that ignores the result, as ToggleSwitch does,
// works with 0 instead of an uninitialized number.
BOOL CSettingHandler::ReadSwitch(LPCWSTR key, int32_t* value, int remember) {
  *value = 0;
  void* buffer = value;
  return GetDriverInstance()->GetProperty(key, &buffer, kValueSwitch, 4, nullptr, 0, 0, remember, 0) == kResultOk;
}

// 16-bit values travel in a 4-byte word (its low half on this little-endian machine), so that a reader or
// writer that moves a whole word never runs past the variable.
int CSettingHandler::ReadChannelCount() {
  int32_t channels = 0;
  if (!CBaseHandler::ReadSwitch(GetDriverInstance(), kChannelKey, &channels, 2))
    return 0;
  // Keeps the low half alone, so stray upper bits cannot spoil comparisons with m_nChannels:
  // 0x00010006 becomes 6.
  return channels & 0xFFFF;
}

int CSettingHandler::WriteChannelCount(int channels) {
  int32_t value = channels & 0xFFFF;
  return GetDriverInstance()->SetProperty(kChannelKey, &value, kValueSwitch, 2, nullptr, 0, 0);
}

void CSettingHandler::Report(LPCWSTR key, BOOL bStatus) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, bStatus);
}

void CSettingHandler::SetCheck(const std::u16string& name, BOOL checked, BOOL redraw) {
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(name))) button->SetCheck(checked, redraw);
}

BOOL CSettingHandler::DiffersFromCache(LPCWSTR key) {
  // The channel count is a 16-bit value; the switches are 32-bit.
  const int size = std::u16string_view(key) == kChannelKey ? 2 : 4;
  // Compares text and not pointers above, since equal keys may live at different addresses. The
  // result feeds the IsStale checks of the pages.
  return ReadLiveAndCached<int32_t>(GetDriverInstance(), key, kValueSwitch, size).Differs() ? TRUE : FALSE;
}

void CSettingHandler::ShowSwitch(LPCWSTR key, const char16_t* button) {
  // A refresh also clears a check that another client switched off.
  int32_t on = 0;
  // Exactly 1 counts as on. A failed read or another value such as 2 shows as unchecked, the same
  // reading ToggleSwitch uses to choose the next value.
  const BOOL read = ReadSwitch(key, &on, 1);
  SetCheck(button, read && on == 1, FALSE);
}

void CSettingHandler::RedrawPage() {
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// Without the feature the control is hidden and the switch is not read at all. The speaker page
// also hides the label; the headphone page passes FALSE and leaves it alone.
void CSettingHandler::RefreshChannelCopy(BOOL withLabel) {
  CxSkinCtrl* copy = FindControl(u"ChannelCopy");
  if (!copy) return;
  const BOOL supported = GetDriverInstance()->IsFeatureSupported(u"SurroundMax") ? TRUE : FALSE;
  copy->SetVisible(supported, FALSE);
  if (withLabel)
    if (CxSkinCtrl* label = FindControl(u"ChannelCopy_Text")) label->SetVisible(supported, FALSE);
  if (!supported) return;
  ShowSwitch(kCopyKey, u"ChannelCopy");
}

// Does nothing when the count has no radio button or the page lacks that control.
void CSettingHandler::SelectChannelRadio(int channels, BOOL redraw) {
  const char16_t* name = ChannelRadio(channels);
  if (auto* radio = name ? dynamic_cast<CxSkinRadioButton*>(FindControl(name)) : nullptr) radio->SelectInGroup(redraw);
}

// Choosing the current count again causes neither a write nor a report. The headphone and S/PDIF
// pages use this path; the speaker page has more to do and brings its own SetChannels.
void CSettingHandler::WriteChannelsAndReport(int channels) {
  if (channels == m_nChannels) return;
  if (WriteChannelCount(channels) != kResultOk) {
    // The click may already have moved the selection, so it goes back to the count still in force.
    SelectChannelRadio(m_nChannels, TRUE);
    return;
  }
  // Stored before the report, so that code reached through it already gets the new count from
  // GetChannelCount.
  m_nChannels = channels;
  Report(kChannelKey, TRUE);
}

// Toggles what the driver reports, not what the button shows, so a page that lags behind still
// flips the real state. A reading of 0, 2 or a failed read leads to 1, and a reading of 1 leads to
// 0.
void CSettingHandler::ToggleSwitch(LPCWSTR key, const char16_t* button, BOOL disableDecoders) {
  int32_t current = 0;
  ReadSwitch(key, &current, 1);
  int32_t wanted = current == 1 ? 0 : 1;
  if (WriteSwitch(GetDriverInstance(), key, wanted) != kResultOk) {
    // 1 - wanted is the state before the click: with 0 read, 1 was wanted, and after the failed
    // write the button returns to 0.
    SetCheck(button, 1 - wanted, FALSE);
    return;
  }
  // Runs after the write succeeded and only when switching on, so a refused change leaves the
  // decoders as they were.
  if (disableDecoders && wanted == 1) DisableMatrixDecoders();
  Report(key, TRUE);
}

// Channel copy is the one switch that turns the matrix decoders off; the two swaps leave them
// alone.
void CSettingHandler::ToggleChannelCopy() { ToggleSwitch(kCopyKey, u"ChannelCopy", TRUE); }
void CSettingHandler::ToggleCenterLfeSwap() { ToggleSwitch(kCenterLfeKey, u"WooferCenterSwap", FALSE); }
void CSettingHandler::ToggleSideBackSwap() { ToggleSwitch(kSideBackKey, u"SideBackSwap", FALSE); }

void CSettingHandler::OnDestroy() {
  RunStopOnWorker(FALSE);
  // A page that goes away is nobody's listener any more, also when no test played.
  CSpeakerTestPlayer* player = Player();
  // The comparison with this matters because another page may have taken the listener slot in the
  // meantime, and its registration must survive.
  if (player && !player->IsPlaying() && player->m_listener == this) player->m_listener = nullptr;
}

// The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 it
// gives 512 ms, which passes. Exactly 500 ms is still refused. A refused click does not move the
// time stamp, so steady clicking cannot hold off the next test forever.
BOOL CSettingHandler::PassTestThrottle() {
  const DWORD now = GetTickCount();
  if (static_cast<DWORD>(now - m_dwLastTestClick) <= kSpeakerTestThrottleMs) return FALSE;
  m_dwLastTestClick = now;
  return TRUE;
}

// The pictures are disarmed while a test runs and armed again when it ends; pictures missing from
// the page are skipped.
void CSettingHandler::ArmSpeakerImages(BOOL armed) {
  for (const char16_t* name : kSpeakerImageNames)
    if (auto* picture = dynamic_cast<CxSkinButton*>(FindControl(name))) picture->SetClickOnRelease(armed);
}

// Maps control names to actions. SetChannels and StartSpeakerTest are virtual, so the same click
// does what the current page defines.
BOOL CSettingHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"HeadPhone" || name == u"Channels2") {
    SetChannels(2);
  } else if (name == u"Channels4") {
    SetChannels(4);
  } else if (name == u"Channels6") {
    SetChannels(6);
  } else if (name == u"Channels8") {
    SetChannels(8);
  } else if (name == u"ChannelCopy") {
    ToggleChannelCopy();
  } else if (name == u"WooferCenterSwap") {
    ToggleCenterLfeSwap();
  } else if (name == u"SideBackSwap") {
    ToggleSideBackSwap();
  } else if (name == u"BtnSpeakerTest") {
    CSpeakerTestPlayer* player = Player();
    // The player is checked first, so a click without one does not use up the throttle interval.
    if (player && PassTestThrottle()) {
      if (player->IsPlaying()) {
        ArmSpeakerImages(TRUE);
        player->Stop(1);
      } else {
        // Disarming comes before the start; done afterwards, it could undo the arming by a stop
        // callback that has already run.
        ArmSpeakerImages(FALSE);
        BecomeListener();
        StartSpeakerTest();
      }
    }
    // Set from the player's state and not from the click, so a throttled click or a test that did
    // not start leaves the button showing the truth.
    SetCheck(u"BtnSpeakerTest", player && player->IsPlaying(), TRUE);
    DrainMouseMessages();
  } else if (ImageNameFromChannel(ChannelFromImageName(name)) == name) {
    // Only real picture names get here. ChannelFromImageName returns 0 for an unknown name, which
    // maps back to "ImgLF" and so fails the comparison with the name clicked.
    CSpeakerTestPlayer* player = Player();
    // The throttle is asked before IsPlaying, so a picture click during a running test is refused
    // but still restarts the 500 ms interval.
    if (player && PassTestThrottle() && !player->IsPlaying()) {
      ArmSpeakerImages(FALSE);
      BecomeListener();
      player->SelectChannel(ChannelFromImageName(name));
    } else {
      SetCheck(name, FALSE, TRUE);
    }
    DrainMouseMessages();
  }
  // Returned for every name, including those that matched no branch.
  return TRUE;
}

void CSettingHandler::OnSoundPlayStarted(int channel) {
  CSpeakerTestPlayer* player = Player();
  SetCheck(u"BtnSpeakerTest", player && player->IsPlaying(), TRUE);
  const std::u16string picture = ImageNameFromChannel(channel);
  // A channel outside 0 to 7 has an empty picture name; then just the test button is updated.
  if (!picture.empty()) SetCheck(picture, TRUE, TRUE);
}

void CSettingHandler::OnSoundPlayStopped(int channel) {
  CSpeakerTestPlayer* player = Player();
  SetCheck(u"BtnSpeakerTest", player && player->IsPlaying(), TRUE);
  const std::u16string picture = ImageNameFromChannel(channel);
  if (!picture.empty()) SetCheck(picture, FALSE, TRUE);
  // In a sequence one channel's stop is followed by the next channel, so the pictures stay
  // disarmed until the player no longer reports a sequence.
  if (!player || !player->IsSequence()) ArmSpeakerImages(TRUE);
}

// ---- CSpeakerSettingHandler ----

void CSpeakerSettingHandler::OnInitialize() {
  BecomeListener();
  IDriverInstance* driver = GetDriverInstance();
  const int most = driver->GetMaxChannels(1);
  // Has to come before UpdateSpeakerVisibility, because IsControlVisible decides from m_nChannels.
  m_nChannels = ReadChannelCount();
  SelectChannelRadio(m_nChannels, FALSE);
  // Hides the choices beyond the endpoint's maximum: with 6, "Canvas_Channels8" goes and the other
  // two stay. Nothing here makes a hidden canvas visible again.
  for (auto [canvas, needed] : {std::pair{u"Canvas_Channels4", 4}, {u"Canvas_Channels6", 6}, {u"Canvas_Channels8", 8}})
    if (most < needed)
      if (CxSkinCtrl* control = FindControl(canvas)) control->SetVisible(FALSE, FALSE);
  UpdateSpeakerVisibility(FALSE);
  RefreshChannelCopy(TRUE);
  ShowSwitch(kCenterLfeKey, u"WooferCenterSwap");
  ShowSwitch(kSideBackKey, u"SideBackSwap");
  RedrawPage();
}

// The thresholds build on each other: 4 adds the LB and RB pictures and channel copy, 6 adds
// centre, woofer and their swap, 8 adds LS and RS. Other names, the front pair among them, are
// visible at any count. StartSpeakerTest uses the same answers to pick its channels.
BOOL CSpeakerSettingHandler::IsControlVisible(const std::u16string& name) {
  if (name == u"ImgLB" || name == u"ImgRB" || name == u"Canvas_ChannelCopy") return m_nChannels >= 4;
  if (name == u"ImgCenter" || name == u"ImgWoofer" || name == u"Canvas_WooferCenterSwap") return m_nChannels >= 6;
  if (name == u"ImgLS" || name == u"ImgRS") return m_nChannels >= 8;
  return TRUE;
}

// Changes each control without drawing it and then redraws the page once at most.
void CSpeakerSettingHandler::UpdateSpeakerVisibility(BOOL bRedraw) {
  for (const char16_t* name : {u"ImgCenter", u"ImgWoofer", u"ImgLB", u"ImgRB", u"ImgLS", u"ImgRS",
                               u"Canvas_ChannelCopy", u"Canvas_WooferCenterSwap"})
    if (CxSkinCtrl* control = FindControl(name)) control->SetVisible(IsControlVisible(name), FALSE);
  if (bRedraw) RedrawPage();
}

void CSpeakerSettingHandler::SetChannels(int channels) {
  if (channels == m_nChannels) return;
  CSpeakerTestPlayer* player = Player();
  // A running sequence was put together for the old count, so it ends before the count changes. It
  // stays stopped even if the write below fails.
  if (player && player->IsPlaying()) player->Stop(1);
  if (WriteChannelCount(channels) != kResultOk) {
    SelectChannelRadio(m_nChannels, TRUE);
    return;
  }
  m_nChannels = channels;
  // More than two channels switch off these two features if they are on. Each is reported only
  // when its own write succeeded, and going back to 2 does not turn them on again.
  if (channels > 2) {
    int32_t on = 0;
    int32_t off = 0;
    if (ReadSwitch(u"Enable_TERVIS_HPSPK_LFX", &on, 0) && on != 0 &&
        WriteSwitch(GetDriverInstance(), u"Enable_TERVIS_HPSPK_LFX", off) ==
            kResultOk) {
      // The device format is restored before the report, so whoever reacts to it finds the format
      // already back.
      RestoreDeviceFormat();
      Report(u"Enable_TERVIS_HPSPK_LFX", TRUE);
    }
    if (ReadSwitch(u"Enable_UltraPCIIPlus", &on, 0) && on != 0 &&
        WriteSwitch(GetDriverInstance(), u"Enable_UltraPCIIPlus", off) == kResultOk)
      Report(u"Enable_UltraPCIIPlus", TRUE);
  }
  UpdateSpeakerVisibility(TRUE);
  Report(kChannelKey, TRUE);
  // The copy value was not written here, but its canvas has just been shown or hidden along with
  // the count.
  Report(kCopyKey, TRUE);
}

void CSpeakerSettingHandler::StartSpeakerTest() {
  CSpeakerTestPlayer* player = Player();
  if (!player) return;
  // Channels 0 and 1 are always tested; the others join when their picture is visible. A count of
  // 4 gives 0, 1, 2, 3, and a count of 6 adds 4 and 5.
  std::vector<int> channels = {0, 1};
  for (int channel = 2; channel < kSpeakerTestChannels; ++channel)
    if (IsControlVisible(ImageNameFromChannel(channel))) channels.push_back(channel);
  player->PlaySequence(std::move(channels));
}

// Stops at the first key that differs, since one difference is enough to make the page stale.
BOOL CSpeakerSettingHandler::IsStale() {
  for (LPCWSTR key : {kChannelKey, kCopyKey, kCenterLfeKey, kSideBackKey})
    if (DiffersFromCache(key)) return TRUE;
  return FALSE;
}

// ---- CHeadPhoneSettingHandler ----

void CHeadPhoneSettingHandler::OnInitialize() {
  BecomeListener();
  m_nChannels = 2;
  // This page is stereo by definition. A failed read returns 0 and therefore also leads to a write
  // of 2.
  if (ReadChannelCount() != 2) WriteChannelCount(2);
  // The stereo radio button can carry either name; "HeadPhone" is preferred when both exist.
  CxSkinCtrl* radio = FindControl(u"HeadPhone");
  if (!radio) radio = FindControl(u"Channels2");
  if (auto* button = dynamic_cast<CxSkinRadioButton*>(radio)) button->SelectInGroup(FALSE);
  RefreshChannelCopy(FALSE);
  int32_t level = 0;
  void* buffer = &level;
  int32_t argument = 0;
  void* args = &argument;
  GetDriverInstance()->GetProperty(kAmplifierKey, &buffer, kValueInteger, 4, &args, kValueInteger, 4, 1, 0);
  // Drops the fraction: 655360 >> 16 is 10 and selects position 1. A level that matches no step,
  // such as 15, leaves the list's selection unchanged.
  const int32_t step = level >> 16;
  if (auto* list = dynamic_cast<IxSkinComboBox*>(FindControl(u"Amplifier"))) {
    for (int position = 0; position < 3; ++position)
      if (kAmplifierSteps[position] >> 16 == step) list->SetCurSel(position, FALSE);
  }
  RedrawPage();
}

// The swaps are not loaded on this page and so are not compared; neither is the amplifier level.
BOOL CHeadPhoneSettingHandler::IsStale() {
  for (LPCWSTR key : {kChannelKey, kCopyKey})
    if (DiffersFromCache(key)) return TRUE;
  return FALSE;
}

void CHeadPhoneSettingHandler::StartSpeakerTest() {
  if (CSpeakerTestPlayer* player = Player()) player->PlaySequence({0, 1});
}

void CHeadPhoneSettingHandler::OnComboBoxSelChange(const std::u16string& name, int index) {
  if (name != u"Amplifier") return;
  // Position 2 gives 20 << 16, or 1310720. An index outside the list, such as -1 for no selection,
  // writes level 0.
  int32_t level = index >= 0 && index < 3 ? kAmplifierSteps[index] : 0;
  int32_t argument = 0;
  // The bytes are the int32's: the configuration DLL keeps the level as an integer in 16.16.
  GetDriverInstance()->SetProperty(kAmplifierKey, &level, kValueFloat, 4, &argument, kValueInteger, 4);
}

// ---- CSPDIFOutSettingHandler ----

void CSPDIFOutSettingHandler::OnInitialize() {
  BecomeListener();
  // Any count but 2, including the 0 of a failed read, leaves the radio button unselected.
  m_nChannels = ReadChannelCount();
  if (m_nChannels == 2)
    if (auto* button = dynamic_cast<CxSkinRadioButton*>(FindControl(u"Channels2"))) button->SelectInGroup(FALSE);
  // Shown without asking for feature support, unlike RefreshChannelCopy on the other two pages.
  ShowSwitch(kCopyKey, u"ChannelCopy");
  RedrawPage();
}

void CSPDIFOutSettingHandler::StartSpeakerTest() {
  if (CSpeakerTestPlayer* player = Player()) player->PlaySequence({0, 1});
}
