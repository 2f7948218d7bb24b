/*
 * Connects the volume pages' sliders, dB boxes, mute, balance lock and listen buttons to the
 * driver's volume properties. Each channel has a scalar from 0 to 1, shown as a slider position
 * from 0 to 100, and a level in dB, shown as text; after one is written the other is read back
 * from the driver rather than calculated here. The two tables lead from a slider or box to its
 * partner, its lock button and the control whose tag holds the channel number. Reads for display
 * are remembered, and IsStale compares the live mute state and scalars with them. The leaf classes
 * add updates of the main page or disable controls.
 */
#include "panel/handlers/vol_handler.h"

#include <cmath>
#include <cstring>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_textbox.h"
#include "panel/ui/ui_helpers.h"
#include "platform/base/format.h"
#include "platform/win32/crt_numbers.h"
#include "platform/win32/debug_output.h"

// Each pair has two rows, one seen from either side, so one lookup by the moved slider finds the
// partner. A new pair needs both rows here and two more in VolDbBoxTable, which has the same
// length.
const VolChannelPair VolChannelPairTable[kVolTableRows] = {
    {u"LeftChannel", u"LdB", u"RightChannel", u"RdB", u"Balance"},
    {u"RightChannel", u"RdB", u"LeftChannel", u"LdB", u"Balance"},
    {u"AALeft", u"AALdB", u"AARight", u"AARdB", u"AABalance"},
    {u"AARight", u"AARdB", u"AALeft", u"AALdB", u"AABalance"},
    {u"FrontLeft", u"LFdB", u"FrontRight", u"RFdB", u"FrontBalance"},
    {u"FrontRight", u"RFdB", u"FrontLeft", u"LFdB", u"FrontBalance"},
    {u"RearLeft", u"LBdB", u"RearRight", u"RBdB", u"RearBalance"},
    {u"RearRight", u"RBdB", u"RearLeft", u"LBdB", u"RearBalance"},
    {u"CWLeft", u"CdB", u"CWRight", u"WdB", u"CWBalance"},
    {u"CWRight", u"WdB", u"CWLeft", u"CdB", u"CWBalance"},
    {u"SideLeft", u"LSdB", u"SideRight", u"RSdB", u"SideBalance"},
    {u"SideRight", u"RSdB", u"SideLeft", u"LSdB", u"SideBalance"},
};

// Leads from a box back to its slider, which is needed because the channel number is taken from
// the slider's tag.
const VolDbBox VolDbBoxTable[kVolTableRows] = {
    {u"LdB", u"LeftChannel"}, {u"RdB", u"RightChannel"}, {u"AALdB", u"AALeft"}, {u"AARdB", u"AARight"},
    {u"LFdB", u"FrontLeft"},  {u"RFdB", u"FrontRight"},  {u"LBdB", u"RearLeft"}, {u"RBdB", u"RearRight"},
    {u"CdB", u"CWLeft"},      {u"WdB", u"CWRight"},      {u"LSdB", u"SideLeft"}, {u"RSdB", u"SideRight"},
};

namespace {

// On a slider from 0 to 100 this is 0.19 of a point.
constexpr float kScalarTolerance = 0.0019f;

// Takes box names as well as slider names, because OnTextBoxReturn asks for levels and ranges by
// the box's name.
bool IsAnalogMixName(const std::u16string& name) {
  return name == u"AALeft" || name == u"AARight" || name == u"AALdB" || name == u"AARdB";
}
// The operations that only touch the scalar key are given sliders.
bool IsAnalogMixSlider(const std::u16string& name) { return name == u"AALeft" || name == u"AARight"; }

LPCWSTR DbKeyOf(const std::u16string& name) {
  return IsAnalogMixName(name) ? u"AAVolumeControl" : u"VolumeControl";
}
LPCWSTR ScalarKeyOf(bool analogMix) { return analogMix ? u"AAVolumeScalarControl" : u"VolumeScalarControl"; }

// SetBalanceLock and GetBalanceLock build a driver key from the name, so a name not listed here is
// refused before that.
bool IsLockButton(const std::u16string& name) {
  return name == u"Balance" || name == u"AABalance" || name == u"FrontBalance" || name == u"RearBalance" ||
         name == u"CWBalance" || name == u"SideBalance";
}

// A float key with the channel as its argument, read live and remembered for what the page shows.
int ReadShownChannelFloat(IDriverInstance* driver, LPCWSTR key, int channel, float* value) {
  void* buffer = value;
  int32_t argument = channel;
  void* args = &argument;
  return driver->GetProperty(key, &buffer, kValueFloat, 0, &args, kValueInteger, 0, 1, 0);
}

int WriteChannelFloat(IDriverInstance* driver, LPCWSTR key, int channel, float value) {
  const int32_t argument = channel;
  return driver->SetProperty(key, &value, kValueFloat, 0, &argument, kValueInteger, 0);
}

}  // namespace

