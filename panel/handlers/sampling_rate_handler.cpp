/*
 * Shows and changes the sample rate, the bit depth and the Dolby Digital Live and DTS Interactive
 * modes. OnInitialize rebuilds the page from the driver: the 7.1 lock is read first because later
 * steps depend on it, then the rate canvases are laid out, one radio is chosen and the depth
 * section and diagrams follow. The canvases' original places are recorded once, before the first
 * layout moves them. A click writes to the driver, refreshes the page or its depth part, and then
 * reports to the main handler.
 */
#include "panel/handlers/sampling_rate_handler.h"

#include <cstring>
#include <utility>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"

// Must stay in ascending order, because LayoutRateCanvases fills the places in table order.
const SampleRateEntry SampleRateTable[kSampleRateCount] = {
    {44100, u"Canvas44100", u"Hz44100", u"Diagram44100"},     {48000, u"Canvas48000", u"Hz48000", u"Diagram48000"},
    {88200, u"Canvas88200", u"Hz88200", u"Diagram88200"},     {96000, u"Canvas96000", u"Hz96000", u"Diagram96000"},
    {176400, u"Canvas176400", u"Hz176400", u"Diagram176400"}, {192000, u"Canvas192000", u"Hz192000", u"Diagram192000"},
};

namespace {

constexpr char16_t kRateKey[] = u"DevSampleRateControl";
constexpr char16_t kDepthKey[] = u"DevBitDepthControl";
constexpr char16_t kDolbyKey[] = u"DolbyDigitalLiveControl";
constexpr char16_t kDtsKey[] = u"DTSInteractiveControl";
// Tied to index 1, the 48000 entry, so inserting a rate before it would change the fallback.
constexpr const SampleRateEntry& kFallbackRate = SampleRateTable[1];

// The markup places of the rate canvases are taken in this order (two columns of three), and the
// accepted rates fill them in ascending order.
constexpr int kRecordOrder[kSampleRateCount] = {0, 3, 1, 4, 2, 5};

const SampleRateEntry* EntryOfRate(int32_t rate) {
  for (const SampleRateEntry& entry : SampleRateTable)
    if (entry.rate == rate) return &entry;
  return nullptr;
}

}  // namespace

// ---- Driver access ----

int32_t CSamplingRateHandler::ReadInt(LPCWSTR key, int size) {
  // Starts at zero so that a 2-byte read does not leave stray bits in the other half.
  int32_t value = 0;
  void* buffer = &value;
  if (GetDriverInstance()->GetProperty(key, &buffer, kValueSwitch, size, nullptr, 0, 0, 1, 0) != kResultOk) return 0;
  // Keeps the low 16 bits: 0x00010018 becomes 24.
  return size == 2 ? (value & 0xFFFF) : value;
}

// Returns the driver's own result code, not a BOOL.
int CSamplingRateHandler::WriteInt(LPCWSTR key, int32_t value, int size) {
  // A 16-bit value goes in the low half of a whole word, so that a writer that reads a word stays inside.
  if (size == 2) value &= 0xFFFF;
  return GetDriverInstance()->SetProperty(key, &value, kValueSwitch, size, nullptr, 0, 0);
}

uint16_t CSamplingRateHandler::ReadChannelCount() {
  return static_cast<uint16_t>(ReadInt(u"DevChannelNumControl", 2));
}

void CSamplingRateHandler::Report(LPCWSTR key, BOOL bStatus) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, bStatus);
}

// Asks the driver about one format, packed as channels in bytes 0-1, bits in 2-3 and rate in 4-7.
// Two channels, 24 bits and 96000 Hz give 02 00 18 00 00 77 01 00 on a little-endian machine.
BOOL CSamplingRateHandler::ProbeFormat(uint16_t channels, uint16_t bits, uint32_t rate) {
  BYTE block[8];
  std::memcpy(block, &channels, 2);
  std::memcpy(block + 2, &bits, 2);
  std::memcpy(block + 4, &rate, 4);
  int32_t answer = 0;
  void* buffer = &answer;
  void* args = block;
  if (GetDriverInstance()->GetProperty(u"IsSupportFormat", &buffer, kValueSwitch, 4, &args, kValueBlock, 8, 1, 0) !=
      kResultOk)
    return FALSE;
  // Only an answer of exactly 1 counts as accepted; a failed call has already returned FALSE.
  return answer == 1 ? TRUE : FALSE;
}

