/*
 * Runs the pages of two surround decoders with one set of free functions, each steered by a
 * constant Decoder record that holds a page's driver keys, control names and small differences. A
 * click or slider move writes a driver property and may report it to the main handler. Switch and
 * mode changes then re-read the driver to refresh the controls, so the page objects keep no
 * decoder state of their own. Opening a page checks the channel count first and fills the controls
 * only above two channels. The two sound-field pictures are computed from slider positions, so the
 * sliders must be set before them.
 */
#include "panel/handlers/matrix_decoder_handlers.h"

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_shape.h"
#include "panel/ui/controls/skin_slider.h"

namespace {

// What differs between the two decoder pages; the rest of their behaviour is one.
struct Decoder {
  const char16_t* switchKey;
  const char16_t* modeKey;
  const char16_t* centreKey;
  const char16_t* dimensionKey;
  const char16_t* switchButton;
  const char16_t* logo;
  const char16_t* const* table;  // entry 0 is the switch button
  int tableSize;
  // True when the fan closes as the centre slider rises: at position 0 such a page shows 90
  // degrees, the other page 10.
  bool fanNarrows;
  // Whether the switch button's state is drawn at once when a refresh sets it.
  BOOL switchRedraw;
};

constexpr char16_t kChannelKey[] = u"DevChannelNumControl";

// The switch button must stay first, because RefreshPage starts at entry 1 when it enables the
// controls.
const char16_t* const kPLIIxTable[] = {
    u"BtnEnableDolby_PLIIx", u"ProLogic_Logo", u"BtnMusicMode", u"BtnMovieMode", u"CenterGain",
    u"Dimension",            u"BtnReset",      u"Fan",          u"Shape",        u"BtnPanorama",
    u"Panorama",             u"FanNarrow",     u"FanWide",      u"CircleFront",  u"CircleBack",
    u"Circle",               u"Speaker_L",     u"Speaker_C",    u"Speaker_W",    u"Speaker_R",
    u"Speaker_Ls",           u"Speaker_Rs",    u"Speaker_Lb",   u"Speaker_Rb",   u"Speaker_Head"};

const char16_t* const kNeoPCTable[] = {
    u"BtnEnableDTSNeoPC", u"NeoPC_Logo",  u"BtnMusicMode", u"BtnMovieMode", u"CenterGain",  u"Dimension",
    u"BtnReset",          u"Fan",         u"Shape",        u"FanNarrow",    u"FanWide",     u"CircleFront",
    u"CircleBack",        u"Circle",      u"Speaker_L",    u"Speaker_C",    u"Speaker_W",   u"Speaker_R",
    u"Speaker_Ls",        u"Speaker_Rs",  u"Speaker_Lb",   u"Speaker_Rb",   u"Speaker_Head"};

constexpr char16_t kPanoramaKey[] = u"PLIIX_PANORAMA";

const Decoder kPLIIx{u"Enable_PLIIX_LFX",
                     u"PLIIX_MODE",
                     u"PLIIX_SLIDER_CENTERWIDTH",
                     u"PLIIX_SLIDER_DIMENSION",
                     u"BtnEnableDolby_PLIIx",
                     u"ProLogic_Logo",
                     kPLIIxTable,
                     static_cast<int>(sizeof kPLIIxTable / sizeof kPLIIxTable[0]),
                     false,
                     FALSE};
const Decoder kNeoPC{u"Enable_NEOPC_LFX",
                     u"NEOPC_MODE",
                     u"NEOPC_SLIDER_CENTERGAIN",
                     u"NEOPC_SLIDER_DIMENSION",
                     u"BtnEnableDTSNeoPC",
                     u"NeoPC_Logo",
                     kNeoPCTable,
                     static_cast<int>(sizeof kNeoPCTable / sizeof kNeoPCTable[0]),
                     true,
                     TRUE};

// Every read starts from 0, so a failed read never shows another key's value.
bool Read(const char16_t* key, int32_t* value) {
  *value = 0;
  return CBaseHandler::ReadSwitch(GetDriverInstance(), key, value);
}

// An unreadable key counts as 0, so a toggle based on this value then writes 1.
int32_t ReadOrZero(const char16_t* key) {
  int32_t value = 0;
  return Read(key, &value) ? value : 0;
}

bool Write(const char16_t* key, int32_t value) {
  return CBaseHandler::WriteSwitch(GetDriverInstance(), key, value) == kResultOk;
}

// Does nothing when the page has no main handler or the handler lacks this interface. The pages
// pass TRUE for the decoder switch and FALSE for modes, levels and panorama.
void Report(CBaseHandler* page, const char16_t* key, BOOL status) {
  if (auto* main = dynamic_cast<IMainHandler*>(page->GetMainHandler())) main->OnPropertyChanged(key, status);
}

void RedrawWindow(CBaseHandler* page) {
  if (CLayerWnd* window = page->GetWindow()) window->Invalidate(TRUE);
}

CxSkinSlider* Slider(CBaseHandler* page, const char16_t* name) {
  return dynamic_cast<CxSkinSlider*>(page->FindControl(name));
}

// Works as three gates, reading the driver anew on each call. The switch button always passes, the
// logo and mode buttons need the decoder on, and the rest also need mode 1. With switch 1 and mode
// 0, BtnMovieMode is enabled but CenterGain is not. A failed read closes its gate.
BOOL IsEnabled(const Decoder& d, const std::u16string& name) {
  if (name == d.switchButton) return TRUE;
  int32_t on = 0;
  if (!Read(d.switchKey, &on) || on == 0) return FALSE;
  if (name == d.logo || name == u"BtnMusicMode" || name == u"BtnMovieMode") return TRUE;
  int32_t mode = 0;
  return Read(d.modeKey, &mode) && mode == 1 ? TRUE : FALSE;
}

// Takes its values from the sliders, not from the driver, so it also follows a slider whose write
// was refused. A missing control skips only the picture that depends on it.
void UpdatePictures(CBaseHandler* page, const Decoder& d, BOOL bRedraw) {
  CxSkinCtrl* fan = page->FindControl(u"Fan");
  CxSkinSlider* centre = Slider(page, u"CenterGain");
  // A slider without a range has nothing to show: its pictures stay as they are.
  if (centre && fan && centre->GetMax() > 0)
    fan->SetClipAngle(FanAngle(centre->GetPos(), centre->GetMax(), d.fanNarrows), FALSE);
  auto* shape = dynamic_cast<CxSkinShape*>(page->FindControl(u"Shape"));
  CxSkinSlider* dimension = Slider(page, u"Dimension");
  if (dimension && shape && dimension->GetMax() > 0)
    shape->SetGradientCenter(GradientCentre(dimension->GetPos(), dimension->GetMax()));
  if (bRedraw && shape) shape->Redraw(TRUE);
}

// A failed read leaves the slider where it is instead of moving it to 0.
void SetSliderFromKey(CBaseHandler* page, const char16_t* slider, const char16_t* key) {
  CxSkinSlider* control = Slider(page, slider);
  int32_t value = 0;
  if (control && Read(key, &value)) control->SetPos(static_cast<float>(value), FALSE);
}

// The order matters at the end: both sliders are loaded before the pictures, which are derived
// from their positions. With bSwitch FALSE the switch button's check mark is left alone, as the
// toggle and mode changes do; opening the page passes TRUE.
void RefreshPage(CBaseHandler* page, const Decoder& d, BOOL bSwitch, BOOL bRedraw) {
  if (bSwitch) {
    auto* button = dynamic_cast<CxSkinButton*>(page->FindControl(d.switchButton));
    int32_t on = 0;
    if (button && Read(d.switchKey, &on)) button->SetCheck(on != 0, bRedraw || d.switchRedraw);
  }
  for (int i = 1; i < d.tableSize; ++i) page->EnableControl(d.table[i], bRedraw);
  int32_t mode = 0;
  // Only mode 1 selects Music and any other value selects Movie, matching the test in IsEnabled.
  // If the mode cannot be read, the selected radio button stays.
  if (Read(d.modeKey, &mode)) {
    if (auto* radio = dynamic_cast<CxSkinRadioButton*>(page->FindControl(mode == 1 ? u"BtnMusicMode" : u"BtnMovieMode")))
      radio->SelectInGroup(FALSE);
  }
  SetSliderFromKey(page, u"CenterGain", d.centreKey);
  SetSliderFromKey(page, u"Dimension", d.dimensionKey);
  UpdatePictures(page, d, FALSE);
}

// Switches the decoder; the other effects go off only when the decoder's own write went through.
void Toggle(CBaseHandler* page, const Decoder& d, void (CBaseHandler::*disableConflicts)()) {
  // Any value other than 0 counts as on and is switched to 0.
  const int32_t next = ReadOrZero(d.switchKey) == 0 ? 1 : 0;
  const bool written = Write(d.switchKey, next);
  if (written && next == 1) (page->*disableConflicts)();
}

// An unreadable channel count becomes 0 and so takes the path for too few channels. With 2
// channels the refresh is skipped; with 6 it runs. The window is redrawn in both cases, which is
// why the refresh passed in need not redraw.
void Open(CBaseHandler* page, const std::function<void()>& refresh) {
  int32_t channels = 0;
  // A 16-bit value in a 4-byte word, so that a reader that moves a whole word stays inside it.
  if (!CBaseHandler::ReadSwitch(GetDriverInstance(), kChannelKey, &channels, 2))
    channels = 0;
  // Only the low 16 bits belong to the value: a word of 0x00010006 gives 6 channels.
  channels &= 0xFFFF;
  page->ShowWarningContent(channels > 2);
  if (channels > 2) refresh();
  RedrawWindow(page);
}

// The caller must list the switch key first and take it from the same Decoder, since the early
// exit compares pointers, not text. A switch at 0 both live and cached ends the check with FALSE
// before the mode is read; live 0 against cached 1 is already a difference.
BOOL Differs(const Decoder& d, std::initializer_list<const char16_t*> keys) {
  for (const char16_t* key : keys) {
    const auto read = ReadLiveAndCached<int32_t>(GetDriverInstance(), key, kValueSwitch, 4);
    if (read.Differs()) return TRUE;
    // An unchanged decoder that is off shows nothing that could differ.
    if (key == d.switchKey && read.live == 0) return FALSE;
  }
  return FALSE;
}

// A refused write returns before the report, so listeners hear only of levels that were accepted.
BOOL SetLevel(CBaseHandler* page, const char16_t* key, int value, BOOL bReport) {
  if (!Write(key, value)) return FALSE;
  if (bReport) Report(page, key, FALSE);
  return TRUE;
}

void SetSliderPos(CBaseHandler* page, const char16_t* name, int value) {
  if (CxSkinSlider* slider = Slider(page, name)) slider->SetPos(static_cast<float>(value), TRUE);
}

}  // namespace

