/*
 * Runs the headphone and speaker surround pages over one shared driver switch, kSwitchKey, and
 * tells them apart by kModeKey: 1 is headphone mode, 0 speaker mode. OnInitialize reads the
 * current endpoint's keys into members and derives the state of the controls from them, on
 * two-channel endpoints only. A click or slider move writes a key and reports it to the main
 * handler; the main switch also reads the whole page again. The speaker test goes through a player
 * that calls the page back as its listener. IsStale compares live driver values with cached ones.
 */
#include "panel/handlers/vexo_surround_handler.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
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
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"

namespace {

constexpr char16_t kChannelKey[] = u"DevChannelNumControl";
constexpr char16_t kSwitchKey[] = u"Enable_TERVIS_HPSPK_LFX";
constexpr char16_t kModeKey[] = u"TERVIS_HPSPK_USEHP";
constexpr char16_t kCopyKey[] = u"Enable_Channel_COPY_LFX";
constexpr char16_t kRoomKey[] = u"TERVIS_HPSPK_ROOMSIZE";
constexpr char16_t kAngleKey[] = u"TERVIS_HPSPK_SPKANGLE";
constexpr char16_t kFieldKey[] = u"TERVIS_HPSPK_SFX";
constexpr char16_t kDecoderKey[] = u"DolbyPCEEv4Control";

// The room radios by the key's value: 0 large, 1 medium, 2 small.
const char16_t* RoomRadio(int32_t size) {
  switch (size) {
    case 0: return u"RoomSizeL";
    case 1: return u"RoomSizeM";
    case 2: return u"RoomSizeS";
    // A value without a radio yields no name, and SelectRoom then leaves the group as it is.
    default: return nullptr;
  }
}

}  // namespace

// ---- CVexoSurroundPage ----

CSpeakerTestPlayer* CVexoSurroundPage::Player() {
  // Null when the main handler is absent or of another type, so callers check the result before
  // use.
  auto* main = dynamic_cast<CMainHandler*>(GetMainHandler());
  return main ? main->GetSpeakerTestPlayer() : nullptr;
}

// The value is zeroed before the call. Refresh and ReadFromDriver ignore the result and rely on
// this: a read that fails without writing counts as 0.
BOOL CVexoSurroundPage::ReadInt(LPCWSTR key, int32_t* value, int remember) {
  *value = 0;
  void* buffer = value;
  return GetDriverInstance()->GetProperty(key, &buffer, kValueSwitch, 4, nullptr, 0, 0, remember, 0) == kResultOk;
}

BOOL CVexoSurroundPage::WriteInt(LPCWSTR key, int32_t value) {
  return WriteSwitch(GetDriverInstance(), key, value) == kResultOk;
}

// 16-bit values travel in a 4-byte word, so that a reader that moves a whole word stays inside it.
int CVexoSurroundPage::ReadChannelCount() {
  int32_t channels = 0;
  if (!ReadSwitch(GetDriverInstance(), kChannelKey, &channels, 2))
    return 0;
  // Two bytes were asked for, so only the low half of the word counts: 0x00000002 gives 2.
  return channels & 0xFFFF;
}

void CVexoSurroundPage::Report(LPCWSTR key, BOOL bStatus) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, bStatus);
}

// A name that the page lacks, or that belongs to another kind of control, is skipped. Shared code
// can therefore name controls that one of the pages does not have.
void CVexoSurroundPage::SetCheck(const std::u16string& name, BOOL checked, BOOL redraw) {
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(name))) button->SetCheck(checked, redraw);
}

void CVexoSurroundPage::SetVisible(const std::u16string& name, BOOL visible) {
  if (CxSkinCtrl* control = FindControl(name)) control->SetVisible(visible, FALSE);
}

void CVexoSurroundPage::SetEnabled(const std::u16string& name, BOOL enabled) {
  if (CxSkinCtrl* control = FindControl(name)) control->EnableWindow(enabled, FALSE);
}