// ---- IVolHandler ----

BOOL CVolHandler::SetMute(const std::u16string& name, BOOL mute) {
  // Any other name leaves the key null and returns FALSE without a driver call.
  LPCWSTR key = name == u"Mute" ? u"MuteControl" : name == u"AAMute" ? u"AAMuteControl" : nullptr;
  IDriverInstance* driver = GetDriverInstance();
  if (!key || !driver) return FALSE;
  const int32_t value = mute ? 1 : 0;
  return driver->SetProperty(key, &value, kValueInteger, 0, nullptr, 0, 0) == kResultOk;
}

BOOL CVolHandler::SetBalanceLock(const std::u16string& lockButton, BOOL locked) {
  IDriverInstance* driver = GetDriverInstance();
  if (!IsLockButton(lockButton) || !driver) return FALSE;
  // The lock state is kept under the button's name with a prefix, for example __FrontBalance, so
  // each pair has its own lock.
  const std::u16string key = u"__" + lockButton;
  const int32_t value = locked ? 1 : 0;
  return driver->SetProperty(key.c_str(), &value, kValueInteger, 0, nullptr, 0, 0) == kResultOk;
}

// Expects 0 to 1, so callers divide slider positions by 100 first. On the microphone page channel
// 1 is written too, whichever channel moved, except for the analog-mix sliders.
BOOL CVolHandler::SetVolumeScalar(const std::u16string& name, int channel, float scalar) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  const bool analogMix = IsAnalogMixSlider(name);
  BOOL ok = WriteChannelFloat(driver, ScalarKeyOf(analogMix), channel, scalar) == kResultOk;
  // Both microphone channels carry one level.
  if (IsMicrophonePage() && !analogMix)
    ok = WriteChannelFloat(driver, u"VolumeScalarControl", 1, scalar) == kResultOk;
  return ok;
}

BOOL CVolHandler::SetVolumeDb(const std::u16string& name, int channel, float dB) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  // The name may be that of a box or a slider, since DbKeyOf knows both.
  BOOL ok = WriteChannelFloat(driver, DbKeyOf(name), channel, dB) == kResultOk;
  if (IsMicrophonePage() && !IsAnalogMixName(name))
    ok = WriteChannelFloat(driver, u"VolumeControl", 1, dB) == kResultOk;
  return ok;
}

// ---- Controls ----

BOOL CVolHandler::SetSliderPos(const std::u16string& name, float pos) {
  // Returns FALSE when the page has no slider of this name, so shared code can run on pages with
  // fewer controls. The new position is not painted; the caller repaints.
  auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(name));
  if (!slider) return FALSE;
  slider->SetPos(pos, FALSE);
  return TRUE;
}

BOOL CVolHandler::SetControlText(const std::u16string& name, const std::u16string& text) {
  auto* box = dynamic_cast<CxSkinTextBox*>(FindControl(name));
  if (!box) return FALSE;
  box->SetText(text, FALSE);
  return TRUE;
}

BOOL CVolHandler::SetButtonCheck(const std::u16string& name, BOOL checked) {
  auto* button = dynamic_cast<CxSkinButton*>(FindControl(name));
  if (!button) return FALSE;
  button->SetCheck(checked, TRUE);
  return TRUE;
}

