/*
 * Drives the microphone effect pages: three on/off switches and a boost slider. OnInitialize
 * doubles as the refresh: it reads the driver, has the value remembered in the property cache and
 * updates the controls. IsStale later compares the live value with that remembered one. The echo
 * and noise cancellation states are shared flags, so their pages see the same value everywhere in
 * the program. Boost works in one of two modes, a decibel range or a plain switch shown as 0 or
 * 20, and each of its methods must choose the same mode.
 */
#include "panel/handlers/mic_effect_handlers.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_textbox.h"
#include "panel/ui/ui_helpers.h"

namespace {

using namespace mic_effect_keys;

// What a decibel-mode read or write of the boost means.
constexpr int32_t kBoostCurrent = 0, kBoostMaximum = 1, kBoostMinimum = 2, kBoostStep = 3;
// Live and cached boosts this close count as the same.
constexpr float kBoostTolerance = 0.03f;

// Shared by every page of its kind in the program.
std::atomic<bool> g_aecOn{false};
std::atomic<bool> g_encOn{false};

// Copying character by character is enough because the digits and a minus sign are plain ASCII.
std::u16string Decimal(int32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// A switch on the current endpoint; a failed read counts as off.
int32_t ReadSwitchOrOff(IDriverInstance* driver, LPCWSTR key, int remember, int fromCache, int* result = nullptr) {
  int32_t value = 0;
  void* buffer = &value;
  const int read = driver->GetProperty(key, &buffer, kValueSwitch, 4, nullptr, 0, 0, remember, fromCache);
  if (result) *result = read;
  return read == kResultOk ? value : 0;
}

// Reduces any nonzero BOOL to 1, so the driver receives only 0 or 1.
BOOL WriteOnOff(IDriverInstance* driver, LPCWSTR key, BOOL on) {
  int32_t value = on ? 1 : 0;
  return CBaseHandler::WriteSwitch(driver, key, value) == kResultOk ? TRUE : FALSE;
}

// Neither read is remembered, so the check does not itself make the page current; a page stays
// stale until it is refreshed.
BOOL SwitchDiffersFromCache(IDriverInstance* driver, LPCWSTR key) {
  return ReadLiveAndCached<int32_t>(driver, key, kValueSwitch, 4).Differs() ? TRUE : FALSE;
}

// The switch pages' common refresh: button, optional logo, the diagram pair, then the whole window.
void ShowSwitchState(CBaseHandler* page, const char16_t* button, const char16_t* logo, const char16_t* onDiagram,
                     const char16_t* offDiagram, BOOL on) {
  // The controls change without drawing themselves, since the whole window is invalidated once at
  // the end. A control that is not found is skipped.
  if (auto* check = dynamic_cast<CxSkinButton*>(page->FindControl(button))) check->SetCheck(on, FALSE);
  if (logo)
    if (CxSkinCtrl* image = page->FindControl(logo)) image->EnableWindow(on, FALSE);
  if (CxSkinCtrl* diagram = page->FindControl(onDiagram)) diagram->SetVisible(on, FALSE);
  if (CxSkinCtrl* diagram = page->FindControl(offDiagram)) diagram->SetVisible(!on, FALSE);
  if (CLayerWnd* window = page->GetWindow()) window->Invalidate(TRUE);
}

}  // namespace

// ---- Echo cancellation ----

BOOL CMicInAECHandler::IsOn() { return g_aecOn.load() ? TRUE : FALSE; }

// The write comes first, so a refused one leaves noise cancellation untouched. The name is
// ignored.
BOOL CMicInAECHandler::SetAEC(const std::u16string&, BOOL on) {
  if (!WriteOnOff(GetDriverInstance(), kAecKey, on)) return FALSE;
  if (on) DisableENC();
  return TRUE;
}

void CMicInAECHandler::OnInitialize() {
  // Remembering this read gives IsStale the value to compare with. A failed read stores off in the
  // shared flag.
  g_aecOn.store(ReadSwitchOrOff(GetDriverInstance(), kAecKey, 1, 0) != 0);
  ShowSwitchState(this, u"BtnEnableAEC", nullptr, u"Diagram_AECOn", u"Diagram_AECOff", IsOn());
}

BOOL CMicInAECHandler::IsStale() { return SwitchDiffersFromCache(GetDriverInstance(), kAecKey); }

BOOL CMicInAECHandler::OnButtonClick(const std::u16string&) {
  // Any button of the page is its switch. A refused write is still announced; the refresh shows the
  // driver's state again.
  const bool on = !g_aecOn.load();
  g_aecOn.store(on);
  SetAEC(u"BtnEnableAEC", on ? TRUE : FALSE);
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(kAecKey, TRUE);
  OnInitialize();
  return TRUE;
}

// ---- Noise cancellation ----

BOOL CMicInENCHandler::IsOn() { return g_encOn.load() ? TRUE : FALSE; }

// The conflicting effects are switched off only after the driver has accepted the switch to on.
BOOL CMicInENCHandler::SetENC(const std::u16string&, BOOL on) {
  if (!WriteOnOff(GetDriverInstance(), kEncKey, on)) return FALSE;
  if (on) DisableConflictsForENC();
  return TRUE;
}

void CMicInENCHandler::OnInitialize() {
  g_encOn.store(ReadSwitchOrOff(GetDriverInstance(), kEncKey, 1, 0) != 0);
  ShowSwitchState(this, u"BtnEnableENC", u"MicInENC_Logo_Image", u"Diagram_ENCOn", u"Diagram_ENCOff", IsOn());
}

BOOL CMicInENCHandler::IsStale() { return SwitchDiffersFromCache(GetDriverInstance(), kEncKey); }

// The new state is the inverse of the shared flag, not of a fresh driver read. The flag is flipped
// before the write, and OnInitialize at the end replaces it with what the driver reports.
BOOL CMicInENCHandler::OnButtonClick(const std::u16string&) {
  const bool on = !g_encOn.load();
  g_encOn.store(on);
  SetENC(u"BtnEnableENC", on ? TRUE : FALSE);
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(kEncKey, TRUE);
  OnInitialize();
  return TRUE;
}

// ---- Beamforming ----

void CMicInBeamFormingHandler::OnInitialize() {
  beamFormingOn = 0;
  int result = kResultMissing;
  // The separate result tells a failed read from a switch that is really off, as both return 0.
  const int32_t value = ReadSwitchOrOff(GetDriverInstance(), kBeamKey, 1, 0, &result);
  if (result == kResultOk) beamFormingOn = value;
  ShowSwitchState(this, u"BtnEnableBeamForming", u"MicInBF_Logo_Image", u"Diagram_BEAMOn", u"Diagram_BEAMOff",
                  beamFormingOn != 0 ? TRUE : FALSE);
}

BOOL CMicInBeamFormingHandler::IsStale() { return SwitchDiffersFromCache(GetDriverInstance(), kBeamKey); }

BOOL CMicInBeamFormingHandler::OnButtonClick(const std::u16string&) {
  // A refused write leaves the state inverted until the next refresh reads the driver.
  beamFormingOn = beamFormingOn ? 0 : 1;
  // Unlike the two cancellation pages, a refused write stops here, with no announcement and no
  // refresh.
  if (!WriteOnOff(GetDriverInstance(), kBeamKey, beamFormingOn != 0 ? TRUE : FALSE)) return TRUE;
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(kBeamKey, TRUE);
  if (beamFormingOn) DisableENC();
  OnInitialize();
  return TRUE;
}

// ---- Boost ----

BOOL CMicInBoostHandler::IsDecibelMode() {
  CSungladeApp* app = GetSungladeApp();
  return app ? app->IsVistaOrLater() : TRUE;
}

void CMicInBoostHandler::OnInitialize() {
  IDriverInstance* driver = GetDriverInstance();
  const BOOL decibels = IsDecibelMode();
  if (decibels) {
    // These fallbacks stand when the driver cannot supply the maximum or the step. The minimum and
    // the current boost instead keep their earlier values.
    boostMax = 30;
    boostStep = 1;
    struct Read {
      int32_t selector;
      int32_t* into;
    };
    // The current boost is remembered, so that the change test has the shown value to compare against.
    for (Read read : {Read{kBoostMaximum, &boostMax}, Read{kBoostMinimum, &boostMin}, Read{kBoostStep, &boostStep},
                      Read{kBoostCurrent, &boostValue}}) {
      float level = 0;
      void* value = &level;
      // Each read gets its own copy of the selector, since a read can hand its arguments back.
      int32_t selector = read.selector;
      void* args = &selector;
      const int remember = read.selector == kBoostCurrent ? 1 : 0;
      // The fraction is dropped, so 12.7 dB is kept as 12; a failed read leaves the field as it
      // was.
      if (driver->GetProperty(kBoostKey, &value, kValueFloat, 4, &args, kValueInteger, 4, remember, 0) == kResultOk)
        *read.into = static_cast<int32_t>(level);
    }
  } else {
    int result = kResultMissing;
    const int32_t on = ReadSwitchOrOff(driver, kBoostKey, 1, 0, &result);
    // The switch stands for a fixed boost: 1 shows as 20 and any other value as 0. A failed read
    // keeps the last value.
    if (result == kResultOk) boostValue = on == 1 ? 20 : 0;
  }
  if (auto* slider = dynamic_cast<CxSkinSlider*>(FindControl(u"Boost"))) {
    // The limits and step are set before the position, so that the position is applied to the new
    // range.
    slider->SetMax(boostMax);
    slider->SetMin(boostMin);
    slider->SetStep(boostStep);
    // The slider adds ticks to those it has: set them once, or every refresh would add four more.
    if (slider->GetTicks().empty())
      slider->SetTicks(decibels ? std::vector<int>{0, 10, 20, 30} : std::vector<int>{0, 20});
    slider->SetPos(static_cast<float>(boostValue), FALSE);
  }
  if (CxSkinCtrl* low = FindControl(u"BoostLowValue")) low->SetText(Decimal(boostMin));
  if (CxSkinCtrl* high = FindControl(u"BoostHighValue")) high->SetText(Decimal(boostMax));
  if (auto* box = dynamic_cast<CxSkinTextBox*>(FindControl(u"BoostValue"))) box->SetText(Decimal(boostValue), FALSE);
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// In decibel mode the driver gets the exact position while the page keeps the whole part: 12.6 is
// written as 12.6 and shown as 12.
BOOL CMicInBoostHandler::SetBoost(float pos) {
  IDriverInstance* driver = GetDriverInstance();
  BOOL written = FALSE;
  if (IsDecibelMode()) {
    float level = pos;
    int32_t selector = kBoostCurrent;
    written = driver->SetProperty(kBoostKey, &level, kValueFloat, 4, &selector, kValueInteger, 4) == kResultOk;
    if (written) boostValue = static_cast<int32_t>(pos);
  } else {
    // The position is truncated before the test, so 0.5 writes 0, while 15 writes 1 and is then
    // shown as 20.
    int32_t on = static_cast<int32_t>(pos) != 0 ? 1 : 0;
    written = driver->SetProperty(kBoostKey, &on, kValueInteger, 4, nullptr, 0, 0) == kResultOk;
    if (written) boostValue = on ? 20 : 0;
  }
  // A refused write shows the value kept.
  if (auto* box = dynamic_cast<CxSkinTextBox*>(FindControl(u"BoostValue"))) box->SetText(Decimal(boostValue), TRUE);
  return written;
}

// Returns FALSE for any other slider and also when the boost write is refused.
BOOL CMicInBoostHandler::OnSliderPosChanged(const std::u16string& name, float pos, int) {
  if (name != u"Boost") return FALSE;
  return SetBoost(pos);
}

BOOL CMicInBoostHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  // The feature name is the current endpoint's name followed by Boost; an endpoint without it
  // never counts as stale.
  if (!driver->IsFeatureSupported(driver->GetCurrentEndpointName() + u"Boost")) return FALSE;
  if (IsDecibelMode()) {
    float live = 0, cached = 0;
    void* liveBuffer = &live;
    void* cachedBuffer = &cached;
    // Reads the current boost, the only one of the four values that OnInitialize has remembered,
    // so both sides mean the same thing.
    int32_t selector = kBoostCurrent;
    void* args = &selector;
    driver->GetProperty(kBoostKey, &liveBuffer, kValueFloat, 4, &args, kValueInteger, 4, 0, 0);
    // Nothing remembered yet is nothing to compare against.
    if (driver->GetProperty(kBoostKey, &cachedBuffer, kValueFloat, 4, nullptr, 0, 0, 0, 1) != kResultOk) return FALSE;
    // Compares with a tolerance because the values are floats: 10.0 against 10.01 is unchanged,
    // 10.0 against 10.5 is stale.
    return FloatNearlyEqual(live, cached, kBoostTolerance) ? FALSE : TRUE;
  }
  return SwitchDiffersFromCache(driver, kBoostKey);
}