void CVexoSurroundPage::RedrawPage() {
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// The order matters. A changed channel count is enough by itself, as it decides whether the page
// works at all. While the live switch is 0, the mode keys are not looked at: live 0 with cached 1
// is a difference, live 0 with cached 0 is none, even if a mode key has changed.
BOOL CVexoSurroundPage::DiffersFromCache(std::initializer_list<LPCWSTR> keys) {
  IDriverInstance* driver = GetDriverInstance();
  if (ReadLiveAndCached<uint16_t>(driver, kChannelKey, kValueSwitch, 2).Differs()) return TRUE;
  const auto onOff = ReadLiveAndCached<int32_t>(driver, kSwitchKey, kValueSwitch, 4);
  if (onOff.live == 0 || onOff.Differs()) return onOff.Differs() ? TRUE : FALSE;
  for (LPCWSTR key : keys)
    if (ReadLiveAndCached<int32_t>(driver, key, kValueSwitch, 4).Differs()) return TRUE;
  return FALSE;
}

// Expects the caller to have flipped its own state already. The switch is written first, and a
// failure returns before the test, the other effects or the controls are touched.
BOOL CVexoSurroundPage::ApplySwitch(int32_t enabled, int32_t modeWhenOn) {
  if (!WriteInt(kSwitchKey, enabled)) return FALSE;
  if (!enabled) {
    RunStopOnWorker(FALSE);
    RestoreDeviceFormat();
    DisableChannelCopy();
    // OnInitialize does not touch the test button's check or the pictures, so they are cleared
    // here.
    SetCheck(u"BtnSpeakerTest", FALSE, FALSE);
    for (const char16_t* picture : kSpeakerImageNames) SetCheck(picture, FALSE, FALSE);
  } else {
    DisableConflictsForVexoSurround();
    // Both families share the switch, so the mode has to say which one was turned on: 1 from the
    // headphone page, 0 from the speaker page.
    WriteInt(kModeKey, modeWhenOn);
  }
  // Reads the driver back into the derived page's members, so the controls show what the driver
  // holds rather than what was asked for.
  OnInitialize();
  for (LPCWSTR key : {kSwitchKey, kModeKey, kDecoderKey, kCopyKey}) Report(key, TRUE);
  return TRUE;
}

BOOL CVexoSurroundPage::OnTestButton(const std::u16string& name) {
  if (name == u"BtnSpeakerTest") {
    CSpeakerTestPlayer* player = Player();
    if (player) {
      if (player->IsPlaying()) {
        player->Stop(1);
      } else {
        // The listener is set before playing starts, so that the first start call already reaches
        // this page.
        player->m_listener = this;
        player->PlaySequence({0, 1, 2, 3, 4, 5, 6, 7});
      }
    }
    // The check follows the player's state, not the click: without a player, or when playing did
    // not start, the button ends unchecked.
    SetCheck(u"BtnSpeakerTest", player && player->IsPlaying(), FALSE);
    return TRUE;
  }
  const int channel = ChannelFromImageName(name);
  // Turning the channel back into a name and comparing rejects names that are not speaker
  // pictures, whatever channel they were mapped to.
  if (ImageNameFromChannel(channel) == name) {
    if (CSpeakerTestPlayer* player = Player()) {
      player->m_listener = this;
      player->SelectChannel(channel);
    }
    return TRUE;
  }
  if (name == u"ChannelsSetting") {
    RequestSettingPage();
    return TRUE;
  }
  return FALSE;
}

void CVexoSurroundPage::OnDestroy() {
  RunStopOnWorker(FALSE);
  // A page that goes away is nobody's listener any more, also when no test played.
  CSpeakerTestPlayer* player = Player();
  // Only this page's own registration is cleared; a page that has since become the listener keeps
  // its calls.
  if (player && !player->IsPlaying() && player->m_listener == this) player->m_listener = nullptr;
}

void CVexoSurroundPage::OnSoundPlayStarted(int channel) {
  CSpeakerTestPlayer* player = Player();
  SetCheck(u"BtnSpeakerTest", player && player->IsPlaying(), TRUE);
  const std::u16string picture = ImageNameFromChannel(channel);
  if (!picture.empty()) SetCheck(picture, TRUE, TRUE);
}

void CVexoSurroundPage::OnSoundPlayStopped(int channel) {
  CSpeakerTestPlayer* player = Player();
  // One channel's stop need not end the test: while the player still reports playing, the button
  // stays checked and just this channel's picture goes out.
  SetCheck(u"BtnSpeakerTest", player && player->IsPlaying(), TRUE);
  const std::u16string picture = ImageNameFromChannel(channel);
  if (!picture.empty()) SetCheck(picture, FALSE, TRUE);
}

// ---- CVexoSurroundHeadPhoneHandler ----

void CVexoSurroundHeadPhoneHandler::OnInitialize() {
  // Any count but 2, including the 0 of a failed read, skips Refresh, so the members keep their
  // earlier values.
  const BOOL stereo = ReadChannelCount() == 2;
  ShowWarningContent(stereo);
  if (stereo) Refresh();
  else RedrawPage();
}

void CVexoSurroundHeadPhoneHandler::Refresh() {
  // Without the enable button m_nEnabled is not read and keeps its value, 1 from construction, so
  // the remaining controls count as enabled.
  if (FindControl(u"BtnEnableVexoSurroundHeadPhone")) {
    ReadInt(kSwitchKey, &m_nEnabled, 1);
    // Where the endpoint also offers the speaker mode, the page is on only in headphone mode.
    if (m_nEnabled != 0 &&
        GetDriverInstance()->IsFeatureSupported(GetDriverInstance()->GetCurrentEndpointName() + u"VexoSurroundSpeakers")) {
      int32_t mode = 0;
      ReadInt(kModeKey, &mode, 1);
      // Switch 1 with mode 0 means that the speaker page is the active one, so this page shows
      // itself as off.
      m_nEnabled = mode == 1 ? 1 : 0;
    }
    SetCheck(u"BtnEnableVexoSurroundHeadPhone", m_nEnabled ? TRUE : FALSE, FALSE);
    SetVisible(u"Headphone_Diagram_On", m_nEnabled ? TRUE : FALSE);
    SetVisible(u"Headphone_Diagram_Off", m_nEnabled ? FALSE : TRUE);
    SetEnabled(u"Headphone_Logo", m_nEnabled ? TRUE : FALSE);
  }
  // The test of the virtual channels is offered only while the virtualiser makes them.
  SetVisible(u"SpeakerTestView", IsControlVisible(u"SpeakerTestView"));
  SetEnabled(u"BtnSpeakerTest", IsControlEnabled(u"BtnSpeakerTest"));
  if (FindControl(u"ChannelCopy")) {
    SetEnabled(u"ChannelCopy", IsControlEnabled(u"ChannelCopy"));
    ReadInt(kCopyKey, &m_nChannelCopy, 1);
    SetCheck(u"ChannelCopy", m_nChannelCopy ? TRUE : FALSE, FALSE);
  }
  SetEnabled(u"ChannelCopy_Text", IsControlEnabled(u"ChannelCopy_Text"));
  int32_t room = 0;
  ReadInt(kRoomKey, &room, 1);
  for (const char16_t* radio : {u"RoomSizeS", u"RoomSizeM", u"RoomSizeL"}) SetEnabled(radio, IsControlEnabled(radio));
  // The radio is selected even while the page is off, so the stored size stays visible on the
  // disabled group.
  SelectRoom(room, FALSE);
  SetEnabled(u"RoomTitle", IsControlEnabled(u"RoomTitle"));
  RedrawPage();
}

void CVexoSurroundHeadPhoneHandler::SelectRoom(int32_t size, BOOL redraw) {
  const char16_t* name = RoomRadio(size);
  if (auto* radio = name ? dynamic_cast<CxSkinRadioButton*>(FindControl(name)) : nullptr) radio->SelectInGroup(redraw);
}

BOOL CVexoSurroundHeadPhoneHandler::IsControlVisible(const std::u16string& name) {
  if (name == u"SpeakerTestView") return m_nEnabled ? TRUE : FALSE;
  return TRUE;
}

BOOL CVexoSurroundHeadPhoneHandler::IsControlEnabled(const std::u16string& name) {
  // The switch stays usable while the page is off; otherwise it could not be turned on again.
  if (name == u"BtnEnableVexoSurroundHeadPhone") return TRUE;
  return m_nEnabled ? TRUE : FALSE;
}

BOOL CVexoSurroundHeadPhoneHandler::ToggleEnable() {
  // The flipped state stays even when the write fails; the next refresh reads the driver again.
  m_nEnabled = m_nEnabled == 0 ? 1 : 0;
  return ApplySwitch(m_nEnabled, 1);
}

// On a failed write the selection goes back to the size the driver still holds: after a click on
// small with 1 kept, RoomSizeM is selected. The click counts as handled either way, and if the
// read fails too the selection is left alone.
BOOL CVexoSurroundHeadPhoneHandler::SetRoomSize(int size) {
  if (WriteInt(kRoomKey, size)) {
    Report(kRoomKey, FALSE);
    return TRUE;
  }
  int32_t kept = 0;
  if (ReadInt(kRoomKey, &kept, 1)) SelectRoom(kept, TRUE);
  return TRUE;
}

BOOL CVexoSurroundHeadPhoneHandler::ToggleChannelCopy() {
  m_nChannelCopy = m_nChannelCopy == 0 ? 1 : 0;
  if (!WriteInt(kCopyKey, m_nChannelCopy)) return FALSE;
  Report(kCopyKey, TRUE);
  return TRUE;
}

BOOL CVexoSurroundHeadPhoneHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableVexoSurroundHeadPhone") return ToggleEnable();
  if (name == u"ChannelCopy") return ToggleChannelCopy();
  if (name == u"RoomSizeL") return SetRoomSize(0);
  if (name == u"RoomSizeM") return SetRoomSize(1);
  if (name == u"RoomSizeS") return SetRoomSize(2);
  // The result is dropped: a name that no branch knows is answered with TRUE as well.
  OnTestButton(name);
  return TRUE;
}