// ---- ISamplingRateHandler ----

int CSamplingRateHandler::SetSampleRate(int32_t rate) { return WriteInt(kRateKey, rate, 4); }
int32_t CSamplingRateHandler::GetSampleRate() { return ReadInt(kRateKey, 4); }

int CSamplingRateHandler::SetBitDepth(uint16_t bits) {
  const int result = WriteInt(kDepthKey, bits, 2);
  // The depth is reported here, whatever the result, while SetSampleRate leaves reporting to the
  // click handler.
  Report(kDepthKey, FALSE);
  return result;
}

uint16_t CSamplingRateHandler::GetBitDepth() { return static_cast<uint16_t>(ReadInt(kDepthKey, 2)); }

BOOL CSamplingRateHandler::IsSupportDolbyDigitalLive() {
  return GetDriverInstance()->IsFeatureSupported(u"IsSupportDolbyDigitalLive") ? TRUE : FALSE;
}

// Switching on first turns Enable_UltraPCIIPlus off if it reads as non-zero, and reports that
// change. Switching off leaves that key alone.
int CSamplingRateHandler::SetDolbyDigitalLive(BOOL on) {
  if (on) {
    int32_t ultra = 0;
    if (ReadSwitch(GetDriverInstance(), u"Enable_UltraPCIIPlus", &ultra) && ultra != 0) {
      WriteInt(u"Enable_UltraPCIIPlus", 0, 4);
      Report(u"Enable_UltraPCIIPlus", TRUE);
    }
  }
  return WriteInt(kDolbyKey, on ? 1 : 0, 4);
}

BOOL CSamplingRateHandler::GetDolbyDigitalLive() {
  if (!IsSupportDolbyDigitalLive()) return FALSE;
  return ReadInt(kDolbyKey, 4) == 1 ? TRUE : FALSE;
}

BOOL CSamplingRateHandler::IsSupportDTSInteractive() {
  return GetDriverInstance()->IsFeatureSupported(u"IsSupportDTSInteractive") ? TRUE : FALSE;
}

int CSamplingRateHandler::SetDTSInteractive(BOOL on) { return WriteInt(kDtsKey, on ? 1 : 0, 4); }

BOOL CSamplingRateHandler::GetDTSInteractive() {
  if (!IsSupportDTSInteractive()) return FALSE;
  return ReadInt(kDtsKey, 4) == 1 ? TRUE : FALSE;
}

// ---- Refresh ----

void CSamplingRateHandler::ReadSurround71Lock() {
  // Cleared first, so a failed read leaves the page unlocked.
  surround71Lock = 0;
  int32_t on = 0;
  void* buffer = &on;
  if (GetDriverInstance()->GetProperty(u"VexoSurround71Control", &buffer, kValueSwitch, 4, nullptr, 0, 0, 0, 0) ==
          kResultOk &&
      on != 0)
    surround71Lock = 1;
}

void CSamplingRateHandler::RecordCanvasPositions() {
  // After the first layout the canvases may stand elsewhere, so recording again would store moved
  // places as the originals.
  if (positionsRecorded) return;
  positionsRecorded = 1;
  // Slots 0 to 5 take the places of 44100, 96000, 48000, 176400, 88200 and 192000.
  for (int slot = 0; slot < kSampleRateCount; ++slot)
    if (CxSkinCtrl* canvas = FindControl(SampleRateTable[kRecordOrder[slot]].canvas)) ratePositions[slot] = canvas->GetPos();
}