// Maps the slider linearly onto 80 degrees above a base of 10 and drops the fraction. Position 4
// of 7 gives 4 * 80 / 7 + 10 = 55.7, so 55; narrowing, the opening is 3 and the result 44. A
// maximum of 0 would divide by zero.
int FanAngle(float position, int maximum, bool narrowing) {
  const float max = static_cast<float>(maximum);
  const float opening = narrowing ? (max - position) : position;
  return static_cast<int>(opening * 80.0f / max + 10.0f);
}

// The cast keeps the arithmetic in floating point: position 2 of 8 gives (8 - 2) / 8 = 0.75. The
// caller must rule out a maximum of 0.
double GradientCentre(float position, int maximum) {
  return (static_cast<double>(maximum) - position) / maximum;
}

// ---- CSpeakerDolbyPLIIxHandler ----

BOOL CSpeakerDolbyPLIIxHandler::ToggleEnable() {
  // The write comes before the refresh because the refresh reads the switch back to decide which
  // controls are enabled. The report follows whether or not the write was accepted.
  Toggle(this, kPLIIx, &CBaseHandler::DisableConflictsForPLIIx);
  Refresh(FALSE, FALSE);
  RedrawWindow(this);
  Report(this, kPLIIx.switchKey, TRUE);
  return TRUE;
}