// The tag is read as a decimal number. A missing control, or a tag that does not start with a
// number, gives 0, the same as a real channel 0.
int CVolHandler::ChannelOf(const std::u16string& slider) {
  CxSkinCtrl* control = FindControl(slider);
  if (!control) return 0;
  const std::u16string tag = control->GetTag();
  return static_cast<int>(ucrt::wcstol(tag.c_str(), nullptr, 10));
}

// ---- Reads ----

bool CVolHandler::ReadInteger(LPCWSTR key, int type, int32_t* value) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return false;
  // The answer goes into a variable of its own, so *value keeps the caller's content if the read
  // fails.
  int32_t read = 0;
  void* buffer = &read;
  if (driver->GetProperty(key, &buffer, type, 0, nullptr, 0, 0, 1, 0) != kResultOk) return false;
  *value = read;
  return true;
}

// An unknown name or a failed read counts as not muted.
BOOL CVolHandler::GetMute(const std::u16string& name) {
  LPCWSTR key = name == u"Mute" ? u"MuteControl" : name == u"AAMute" ? u"AAMuteControl" : nullptr;
  int32_t value = 0;
  return key && ReadInteger(key, kValueInteger, &value) && value != 0;
}

BOOL CVolHandler::GetBalanceLock(const std::u16string& lockButton) {
  if (!IsLockButton(lockButton)) return FALSE;
  const std::u16string key = u"__" + lockButton;
  int32_t value = 0;
  return ReadInteger(key.c_str(), kValueInteger, &value) && value != 0;
}

float CVolHandler::GetVolume(const std::u16string& name, int channel, BOOL scalar) {
  IDriverInstance* driver = GetDriverInstance();
  // Stays 0 if there is no driver or the read fails, which means 0 dB or scalar 0 depending on
  // what was asked for.
  float value = 0;
  if (driver) {
    LPCWSTR key = scalar ? ScalarKeyOf(IsAnalogMixName(name)) : DbKeyOf(name);
    float read = 0;
    if (ReadShownChannelFloat(driver, key, channel, &read) == kResultOk) value = read;
  }
  return value;
}

// Asks the driver at each call, so the range follows the endpoint it currently answers for. A
// failed read gives 0.
float CVolHandler::GetVolumeRangeEnd(const std::u16string& name, BOOL maximum) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return 0;
  const bool analogMix = IsAnalogMixName(name);
  LPCWSTR key = maximum ? (analogMix ? u"GetAAMaxVol" : u"GetMaxVol") : (analogMix ? u"GetAAMinVol" : u"GetMinVol");
  float value = 0;
  void* buffer = &value;
  if (driver->GetProperty(key, &buffer, kValueFloat, 0, nullptr, 0, 0, 1, 0) != kResultOk) return 0;
  return value;
}

// With a range of -30 to 12, 15 gives 12, -40 gives -30, and a value inside comes back unchanged.
float CVolHandler::ClampVolume(const std::u16string& name, float dB) {
  const float maximum = GetVolumeRangeEnd(name, TRUE);
  const float minimum = GetVolumeRangeEnd(name, FALSE);
  if (dB >= maximum) return maximum;
  if (dB < minimum) return minimum;
  return dB;
}

std::u16string CVolHandler::FormatDb(float dB) {
  std::u16string text = sim::FormatWideF(u"%.2f", static_cast<double>(dB));
  // A small negative such as -0.001 is printed as -0.00, and the sign is dropped here.
  if (text == u"-0.00") text = u"0.00";
  return text;
}

std::u16string CVolHandler::FormatClampedDb(const std::u16string& name, float dB) {
  const float maximum = GetVolumeRangeEnd(name, TRUE);
  const float minimum = GetVolumeRangeEnd(name, FALSE);
  float shown = dB;
  // Written as a negated test so that a value that is not a number is caught too; it fails both
  // comparisons and is shown as the maximum.
  if (!(dB < maximum && dB > minimum)) shown = dB <= minimum ? minimum : maximum;
  return FormatDb(shown);
}

// An unknown slider gives an empty row, so callers check box or partner before acting on them.
VolChannelPair CVolHandler::FindChannelPair(const std::u16string& slider) {
  for (const VolChannelPair& row : VolChannelPairTable)
    if (row.slider == slider) return row;
  return {};
}