// Lists the keys that Refresh reads besides the channel count and the switch, which
// DiffersFromCache checks itself. A key newly shown on the page belongs here too.
BOOL CVexoSurroundHeadPhoneHandler::IsStale() { return DiffersFromCache({kModeKey, kCopyKey, kRoomKey}); }


// ---- CVexoSurroundSpeakersHandler ----

const char16_t* const VexoSurroundSpeakersElementNames[kVexoSurroundSpeakersElementCount] = {
    u"VexoSurroundSpeakers_ChannelCopySF",
    u"Diagram",
    u"Vexo_Logo_BW",
    u"VexoSurroundSpeakers_Sound_Field_Expansion",
    u"VexoSurroundSpeakers_Speaker_Angle",
    u"Tick1",
    u"Tick2",
    u"Tick3",
    u"Tick4",
    u"Tick5",
    u"Tick6",
    u"Tick7",
    u"VexoSurroundSpeakers_Narrow",
    u"VexoSurroundSpeakers_Wide",
    u"Angle5",
    u"Angle10",
    u"Angle15",
    u"Angle20",
    u"Angle30",
};

int32_t SpeakerAngleKeyFromDegrees(float degrees) {
  const unsigned whole = static_cast<unsigned>(static_cast<int>(degrees));
  const unsigned step = whole / 5;
  return step == 6 ? 4 : static_cast<int32_t>(step) - 1;
}

