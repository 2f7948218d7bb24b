// The status panel's refresh paths over the driver instance: every display path reads and remembers, so a
// refresh leaves the property cache matching what the panel shows, and the stale check compares the two.
#include "panel/shell/status_panel_handler.h"

#include <cstdio>

#include "panel/shell/driver_instance.h"
#include "panel/ui/controls/skin_ctrl.h"

namespace {

constexpr LPCWSTR kChannelKey = u"DevChannelNumControl";
constexpr LPCWSTR kMicEchoKey = u"Enable_MICECHO";
constexpr LPCWSTR kMagicVoiceKey = u"Enable_MAGICVOICE";
constexpr LPCWSTR kVexoSurroundKey = u"Enable_TERVIS_HPSPK_LFX";
constexpr int kRemember = 1;

// One switch read on a default device: live (remember or not) or from the cache. Values up to 4 bytes go
// through a zeroed 4-byte word, so a 16-bit read is its low half.
bool ReadDefaultDeviceSwitch(IDriverInstance* driver, bool capture, LPCWSTR key, int size, int remember, int fromCache,
                int32_t* out) {
  int32_t word = 0;
  void* buffer = &word;
  if (!driver) return false;
  const int result =
      capture ? driver->GetPropertyOnDefaultCapture(key, &buffer, kValueSwitch, size, nullptr, 0, 0, remember, fromCache)
              : driver->GetPropertyOnDefaultRender(key, &buffer, kValueSwitch, size, nullptr, 0, 0, remember, fromCache);
  // On failure *out keeps what the caller put there, so callers set their default before the call.
  if (result != kResultOk) return false;
  *out = size == 2 ? static_cast<int16_t>(word & 0xFFFF) : word;
  return true;
}

std::u16string Narrowed(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

}  // namespace

// Empty pieces are kept: "A||B" gives "A", "" and "B", and a bar at the end adds an empty code.
// Only an empty text gives no codes.
std::vector<std::u16string> SplitCodes(const std::u16string& text) {
  std::vector<std::u16string> codes;
  if (text.empty()) return codes;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find(u'|', start);
    codes.push_back(text.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
    if (bar == std::u16string::npos) break;
    start = bar + 1;
  }
  return codes;
}

int CPanelStatusHandler::ReadChannelCount() {
  int32_t channels = 2;
  // Without a driver or after a failed read the device counts as stereo. A successful read is also
  // remembered, which gives IsStale its value to compare with.
  if (!ReadDefaultDeviceSwitch(GetDriverInstance(), false, kChannelKey, 2, kRemember, 0, &channels)) channels = 2;
  return channels;
}

void CPanelStatusHandler::OnInitialize() {
  ShowDefaultEndpoints();
  ShowChannelCount();
  ShowSampleRate();
  ShowEffectStates();
  // This has to follow ShowEffectStates, because the layout gives slots only to indicators that
  // are already visible.
  LayoutEffectGroups();
  if (m_pWindow) m_pWindow->Invalidate(FALSE);
}

BOOL CPanelStatusHandler::IsRowSupported(const StatusRow& row) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  const std::u16string endpoint = row.capture ? driver->GetDefaultCaptureName() : driver->GetDefaultRenderName();
  // Without a default endpoint there is no prefix to build the feature name from, so the row
  // counts as unsupported and is hidden.
  if (endpoint.empty()) return FALSE;
  return driver->IsFeatureSupported(endpoint + row.feature) ? TRUE : FALSE;
}

int32_t CPanelStatusHandler::IsRowEnabled(const StatusRow& row) {
  IDriverInstance* driver = GetDriverInstance();
  const std::u16string key = row.key;
  int32_t value = 0;
  if (row.capture) {
    // A non-zero value is returned at once. For mic echo alone, a zero or failed read falls
    // through to magic voice, so echo 0 with magic voice 1 gives 1.
    if (ReadDefaultDeviceSwitch(driver, true, row.key, 4, kRemember, 0, &value) && value != 0) return value;
    if (key != kMicEchoKey) return 0;
    // The mic echo indicator also stands for magic voice.
    int32_t magic = 0;
    return ReadDefaultDeviceSwitch(driver, true, kMagicVoiceKey, 4, kRemember, 0, &magic) ? magic : 0;
  }
  if (!ReadDefaultDeviceSwitch(driver, false, row.key, 4, kRemember, 0, &value)) value = 0;
  // Read before the key is checked, so a render row of any key also renews the remembered channel
  // count.
  const int channels = ReadChannelCount();
  if (key != kVexoSurroundKey) return value;
  if (value == 0) return 0;
  // One switch lights the speaker or the headphone variant, only on a stereo device.
  if (channels != 2) return 0;
  int32_t useHeadphone = 0;
  if (!ReadDefaultDeviceSwitch(driver, false, u"TERVIS_HPSPK_USEHP", 4, kRemember, 0, &useHeadphone)) return 0;
  const bool headphoneRow = std::u16string(row.feature) == u"VexoSurroundHeadPhone";
  // With the headphone switch at 1 the headphone row gives 1 and the speaker row 0; with any other
  // value it is the reverse. The two rows are therefore never lit together.
  return (useHeadphone == 1) == headphoneRow ? 1 : 0;
}