VolDbBox CVolHandler::FindDbBox(const std::u16string& box) {
  for (const VolDbBox& row : VolDbBoxTable)
    if (row.box == box) return row;
  return {};
}

float CVolHandler::ClampUnit(float value) {
  if (value >= 1.0f) return 1.0f;
  if (value < 0.0f) return 0.0f;
  return value;
}

bool CVolHandler::ParseDbText(const std::u16string& text, float* value) {
  // A minus sign only first and not alone; at most one point, not alone.
  if (text == u"-" || text == u".") return false;
  // -12.5 passes, while 1-2 and 1.2.3 are refused. A minus inside an exponent, as in 1e-5, is
  // refused as well.
  int points = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'-' && i != 0) return false;
    if (text[i] == u'.' && ++points > 1) return false;
  }
  // The leading number counts and the rest is ignored; a text without one, or a number that is not
  // finite, is refused rather than taken as 0 dB or written as it stands.
  const WCHAR* start = text.c_str();
  WCHAR* end = nullptr;
  // With 12 dB the number is 12 and the rest is ignored. Empty text leaves end at start and is
  // refused.
  const double number = ucrt::wcstod(start, &end);
  if (end == start || !std::isfinite(number)) return false;
  const float narrowed = static_cast<float>(number);
  // A second check is needed after narrowing: 1e39 is finite as a double but too large for a
  // float.
  if (!std::isfinite(narrowed)) return false;
  *value = narrowed;
  return true;
}

// ---- Shell ----

BOOL CVolHandler::IsVistaOrLater() {
  // Without an application object the answer is TRUE, so the branches for older systems are not
  // taken.
  CSungladeApp* app = GetSungladeApp();
  return app ? app->IsVistaOrLater() : TRUE;
}

// On systems before Vista, RefreshChannel shows fixed values for these three handlers instead of
// asking the driver.
BOOL CVolHandler::HasPreVistaChannels() const {
  return m_strName == u"LineInVolHandler" || m_strName == u"SPDIFInVolHandler" || m_strName == u"SPDIFOutVolHandler";
}

void CVolHandler::DisableChannelControls() {
  for (const char16_t* name : {u"LeftChannel", u"RightChannel", u"Balance", u"LdB", u"RdB"})
    if (CxSkinCtrl* control = FindControl(name)) control->EnableWindow(FALSE, FALSE);
}

void CVolHandler::UpdateMainVolumeSlider() {
  if (auto* main = dynamic_cast<CMainHandler*>(GetMainHandler())) main->UpdateVolumeSlider();
}

void CVolHandler::UpdateMainMuteButton() {
  if (auto* main = dynamic_cast<CMainHandler*>(GetMainHandler())) main->UpdateMuteButton();
}

// The setters for sliders and texts do not repaint, so invalidating the shared parent once shows
// their changes together.
void CVolHandler::RedrawParentOf(const std::u16string& name) {
  CxSkinCtrl* control = FindControl(name);
  if (control && control->GetParent()) control->GetParent()->Invalidate(TRUE);
}