// Key 3 gives (3 + 1) * 5 = 20; key 4 needs its own case, as the formula would give 25.
float SpeakerAngleDegreesFromKey(int32_t value) { return value == 4 ? 30.0f : static_cast<float>((value + 1) * 5); }

void CVexoSurroundSpeakersHandler::ReadFromDriver() {
  ReadInt(kSwitchKey, &m_nEnabled, 1);
  if (m_nEnabled != 0) {
    int32_t mode = 0;
    ReadInt(kModeKey, &mode, 1);
    // The reverse of the headphone page's test: mode 0 keeps this page on, mode 1 turns it off.
    m_nEnabled = mode == 0 ? 1 : 0;
  }
  ReadInt(kCopyKey, &m_nChannelCopy, 1);
  int32_t field = 0;
  ReadInt(kFieldKey, &field, 1);
  // Goes through unsigned, so a word with its top bit set becomes a large positive position, not a
  // negative one.
  m_fSoundField = static_cast<float>(static_cast<uint32_t>(field));
  int32_t angle = 0;
  ReadInt(kAngleKey, &angle, 1);
  m_fSpeakerAngle = SpeakerAngleDegreesFromKey(angle);
}

void CVexoSurroundSpeakersHandler::OnInitialize() {
  const BOOL stereo = ReadChannelCount() == 2;
  ShowWarningContent(stereo);
  if (stereo) {
    ReadFromDriver();
    const BOOL on = m_nEnabled ? TRUE : FALSE;
    if (FindControl(u"BtnEnableVexoSurroundSpeakers")) {
      SetCheck(u"BtnEnableVexoSurroundSpeakers", on, FALSE);
      // Written at each refresh while the page is on, not just when the switch is clicked, so
      // merely opening the page can change this key. ApplySwitch reports it afterwards.
      if (on) WriteInt(kDecoderKey, 0);
    }
    SetVisible(u"Speaker_Diagram_On", on);
    SetVisible(u"Speaker_Diagram_Off", !on);
    SetCheck(u"ChannelCopy", m_nChannelCopy ? TRUE : FALSE, FALSE);
    SetEnabled(u"ChannelCopy", on);
    // The sliders take their stored positions even while the page is off; only their enabled state
    // follows the switch.
    for (auto [name, position] : {std::pair{u"SFExpansion", m_fSoundField}, {u"SPKAngle", m_fSpeakerAngle}}) {
      if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(name))) slider->SetPos(position, FALSE);
      SetEnabled(name, on);
    }
    for (const char16_t* name : VexoSurroundSpeakersElementNames) SetEnabled(name, on);
  }
  RedrawPage();
}

