/*
 * Shows and switches channel copy for an endpoint, with the driver as the source of truth. A click
 * flips the program-wide flag, writes it, reports the change and then runs OnInitialize, which
 * reads the driver again, overwrites the flag and sets the controls from what it read. IsStale
 * compares the same three keys that OnInitialize reads, so a key added to one belongs in the other
 * too.
 */
#include "panel/handlers/surround_max_handler.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"

namespace {

constexpr char16_t kCopyKey[] = u"Enable_Channel_COPY_LFX";
constexpr char16_t kSwitchKey[] = u"Enable_TERVIS_HPSPK_LFX";
constexpr char16_t kChannelKey[] = u"DevChannelNumControl";

// Shared by every SurroundMax page of the program.
std::atomic<bool> g_channelCopy{false};

}  // namespace

// OnInitialize passes 2 only while the virtualiser is on; with it off, two channels never reach
// the diagram step.
const char16_t* SurroundMaxDiagram(int channels) {
  switch (channels) {
    case 2: return u"Diagram_SM_8";
    case 4: return u"Diagram_SM_4";
    case 6: return u"Diagram_SM_6";
    case 8: return u"Diagram_SM_8";
    default: return nullptr;
  }
}

BOOL CSurroundMaxHandler::IsChannelCopyOn() { return g_channelCopy.load() ? TRUE : FALSE; }

BOOL CSurroundMaxHandler::ToggleChannelCopy() {
  // The flag stays flipped after a refused write until the next refresh reads the driver.
  const bool on = !g_channelCopy.load();
  g_channelCopy.store(on);
  int32_t value = on ? 1 : 0;
  return WriteSwitch(GetDriverInstance(), kCopyKey, value) == kResultOk ? TRUE
                                                                                                         : FALSE;
}

void CSurroundMaxHandler::HideDiagrams() {
  for (const char16_t* name : {u"Diagram_SM_4", u"Diagram_SM_6", u"Diagram_SM_8"})
    if (CxSkinCtrl* diagram = FindControl(name)) diagram->SetVisible(FALSE, FALSE);
}

void CSurroundMaxHandler::OnInitialize() {
  IDriverInstance* driver = GetDriverInstance();
  int32_t channels = 0;
  void* buffer = &channels;
  // A 16-bit value in a 4-byte word, so that a reader that moves a whole word stays inside it.
  if (!ReadSwitch(driver, kChannelKey, &channels, 2)) channels = 0;
  // Drops whatever a whole-word reader put in the upper half, so the comparison with 2 and the
  // diagram lookup see only the 16-bit count.
  channels &= 0xFFFF;
  int32_t virtualiser = 0;
  buffer = &virtualiser;
  if (driver->GetProperty(kSwitchKey, &buffer, kValueSwitch, 4, nullptr, 0, 0, 0, 0) != kResultOk) virtualiser = 0;

  // Only a count of exactly 2 with the virtualiser off makes this false, and then the shared flag
  // and the switch's controls stay as they were. A failed channel read gives 0, which still takes
  // the main branch but finds no diagram.
  const BOOL main = virtualiser != 0 || channels != 2;
  ShowWarningContent(main);
  if (main) {
    int32_t copy = 0;
    buffer = &copy;
    if (!ReadSwitch(driver, kCopyKey, &copy)) copy = 0;
    g_channelCopy.store(copy != 0);
    const BOOL on = copy != 0 ? TRUE : FALSE;
    if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(u"BtnEnableSM"))) button->SetCheck(on, FALSE);
    if (CxSkinCtrl* off = FindControl(u"Diagram_SM_Off")) off->SetVisible(!on, FALSE);
    if (CxSkinCtrl* logo = FindControl(u"SurroundMax_Logo_Image")) logo->EnableWindow(on, FALSE);
    // Everything is hidden first, so a changed channel count cannot leave the previous diagram
    // showing beside the new one.
    HideDiagrams();
    const char16_t* diagram = SurroundMaxDiagram(channels);
    if (on && diagram)
      if (CxSkinCtrl* shown = FindControl(diagram)) shown->SetVisible(TRUE, FALSE);
  }
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

BOOL CSurroundMaxHandler::IsStale() {
  for (auto [key, size] : {std::pair{kCopyKey, 4}, {kSwitchKey, 4}, {kChannelKey, 2}}) {
    // A 2-byte value compares only its own bytes.
    const bool differs = size == 2 ? ReadLiveAndCached<uint16_t>(GetDriverInstance(), key, kValueSwitch, size).Differs()
                                   : ReadLiveAndCached<int32_t>(GetDriverInstance(), key, kValueSwitch, size).Differs();
    if (differs) return TRUE;
  }
  return FALSE;
}

// Returns TRUE for every name, including those it does nothing for.
BOOL CSurroundMaxHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableSM") {
    ToggleChannelCopy();
    // Reported whether or not the write went through; the refresh shows the driver's value.
    if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(kCopyKey, TRUE);
    OnInitialize();
  } else if (name == u"ChannelsSetting") {
    RequestVexoSurroundPage();
  }
  return TRUE;
}