// Probes each rate with the current channel count and depth and closes the gaps left by refused
// ones. If 44100, 88200 and 96000 are accepted, they take slots 0, 1 and 2, where 44100, 96000 and
// 48000 stood at first.
void CSamplingRateHandler::LayoutRateCanvases() {
  const uint16_t channels = ReadChannelCount();
  const uint16_t bits = GetBitDepth();
  int slot = 0;
  for (const SampleRateEntry& entry : SampleRateTable) {
    const BOOL accepted = ProbeFormat(channels, bits, static_cast<uint32_t>(entry.rate));
    CxSkinCtrl* canvas = FindControl(entry.canvas);
    // A rate without a canvas uses up no slot.
    if (!canvas) continue;
    canvas->EnableWindow(surround71Lock ? FALSE : TRUE, FALSE);
    if (accepted && slot < kSampleRateCount) {
      const POINT& place = ratePositions[slot++];
      canvas->SetPos(place.x, place.y);
      // Shown again when a rate hidden by an earlier refresh is accepted now.
      canvas->SetVisible(TRUE, FALSE);
    } else {
      canvas->SetVisible(FALSE, FALSE);
    }
  }
}

void CSamplingRateHandler::SelectRadio(const std::u16string& name) {
  if (auto* radio = dynamic_cast<CxSkinRadioButton*>(FindControl(name))) radio->SelectInGroup(FALSE);
}

// Any depth other than 24, including the 0 of a failed read, selects the 16-bit button.
void CSamplingRateHandler::SelectBitDepthRadio() { SelectRadio(GetBitDepth() == 24 ? u"BitDepth24" : u"BitDepth16"); }

// With enabled FALSE the section is greyed and neither depth is probed, so the visibility of its
// parts stays as it was.
void CSamplingRateHandler::UpdateBitDepthSection(BOOL enabled) {
  if (CxSkinCtrl* section = FindControl(u"CanvasBitDepth")) section->EnableWindow(enabled ? TRUE : FALSE, FALSE);
  if (enabled) {
    const uint16_t channels = ReadChannelCount();
    const uint32_t rate = static_cast<uint32_t>(GetSampleRate());
    const BOOL sixteen = ProbeFormat(channels, 16, rate);
    if (CxSkinCtrl* canvas = FindControl(u"Canvas16")) canvas->EnableWindow(surround71Lock ? FALSE : TRUE, FALSE);
    const BOOL twentyFour = ProbeFormat(channels, 24, rate);
    if (CxSkinCtrl* canvas = FindControl(u"Canvas24")) canvas->EnableWindow(surround71Lock ? FALSE : TRUE, FALSE);
    // The depth is offered only while both are accepted; shown again once they are.
    const BOOL offered = sixteen && twentyFour;
    // All three appear or vanish together: if the current rate is accepted at 24 bits but not at
    // 16, there is nothing to choose and they are hidden.
    for (const char16_t* name : {u"Canvas16", u"Canvas24", u"DiagramBits"})
      if (CxSkinCtrl* control = FindControl(name)) control->SetVisible(offered, TRUE);
  }
  // Runs in both cases, so this diagram follows the 7.1 lock and not the enabled flag.
  if (CxSkinCtrl* diagram = FindControl(u"DiagramBits")) diagram->EnableWindow(surround71Lock ? FALSE : TRUE, FALSE);
}

// Hides the other diagrams of the group before showing the one that matches the driver's current
// value, so a new value must be written before the call.
void CSamplingRateHandler::UpdateDiagram(Diagram group) {
  const char16_t* shown = nullptr;
  if (group == Diagram::Rate) {
    for (const SampleRateEntry& entry : SampleRateTable)
      if (CxSkinCtrl* diagram = FindControl(entry.diagram)) diagram->SetVisible(FALSE, FALSE);
    // A rate outside the table, say 32000, finds no entry and shows the 48000 diagram.
    const SampleRateEntry* entry = EntryOfRate(GetSampleRate());
    shown = (entry ? *entry : kFallbackRate).diagram;
  } else {
    // Any depth but 24 has the 16-bit button selected, so it shows the 16-bit diagram.
    const bool is24 = GetBitDepth() == 24;
    if (CxSkinCtrl* diagram = FindControl(is24 ? u"Diagram16Bits" : u"Diagram24Bits")) diagram->SetVisible(FALSE, FALSE);
    shown = is24 ? u"Diagram24Bits" : u"Diagram16Bits";
  }
  CxSkinCtrl* diagram = shown ? FindControl(shown) : nullptr;
  if (!diagram) return;
  diagram->SetVisible(TRUE, TRUE);
  diagram->EnableWindow(surround71Lock ? FALSE : TRUE, FALSE);
}