BOOL CVexoSurroundSpeakersHandler::ToggleEnable() {
  // The flipped state stays even when the write fails; the next refresh reads the driver again.
  m_nEnabled = m_nEnabled == 0 ? 1 : 0;
  return ApplySwitch(m_nEnabled, 0);
}

BOOL CVexoSurroundSpeakersHandler::ToggleChannelCopy() {
  m_nChannelCopy = m_nChannelCopy == 0 ? 1 : 0;
  if (!WriteInt(kCopyKey, m_nChannelCopy)) return FALSE;
  Report(kCopyKey, TRUE);
  return TRUE;
}

// The driver gets the whole part while the member keeps the slider's position: 42.7 is written as
// 42, and the next ReadFromDriver brings the member to 42. Unlike the toggles, a failed write
// leaves the member unchanged.
BOOL CVexoSurroundSpeakersHandler::SetSoundFieldExpansion(float position) {
  if (!WriteInt(kFieldKey, static_cast<int32_t>(position))) return FALSE;
  Report(kFieldKey, FALSE);
  m_fSoundField = position;
  return TRUE;
}

BOOL CVexoSurroundSpeakersHandler::SetSpeakerAngle(float degrees) {
  if (!WriteInt(kAngleKey, SpeakerAngleKeyFromDegrees(degrees))) return FALSE;
  Report(kAngleKey, FALSE);
  // Keeps the degrees as given until the next read: 17 is written as key 2 and comes back as 15.
  m_fSpeakerAngle = degrees;
  return TRUE;
}

BOOL CVexoSurroundSpeakersHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableVexoSurroundSpeakers") return ToggleEnable();
  if (name == u"ChannelCopy") return ToggleChannelCopy();
  OnTestButton(name);
  return TRUE;
}

// Called with the slider's own units: a position for the sound field, degrees for the angle. Other
// names give FALSE.
BOOL CVexoSurroundSpeakersHandler::OnSliderPosChanged(const std::u16string& name, float pos, int) {
  if (name == u"SFExpansion") return SetSoundFieldExpansion(pos);
  if (name == u"SPKAngle") return SetSpeakerAngle(pos);
  return FALSE;
}

BOOL CVexoSurroundSpeakersHandler::IsStale() {
  // Covers both slider keys besides mode and channel copy, so a change made elsewhere to either
  // slider's value counts while the switch is on.
  return DiffersFromCache({kModeKey, kCopyKey, kAngleKey, kFieldKey});
}