void CPanelStatusHandler::ShowDefaultEndpoints() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return;
  const struct {
    LPCWSTR label;
    std::u16string name;
  } labels[2] = {{u"Render_Method", driver->GetDefaultRenderName()},
                 {u"Capture_Method", driver->GetDefaultCaptureName()}};
  for (const auto& entry : labels) {
    CxSkinCtrl* label = FindControl(entry.label);
    if (!label) continue;
    if (entry.name.empty()) {
      label->SetText(u"");
      continue;
    }
    // A name that is not in the table leaves the label's text as it was; only an empty name clears
    // it.
    for (const EndpointDisplayName& row : EndpointDisplayNames)
      if (entry.name == row.endpoint) {
        label->SetText(row.text);
        break;
      }
  }
}

CxSkinCtrl* CPanelStatusHandler::ShowChannelCount() {
  IDriverInstance* driver = GetDriverInstance();
  const int channels = ReadChannelCount();
  const int max = driver ? driver->GetMaxChannels(0) : 0;
  char text[16];
  std::snprintf(text, sizeof text, "%d", channels);
  const std::u16string count = Narrowed(text);
  CxSkinCtrl* last = nullptr;
  for (int i = 0; i < 4; ++i) {
    const ChannelIndicator& row = ChannelIndicators[i];
    // Each indicator stands for two more channels: a maximum of 6 shows the first three rows, and
    // 0, also used without a driver, hides all four.
    const BOOL visible = i < max / 2 ? TRUE : FALSE;
    CxSkinCtrl* indicator = FindControl(row.indicator);
    if (indicator) {
      indicator->SetVisible(visible, TRUE);
      // The count is compared as text because the table holds its values as text. A count that
      // matches no row leaves every indicator disabled.
      indicator->EnableWindow(count == row.value ? TRUE : FALSE, FALSE);
    }
    if (row.separator)
      if (CxSkinCtrl* separator = FindControl(row.separator)) separator->SetVisible(visible, TRUE);
    last = indicator;
  }
  // This is the fourth row's indicator, or null when the skin lacks it; OnPropertyChanged redraws
  // what it gets.
  return last;
}

CxSkinCtrl* CPanelStatusHandler::ShowSampleRate() {
  CxSkinCtrl* value = FindControl(kSampleRateValueLabel);
  int32_t rate = 0;
  // When the rate cannot be read, the unit labels are hidden and the number is cleared, so no old
  // rate stays on the panel. The label is still returned so that the caller can redraw it.
  if (!ReadDefaultDeviceSwitch(GetDriverInstance(), false, kSampleRateKey, 4, kRemember, 0, &rate)) {
    for (const SampleRateUnitLabel& row : SampleRateUnitLabels)
      if (CxSkinCtrl* label = FindControl(row.label)) label->SetVisible(FALSE, FALSE);
    if (value) value->SetText(u"");
    return value;
  }
  if (!value) return nullptr;
  const uint32_t hz = static_cast<uint32_t>(rate);
  char text[32];
  // The table is matched in hundreds of hertz, so 44100 is looked up as "441".
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(hz / 100));
  const std::u16string hundreds = Narrowed(text);
  CxSkinCtrl* shown = nullptr;
  for (const SampleRateUnitLabel& row : SampleRateUnitLabels) {
    CxSkinCtrl* label = FindControl(row.label);
    if (!label) continue;
    if (hundreds == row.rate) {
      label->SetVisible(TRUE, FALSE);
      shown = label;
    } else if (label != shown) {
      // Rows may share one label. Once a row has matched, a later row with the same label must not
      // hide it again.
      label->SetVisible(FALSE, FALSE);
    }
  }
  const long whole = static_cast<long>(hz / 1000);
  // The rate is shown in kilohertz with one decimal at most, cut and not rounded: 44100 gives
  // "44.1", 48000 gives "48" and 22050 gives "22".
  const int tenth = static_cast<int>((hz / 100) % 10);
  if (tenth == 0)
    std::snprintf(text, sizeof text, "%ld", whole);
  else
    std::snprintf(text, sizeof text, "%ld.%d", whole, tenth);
  value->SetText(Narrowed(text));
  return value;
}

void CPanelStatusHandler::ShowEffectStates() {
  for (const StatusRow& row : StatusRows) {
    CxSkinCtrl* indicator = FindControl(row.indicator);
    if (!indicator) continue;
    const BOOL supported = IsRowSupported(row);
    indicator->SetVisible(supported, TRUE);
    // The switch is read only for supported rows; a hidden indicator keeps its enabled state.
    if (supported) indicator->EnableWindow(IsRowEnabled(row) != 0 ? TRUE : FALSE, FALSE);
  }
}