void CVolHandler::RedrawWindow() {
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

void CVolHandler::ShowRangeError(const std::u16string& name) {
  CSungladeApp* app = GetSungladeApp();
  IDriverInstance* driver = GetDriverInstance();
  if (!app || !driver) return;
  const std::u16string endpoint = driver->GetCurrentEndpointName();
  // The text is chosen by endpoint name: HeadPhone first looks for
  // ml_HeadPhoneVol_VoldB_Range_Error, and if that is empty the spelling with a small p is tried
  // below.
  std::u16string text = app->GetLanguageString(u"ml_" + endpoint + u"Vol_VoldB_Range_Error");
  const std::u16string caption = app->GetLanguageString(u"ml_Message_Caption");
  if (endpoint == u"HeadPhone" && text.empty()) text = app->GetLanguageString(u"ml_HeadphoneVol_VoldB_Range_Error");
  // The texts are placed literally: a language text is never a format.
  const size_t low = text.find(u"{0:F2}");
  if (low != std::u16string::npos) {
    // Each placeholder is six characters long. The second is looked for only after the first was
    // replaced, because the replacement shifts the positions behind it.
    text.replace(low, 6, FormatDb(GetVolumeRangeEnd(name, FALSE)));
    const size_t high = text.find(u"{1:F2}");
    if (high != std::u16string::npos) text.replace(high, 6, FormatDb(GetVolumeRangeEnd(name, TRUE)));
  }
  // With no text in the current language no box is shown, and the caller still restores the old
  // level.
  if (text.empty()) return;
  CWnd* host = m_pWindow ? m_pWindow->GetHostWnd() : nullptr;
  app->ShowMessageBox(host ? host->m_hWnd : nullptr, text, caption, 0x40);
}

// ---- Listening ----

int32_t* CVolHandler::ListenStateOf(int code) {
  // Codes 2 and 10 share one microphone state here and one setting in SettingOf; the two functions
  // must list the same codes. Other codes have no state and give null.
  if (code == 2 || code == 10) return &m_nMicListen;
  if (code == 3) return &m_nLineInListen;
  if (code == 5) return &m_nAuxInListen;
  return nullptr;
}

namespace {
int* SettingOf(CAppSettings* settings, int code) {
  if (!settings) return nullptr;
  if (code == 2 || code == 10) return &settings->MicInListenToDevice;
  if (code == 3) return &settings->LineInListenToDevice;
  if (code == 5) return &settings->AuxInListenToDevice;
  return nullptr;
}
}  // namespace

void CVolHandler::RefreshListenButton() {
  auto* button = dynamic_cast<CxSkinButton*>(FindControl(u"ListenToDevice"));
  IDriverInstance* driver = GetDriverInstance();
  if (!button || !driver) return;
  // The button's tag names the endpoint it belongs to, so the same code serves different input
  // pages.
  const int code = driver->EndpointTypeFromName(button->GetTag());
  int32_t* state = ListenStateOf(code);
  int* setting = SettingOf(GetAppSettings(), code);
  if (!state || !setting) return;
  *state = *setting;
  button->SetCheck(*state != 0, FALSE);
}

void CVolHandler::ToggleListen() {
  CxSkinCtrl* button = FindControl(u"ListenToDevice");
  IDriverInstance* driver = GetDriverInstance();
  if (!button || !driver) return;
  const int code = driver->EndpointTypeFromName(button->GetTag());
  int32_t* state = ListenStateOf(code);
  CAppSettings* settings = GetAppSettings();
  // For a code without a state this stays FALSE, so the driver is told not to listen to it.
  int listen = FALSE;
  if (state) {
    *state = !*state;
    listen = *state;
    if (int* setting = SettingOf(settings, code)) *setting = listen;
  }
  driver->SetListen(code, listen);
  // The driver has already been switched by now. If saving fails, the change still applies in this
  // run and only a debug message is written.
  if (settings && !settings->Save()) OutputDebugStringW(u"Tessary: the listen setting could not be saved\n");
}

// ---- Refresh ----

BOOL CVolHandler::RefreshChannel(const std::u16string& slider) {
  const int channel = ChannelOf(slider);
  const VolChannelPair row = FindChannelPair(slider);
  // The level is shown as a fixed 0.00 with the slider at 100, and the driver is not read.
  if (!IsVistaOrLater() && HasPreVistaChannels()) {
    SetControlText(row.box, u"0.00");
    SetSliderPos(slider, 100.0f);
    return TRUE;
  }
  const float dB = GetVolume(slider, channel, FALSE);
  SetControlText(row.box, FormatClampedDb(slider, dB));
  // Only the sliders of the analog-mix group take the analog-mix scalar.
  IDriverInstance* driver = GetDriverInstance();
  float scalar = 0;
  if (driver) {
    float read = 0;
    if (ReadShownChannelFloat(driver, ScalarKeyOf(IsAnalogMixSlider(slider)), channel, &read) == kResultOk)
      scalar = read;
  }
  float position = scalar * 100.0f;
  // Cuts to whole positions, with 0.1 added so that a value just under one is not lost: 49.99
  // gives 50, while 49.5 gives 49.
  if (!IsVistaOrLater()) position = std::floor(position + 0.1f);
  SetSliderPos(slider, position);
  return TRUE;
}

void CVolHandler::OnInitialize() {
  if (auto* mute = dynamic_cast<CxSkinButton*>(FindControl(u"Mute"))) mute->SetCheck(GetMute(u"Mute"), FALSE);
  if (auto* lock = dynamic_cast<CxSkinButton*>(FindControl(u"Balance"))) lock->SetCheck(GetBalanceLock(u"Balance"), FALSE);
  RefreshListenButton();
  UpdateMainVolumeSlider();
  RefreshChannel(u"LeftChannel");
  RefreshChannel(u"RightChannel");
  // The refreshes above leave the painting to this one call, so it has to come last.
  RedrawWindow();
}

BOOL CVolHandler::ChannelDiffersFromCache(const std::u16string& slider) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  const int channel = ChannelOf(slider);
  LPCWSTR key = ScalarKeyOf(IsAnalogMixSlider(slider));
  // The cached side is the scalar remembered when the page last read it for display. The dB value
  // is not compared, as it belongs to the same channel level.
  const auto read = ReadLiveAndCached<float>(driver, key, kValueFloat, 0, ReadEndpoint::Current, channel);
  return !FloatNearlyEqual(read.live, read.cached, kScalarTolerance);
}