BOOL CSpeakerDolbyPLIIxHandler::TogglePanorama() {
  SetPanorama(ReadOrZero(kPanoramaKey) == 0 ? 1 : 0, FALSE);
  return TRUE;
}

// Takes 1 for Music and 0 for Movie. The whole page is refreshed because the mode decides whether
// the sliders, pictures and panorama button are enabled.
void CSpeakerDolbyPLIIxHandler::SetMode(int music) {
  Write(kPLIIx.modeKey, music);
  Refresh(FALSE, FALSE);
  RedrawWindow(this);
  Report(this, kPLIIx.modeKey, FALSE);
}

BOOL CSpeakerDolbyPLIIxHandler::SetMusicMode() {
  SetMode(1);
  return TRUE;
}

BOOL CSpeakerDolbyPLIIxHandler::SetMovieMode() {
  SetMode(0);
  return TRUE;
}

BOOL CSpeakerDolbyPLIIxHandler::SetCenterWidth(int value, BOOL bReport) {
  return SetLevel(this, kPLIIx.centreKey, value, bReport);
}

BOOL CSpeakerDolbyPLIIxHandler::SetDimension(int value, BOOL bReport) {
  return SetLevel(this, kPLIIx.dimensionKey, value, bReport);
}

// Restores the same levels that EnsureEndpointDefaults writes: 4, 7 and panorama off. The decoder
// switch and the mode are left as they are. The sliders move first because the pictures are
// computed from them, and each driver write is made explicitly and reported.
BOOL CSpeakerDolbyPLIIxHandler::Reset() {
  SetSliderPos(this, u"CenterGain", 4);
  SetSliderPos(this, u"Dimension", 7);
  SetCenterWidth(4, TRUE);
  SetDimension(7, TRUE);
  UpdateSoundFieldPictures(TRUE);
  SetPanorama(0, TRUE);
  return TRUE;
}