void CPanelStatusHandler::LayoutEffectGroups() {
  for (const EffectGroup& group : EffectGroups) {
    const std::vector<std::u16string> codes = SplitCodes(group.codes);
    CxSkinCtrl* panel = FindControl(group.wrapPanel);
    const RECT area = panel ? panel->GetRect() : RECT{0, 0, 0, 0};
    // A column holds three slots. In a panel 60 high the step is 20, so the slots lie at 0, 20 and
    // 40, and the fourth starts a new column at x 25. Without the panel the step is 0.
    const int step = (area.bottom - area.top) / 3;
    int row = 0;
    int x = 0;
    bool any = false;
    for (const std::u16string& code : codes) {
      CxSkinCtrl* indicator = FindControl(code);
      bool slot = indicator && indicator->IsVisible();
      if (!slot && code == u"SF") {
        // Magic voice shows in the mic echo slot.
        CxSkinCtrl* magic = FindControl(u"MV");
        slot = magic && magic->IsVisible();
      }
      // Hidden indicators use up no slot, so the visible ones close up without gaps.
      if (!slot) continue;
      any = true;
      if (indicator) indicator->SetPos(x, step * row);
      if (++row == 3) {
        row = 0;
        x += 25;
      }
    }
    // A group with no occupied slot loses its title too.
    if (CxSkinCtrl* title = FindControl(group.title)) title->SetVisible(any ? TRUE : FALSE, TRUE);
  }
}

void CPanelStatusHandler::OnPropertyChanged(const std::u16string& key) {
  // Only the full refresh checks again which effects are supported and lays the groups out. A
  // single key changes just the controls tied to it, so a change of default endpoint needs the
  // empty key.
  if (key.empty()) {
    OnInitialize();
    return;
  }
  CxSkinCtrl* changed = nullptr;
  if (key == kChannelKey) {
    changed = ShowChannelCount();
  } else if (key == kSampleRateKey) {
    changed = ShowSampleRate();
  } else {
    for (const StatusRow& row : StatusRows) {
      if (key != row.key) continue;
      CxSkinCtrl* indicator = FindControl(row.indicator);
      if (indicator) indicator->EnableWindow(IsRowEnabled(row) != 0 ? TRUE : FALSE, FALSE);
      changed = indicator;
      // The shared surround switch also updates the headphone row that follows.
      if (std::u16string(row.feature) != u"VexoSurroundSpeakers") break;
    }
  }
  if (changed) changed->Redraw(TRUE);
}

// Compares the driver's present values with the remembered ones and stops at the first difference.
// Nothing is remembered here, since storing the live value would wipe out the difference before a
// refresh could act on it.
BOOL CPanelStatusHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  const auto differs = [&](bool capture, LPCWSTR key, int size) {
    int32_t live = 0;
    int32_t cached = 0;
    // Both start at 0 and a failed read leaves them there. A live rate of 48000 with nothing
    // remembered therefore counts as stale, while a live 0 does not.
    ReadDefaultDeviceSwitch(driver, capture, key, size, 0, 0, &live);
    ReadDefaultDeviceSwitch(driver, capture, key, size, 0, 1, &cached);
    return live != cached;
  };
  if (differs(false, kChannelKey, 2) || differs(false, kSampleRateKey, 4)) return TRUE;
  // The codes are looked up once, so the rows below are all compared on the same two endpoints.
  const int renderCode = driver->EndpointTypeFromPrefix(driver->GetDefaultRenderName());
  const int captureCode = driver->EndpointTypeFromPrefix(driver->GetDefaultCaptureName());
  const auto endpointDiffers = [&](int code, LPCWSTR key) {
    int32_t live = 0;
    int32_t cached = 0;
    void* liveBuffer = &live;
    void* cachedBuffer = &cached;
    // The results are ignored for the same reason: a failed read compares as 0.
    driver->GetPropertyOnEndpoint(code, key, &liveBuffer, kValueSwitch, 4, nullptr, 0, 0, 0, 0);
    driver->GetPropertyOnEndpoint(code, key, &cachedBuffer, kValueSwitch, 4, nullptr, 0, 0, 0, 1);
    return live != cached;
  };
  for (const StatusRow& row : StatusRows) {
    // Rows the panel does not show are left out, because a refresh would not read and remember
    // their switches, and a difference there could remain for good.
    if (!FindControl(row.indicator) || !IsRowSupported(row)) continue;
    const int code = row.capture ? captureCode : renderCode;
    if (endpointDiffers(code, row.key)) return TRUE;
    // The mic echo indicator depends on both switches, so a change in magic voice alone also makes
    // it stale.
    if (std::u16string(row.key) == kMicEchoKey && endpointDiffers(code, kMagicVoiceKey)) return TRUE;
  }
  return FALSE;
}

void CPanelStatusHandler::ApplyLanguage() {
  // Without a window there is no control tree to walk, and the call does nothing.
  if (m_pWindow) ApplyLanguageToTree(m_pWindow, TRUE);
}