BOOL CVolHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  // Mute is compared exactly and first, so a change there spares the channel reads. The scalars
  // are floats and get a tolerance.
  if (ReadLiveAndCached<int32_t>(driver, u"MuteControl", kValueInteger, 0).Differs()) return TRUE;
  return ChannelDiffersFromCache(u"LeftChannel") || ChannelDiffersFromCache(u"RightChannel");
}

// ---- User actions ----

BOOL CVolHandler::OnButtonClick(const std::u16string& name) {
  if (IsLockButton(name)) {
    // The old state is taken from the driver, not from the button's face, so the toggle follows
    // the stored value.
    const BOOL state = GetBalanceLock(name);
    SetBalanceLock(name, !state);
    SetButtonCheck(name, !state);
    return TRUE;
  }
  if (name == u"Mute" || name == u"AAMute") {
    SetMute(name, !GetMute(name));
    return TRUE;
  }
  if (name == u"ListenToDevice") {
    ToggleListen();
    return TRUE;
  }
  return FALSE;
}

BOOL CVolHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  const VolChannelPair row = FindChannelPair(name);
  const int channel = ChannelOf(name);
  const int partnerChannel = ChannelOf(row.partner);
  // Both scalars must be read before the write below, since the partner moves by the change. From
  // 0.5 and 0.3, position 60 gives 0.6 - 0.5 + 0.3 = 0.4 for the partner. From 0.3 and 0.5,
  // position 90 would give 1.1 and is cut to 1, and the next move then keeps the smaller distance.
  const float s1 = GetVolume(name, channel, TRUE);
  const float s2 = GetVolume(row.partner, partnerChannel, TRUE);
  const BOOL locked = GetBalanceLock(row.lockButton);

  SetVolumeScalar(name, channel, pos / 100.0f);
  // The dB text is read back after the scalar write, because the driver makes the conversion.
  if (!row.box.empty()) SetControlText(row.box, FormatClampedDb(name, GetVolume(name, channel, FALSE)));
  UpdateMainVolumeSlider();
  if (locked && !row.partner.empty()) {
    // The partner keeps its distance from the moved channel, cut at the ends.
    const float moved = ClampUnit(static_cast<float>(static_cast<double>(pos) / 100.0 - s1 + s2));
    SetVolumeScalar(row.partner, partnerChannel, moved);
    SetSliderPos(row.partner, moved * 100.0f);
    SetControlText(row.partnerBox, FormatClampedDb(row.partner, GetVolume(row.partner, partnerChannel, FALSE)));
  }
  RedrawParentOf(name);
  return TRUE;
}

// Replaces refused input with the level the driver still holds.
void CVolHandler::RestoreDbBox(const std::u16string& box) {
  const VolDbBox row = FindDbBox(box);
  const int channel = ChannelOf(row.slider);
  SetControlText(box, FormatClampedDb(row.slider, GetVolume(row.slider, channel, FALSE)));
}