// The button shows the value passed in; it is not read back from the driver.
void CSpeakerDolbyPLIIxHandler::SetPanorama(int value, BOOL bRedraw) {
  Write(kPanoramaKey, value);
  Report(this, kPanoramaKey, FALSE);
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(u"BtnPanorama"))) button->SetCheck(value != 0, bRedraw);
}

// Panorama exists only on this page, so its check mark is handled here after the shared refresh. A
// failed read leaves the mark unchanged.
void CSpeakerDolbyPLIIxHandler::Refresh(BOOL bSwitch, BOOL bRedraw) {
  RefreshPage(this, kPLIIx, bSwitch, bRedraw);
  auto* panorama = dynamic_cast<CxSkinButton*>(FindControl(u"BtnPanorama"));
  int32_t on = 0;
  if (panorama && Read(kPanoramaKey, &on)) panorama->SetCheck(on != 0, FALSE);
  if (bRedraw) RedrawWindow(this);
}

void CSpeakerDolbyPLIIxHandler::UpdateSoundFieldPictures(BOOL bRedraw) { UpdatePictures(this, kPLIIx, bRedraw); }

void CSpeakerDolbyPLIIxHandler::OnInitialize() {
  Open(this, [this] { Refresh(TRUE, FALSE); });
}

// The switch key leads the list so that a decoder that is off and unchanged ends the comparison at
// once.
BOOL CSpeakerDolbyPLIIxHandler::IsStale() {
  return Differs(kPLIIx, {kPLIIx.switchKey, kPLIIx.modeKey, kPanoramaKey, kPLIIx.centreKey, kPLIIx.dimensionKey});
}

BOOL CSpeakerDolbyPLIIxHandler::IsControlEnabled(const std::u16string& name) { return IsEnabled(kPLIIx, name); }

// A name that matches no branch does nothing, yet still returns TRUE.
BOOL CSpeakerDolbyPLIIxHandler::OnButtonClick(const std::u16string& name) {
  if (name == kPLIIx.switchButton) ToggleEnable();
  else if (name == u"BtnMusicMode") SetMusicMode();
  else if (name == u"BtnMovieMode") SetMovieMode();
  else if (name == u"BtnPanorama") TogglePanorama();
  else if (name == u"BtnReset") Reset();
  else if (name == u"ChannelsSetting") RequestSettingPage();
  return TRUE;
}