// Recording has to come before the layout, and the lock before everything that enables controls.
// DTS Interactive is tried before Dolby Digital Live, and either one takes the place of a plain
// rate and greys the depth section.
void CSamplingRateHandler::OnInitialize() {
  ReadSurround71Lock();
  RecordCanvasPositions();
  LayoutRateCanvases();

  BOOL depthEnabled = TRUE;
  bool rateRadioChosen = false;
  std::u16string chosen;
  bool dtsChosen = false;
  if (CxSkinCtrl* dts = FindControl(u"CanvasDTSInteractive")) {
    const BOOL supported = IsSupportDTSInteractive();
    dts->SetVisible(supported, FALSE);
    if (supported && GetDTSInteractive()) {
      chosen = u"DTSInteractive";
      depthEnabled = FALSE;
      dtsChosen = true;
      // If the mode is on but its radio is absent, the rate's radio is selected below, while the
      // depth section stays disabled.
      rateRadioChosen = FindControl(u"DTSInteractive") != nullptr;
    }
  }
  // With DTS Interactive on, the whole Dolby step is skipped, including the visibility of its
  // canvas.
  if (!dtsChosen)
    if (CxSkinCtrl* dolby = FindControl(u"CanvasDolbyDigitalLive")) {
      const BOOL supported = IsSupportDolbyDigitalLive();
      dolby->SetVisible(supported, FALSE);
      if (supported && GetDolbyDigitalLive()) {
        chosen = u"DolbyDigitalLive";
        depthEnabled = FALSE;
        rateRadioChosen = FindControl(u"DolbyDigitalLive") != nullptr;
      }
    }
  if (!rateRadioChosen) {
    const SampleRateEntry* entry = EntryOfRate(GetSampleRate());
    // An unlisted rate, or one without a radio, falls back to the 48000 button.
    chosen = entry && FindControl(entry->radio) ? entry->radio : u"Hz48000";
  }
  SelectRadio(chosen);
  SelectBitDepthRadio();
  UpdateBitDepthSection(depthEnabled);
  UpdateDiagram(Diagram::Rate);
  UpdateDiagram(Diagram::Bits);
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// Compares the rate as 4 bytes and the depth as 2, stopping at the first difference. The two mode
// switches are not compared.
BOOL CSamplingRateHandler::IsStale() {
  for (auto [key, size] : {std::pair{kRateKey, 4}, {kDepthKey, 2}}) {
    if (ReadLiveAndCached<int32_t>(GetDriverInstance(), key, kValueSwitch, size).Differs()) return TRUE;
  }
  return FALSE;
}

// ---- Clicks ----

void CSamplingRateHandler::NotifyModes() {
  // The same three keys go out after each handled click, even a depth click, which writes none of
  // them.
  Report(kRateKey, TRUE);
  Report(kDolbyKey, TRUE);
  Report(kDtsKey, TRUE);
}

// TRUE means that the name belongs to this page; it does not tell whether the driver took the
// value.
BOOL CSamplingRateHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"DTSInteractive") {
    SetDTSInteractive(TRUE);
    // Reads everything back, so the page shows what the driver now holds and not merely what was
    // clicked.
    OnInitialize();
    NotifyModes();
    return TRUE;
  }
  if (name == u"DolbyDigitalLive") {
    SetDolbyDigitalLive(TRUE);
    OnInitialize();
    NotifyModes();
    return TRUE;
  }
  if (name == u"BitDepth16" || name == u"BitDepth24") {
    // Has to precede the diagram update, which reads the depth back from the driver.
    SetBitDepth(name == u"BitDepth24" ? 24 : 16);
    UpdateDiagram(Diagram::Bits);
    UpdateBitDepthSection(TRUE);
    if (m_pWindow) m_pWindow->Invalidate(TRUE);
    NotifyModes();
    return TRUE;
  }
  for (const SampleRateEntry& entry : SampleRateTable)
    if (name == entry.radio) {
      SetSampleRate(entry.rate);
      // Sent before the page is rebuilt; NotifyModes repeats it afterwards together with the mode
      // keys.
      Report(kRateKey, TRUE);
      OnInitialize();
      NotifyModes();
      return TRUE;
    }
  return FALSE;
}