BOOL CVolHandler::OnTextBoxReturn(const std::u16string& name, const std::u16string& text) {
  const VolDbBox row = FindDbBox(name);
  const int channel = ChannelOf(row.slider);
  float value = 0;
  // The order matters: value is set only if the text was parsed. Both ends of the range are
  // accepted.
  if (!ParseDbText(text, &value) || value > GetVolumeRangeEnd(name, TRUE) || value < GetVolumeRangeEnd(name, FALSE)) {
    ShowRangeError(name);
    RestoreDbBox(name);
    return FALSE;
  }
  // Taken before the write, as the partner needs the old level. From -10 and -12, typing -6 gives
  // -6 + 10 - 12 = -8 for the partner.
  const float before = GetVolume(name, channel, FALSE);
  SetControlText(name, FormatDb(value));
  SetVolumeDb(name, channel, value);
  // The slider shows the scalar, so it is read back after the dB write instead of being worked out
  // from the typed number.
  SetSliderPos(row.slider, GetVolume(row.slider, channel, TRUE) * 100.0f);

  const VolChannelPair pair = FindChannelPair(row.slider);
  if (GetBalanceLock(pair.lockButton) && !pair.partner.empty()) {
    const float after = GetVolume(name, channel, FALSE);
    const int partnerChannel = ChannelOf(pair.partner);
    const float partnerDb = GetVolume(pair.partnerBox, partnerChannel, FALSE);
    // A typed level keeps the decibel distance; both microphone channels end at one level.
    float target = IsMicrophonePage() ? after : value - before + partnerDb;
    // Near the ends of the range the partner stops at the limit, so the decibel distance is not
    // kept there.
    target = ClampVolume(pair.partnerBox, target);
    SetControlText(pair.partnerBox, FormatDb(target));
    SetVolumeDb(pair.partnerBox, partnerChannel, target);
    SetSliderPos(pair.partner, GetVolume(pair.partner, partnerChannel, TRUE) * 100.0f);
  }
  RedrawParentOf(name);
  return TRUE;
}

BOOL CVolHandler::OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) {
  const VolDbBox row = FindDbBox(name);
  // Typing without Return changes nothing in the driver, so leaving the box puts the real level
  // back. The text is set only if it differs.
  const std::u16string shown = FormatClampedDb(row.slider, GetVolume(row.slider, ChannelOf(row.slider), FALSE));
  if (shown != text) SetControlText(name, shown);
  return TRUE;
}

// ---- Leaves ----

BOOL CHeadPhoneVolHandler::OnButtonClick(const std::u16string& name) {
  const BOOL handled = CVolHandler::OnButtonClick(name);
  // Runs after the base has toggled the mute, so the main page reads the new state.
  UpdateMainMuteButton();
  return handled;
}

BOOL CHeadPhoneVolHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  const BOOL handled = CVolHandler::OnSliderPosChanged(name, pos, code);
  // The base updates the main slider before it moves a locked partner; this second update comes
  // after both channels are written.
  UpdateMainVolumeSlider();
  return handled;
}

BOOL CHeadPhoneVolHandler::OnTextBoxReturn(const std::u16string& name, const std::u16string& text) {
  const BOOL written = CVolHandler::OnTextBoxReturn(name, text);
  // The base leaves the main slider alone when a level is typed, so it is brought up to date here,
  // also after refused input.
  UpdateMainVolumeSlider();
  return written;
}

void CSPDIFOutVolHandler::OnInitialize() {
  // Done before the base call, whose final RedrawWindow then paints the controls in their disabled
  // state.
  if (!IsVistaOrLater()) DisableChannelControls();
  CVolHandler::OnInitialize();
}

BOOL CSPDIFOutVolHandler::OnButtonClick(const std::u16string& name) {
  const BOOL handled = CVolHandler::OnButtonClick(name);
  // The main page's mute button follows this endpoint's page as well, again only after the base
  // has written.
  UpdateMainMuteButton();
  return handled;
}

void CSPDIFInVolHandler::OnInitialize() {
  // As on the SPDIF output page, disabling comes ahead of the base's repaint; the base then fills
  // in the fixed values.
  if (!IsVistaOrLater()) DisableChannelControls();
  CVolHandler::OnInitialize();
}