// The position is cut to a whole number, so 4.9 is written as 4. Every move is written, but only
// code 1 is also reported. The pictures are redrawn on each call, whatever the slider.
BOOL CSpeakerDolbyPLIIxHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  if (name == u"CenterGain") SetCenterWidth(static_cast<int>(pos), code == 1);
  else if (name == u"Dimension") SetDimension(static_cast<int>(pos), code == 1);
  UpdateSoundFieldPictures(TRUE);
  return TRUE;
}

// ---- CSpeakerDTSNeoPCHandler ----

BOOL CSpeakerDTSNeoPCHandler::ToggleEnable() {
  // Follows the sequence of the other page but with its own routine for conflicting effects, which
  // runs only after a successful switch to on.
  Toggle(this, kNeoPC, &CBaseHandler::DisableConflictsForNeoPC);
  Refresh(FALSE, FALSE);
  RedrawWindow(this);
  Report(this, kNeoPC.switchKey, TRUE);
  return TRUE;
}

BOOL CSpeakerDTSNeoPCHandler::SetCenterGain(int value, BOOL bReport) {
  return SetLevel(this, kNeoPC.centreKey, value, bReport);
}

BOOL CSpeakerDTSNeoPCHandler::SetDimension(int value, BOOL bReport) {
  return SetLevel(this, kNeoPC.dimensionKey, value, bReport);
}

// The centre default is 5 here, not 4, in step with this page's EnsureEndpointDefaults. There is
// no panorama to reset.
BOOL CSpeakerDTSNeoPCHandler::Reset() {
  SetSliderPos(this, u"CenterGain", 5);
  SetSliderPos(this, u"Dimension", 7);
  SetCenterGain(5, TRUE);
  SetDimension(7, TRUE);
  UpdateSoundFieldPictures(TRUE);
  return TRUE;
}

// Write first, then refresh: the refresh reads the mode back to select the radio button and enable
// the controls.
void CSpeakerDTSNeoPCHandler::SetMode(int music) {
  Write(kNeoPC.modeKey, music);
  Refresh(FALSE, FALSE);
  RedrawWindow(this);
  Report(this, kNeoPC.modeKey, FALSE);
}

void CSpeakerDTSNeoPCHandler::SetMusicMode() { SetMode(1); }
void CSpeakerDTSNeoPCHandler::SetMovieMode() { SetMode(0); }

void CSpeakerDTSNeoPCHandler::Refresh(BOOL bSwitch, BOOL bRedraw) {
  RefreshPage(this, kNeoPC, bSwitch, bRedraw);
  if (bRedraw) RedrawWindow(this);
}

void CSpeakerDTSNeoPCHandler::UpdateSoundFieldPictures(BOOL bRedraw) { UpdatePictures(this, kNeoPC, bRedraw); }

// Passes TRUE so that the switch button is loaded too, and FALSE for redrawing because Open
// redraws the window afterwards.
void CSpeakerDTSNeoPCHandler::OnInitialize() {
  Open(this, [this] { Refresh(TRUE, FALSE); });
}

BOOL CSpeakerDTSNeoPCHandler::IsStale() {
  return Differs(kNeoPC, {kNeoPC.switchKey, kNeoPC.modeKey, kNeoPC.centreKey, kNeoPC.dimensionKey});
}

BOOL CSpeakerDTSNeoPCHandler::IsControlEnabled(const std::u16string& name) { return IsEnabled(kNeoPC, name); }

BOOL CSpeakerDTSNeoPCHandler::OnButtonClick(const std::u16string& name) {
  if (name == kNeoPC.switchButton) ToggleEnable();
  else if (name == u"BtnMusicMode") SetMusicMode();
  else if (name == u"BtnMovieMode") SetMovieMode();
  else if (name == u"BtnReset") Reset();
  else if (name == u"ChannelsSetting") RequestSettingPage();
  return TRUE;
}

// As on the other page, every move reaches the driver and code 1 adds the report; the picture
// update reads the sliders again.
BOOL CSpeakerDTSNeoPCHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  if (name == u"CenterGain") SetCenterGain(static_cast<int>(pos), code == 1);
  else if (name == u"Dimension") SetDimension(static_cast<int>(pos), code == 1);
  UpdateSoundFieldPictures(TRUE);
  return TRUE;
}
