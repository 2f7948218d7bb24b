/*
 * Turns slider moves, built-in presets and the user's named presets into band gains in the driver,
 * with m_fGains and m_nEnabled as the page's picture of them. Gains are written through
 * SetBandGain; OnInitialize reads everything back, works out the current preset by comparing gains
 * and updates the controls. User presets sit in a map sorted by name, loaded at construction from
 * one file per endpoint and written back whole after a save or delete. The combo box is filled
 * from that map, so positions in the two have to agree. The hardware bass and treble handler at
 * the end shares none of this state and writes two float properties directly.
 */
#include "panel/handlers/eq_handler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_textbox.h"
#include "panel/ui/ui_helpers.h"
#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/mfc/afxwin.h"
#include "platform/win32/files.h"

namespace {

constexpr UINT kBoxError = 16;
constexpr UINT kBoxQuestion = 68;
constexpr int kAnswerYes = 6;
// For comparisons with user presets; the built-in table is matched with its own limit of 0.05 in
// FindMatchingPreset.
constexpr float kUserPresetTolerance = 0.03f;
// A preset file is read up to this size; records beyond it count as cut short.
constexpr DWORD kMaxPresetFileBytes = 16u << 20;
// A preset name is stored inside the preset file and does not become a file name, yet
// SaveUserPreset refuses these characters in it.
constexpr char16_t kInvalidNameChars[] = u"/\\:*?\"<>|";

// Gives null for a null handler or one of another kind, so callers test the result before use.
IMainHandler* MainOf(IHandler* handler) { return dynamic_cast<IMainHandler*>(handler); }

bool NearlyEqualGains(const float* a, const float* b) {
  for (int band = 0; band < kEqBands; ++band)
    if (!FloatNearlyEqual(a[band], b[band], kUserPresetTolerance)) return false;
  return true;
}

// Copies the bytes because a record may start at an unaligned offset: a length and a three-unit
// name take 4 + 6 = 10 bytes. The caller must have checked that four bytes remain.
uint32_t ReadU32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace

// ---- The preset file ----

std::vector<EqPresetRecord> ParseEqPresetFile(const std::string& bytes) {
  // A record is a 32-bit name length in UTF-16 units, the name, then kEqBands floats. A bad length
  // or a record cut short ends the reading, since the start of the next one cannot be found, and
  // the records before it are kept.
  std::vector<EqPresetRecord> records;
  size_t at = 0;
  // The offset advances by sizes already checked against the remaining bytes, so it cannot pass
  // the end and the subtraction cannot wrap around.
  while (bytes.size() - at >= 4) {
    const uint32_t units = ReadU32(bytes, at);
    // Nothing is sized from the length before it is known to be in range.
    if (units == 0 || units > kEqMaxNameUnits) break;
    // A five-unit name puts the gains at 4 + 10 = 14 bytes from the start of the record.
    const size_t needed = 4 + size_t(units) * 2 + sizeof(float) * kEqBands;
    if (bytes.size() - at < needed) break;
    EqPresetRecord record;
    for (uint32_t i = 0; i < units; ++i) {
      char16_t unit = 0;
      std::memcpy(&unit, bytes.data() + at + 4 + i * 2, 2);
      // A zero unit ends the name early, but the gains are still located by the stored length, so
      // whatever follows the zero is skipped.
      if (unit == 0) break;
      record.name.push_back(unit);
    }
    std::memcpy(record.gains, bytes.data() + at + 4 + size_t(units) * 2, sizeof record.gains);
    // Moves on before the gains are checked; otherwise the continue below would read the same
    // record again without end.
    at += needed;
    // A gain that is no number would reach the driver's filters; the record goes, the rest are read.
    if (!std::all_of(std::begin(record.gains), std::end(record.gains), [](float gain) { return std::isfinite(gain); }))
      continue;
    records.push_back(std::move(record));
  }
  return records;
}

// Writes the layout ParseEqPresetFile reads, so the two must change together. Records come out in
// name order, and an empty map gives an empty string.
std::string FormatEqPresetFile(const std::map<std::u16string, EqGains>& presets) {
  std::string bytes;
  for (const auto& [name, gains] : presets) {
    const uint32_t units = static_cast<uint32_t>(name.size());
    bytes.append(reinterpret_cast<const char*>(&units), 4);
    bytes.append(reinterpret_cast<const char*>(name.data()), name.size() * 2);
    float row[kEqBands] = {};
    // A shorter gain list is filled up with zeros and a longer one is cut, because the reader
    // counts on exactly kEqBands floats per record.
    for (int band = 0; band < kEqBands && band < static_cast<int>(gains.size()); ++band) row[band] = gains[band];
    bytes.append(reinterpret_cast<const char*>(row), sizeof row);
  }
  return bytes;
}

// ---- Construction ----

CEQHandler::CEQHandler() : CBaseHandler(u"EQHandler") {}

CSpeakerEQHandler::CSpeakerEQHandler() {
  // The name has to be set before the load, because LoadUserPresets chooses the file by it and
  // takes the S/PDIF file for a name it does not know.
  m_strName = u"SpeakerEQHandler";
  LoadUserPresets();
}

CHeadPhoneEQHandler::CHeadPhoneEQHandler() {
  m_strName = u"HeadPhoneEQHandler";
  LoadUserPresets();
}

CSPDIFOutEQHandler::CSPDIFOutEQHandler() {
  m_strName = u"SPDIFOutEQHandler";
  LoadUserPresets();
}

// ---- Driver access ----

BOOL CEQHandler::SetBandGain(int band, float gain) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver || band < 0 || band >= kEqBands) return FALSE;
  // The driver takes whole numbers, cut towards zero: 3.7 is sent as 3 and -3.7 as -3.
  const int32_t whole = static_cast<int32_t>(std::trunc(gain));
  if (driver->SetProperty(kEqBandTable[band].key, &whole, kValueInteger, 0, nullptr, 0, 0) != kResultOk) return FALSE;
  // Changed after a successful write, so a refused gain leaves the old one in place. The fraction
  // stays here until ReadFromDriver replaces it with the driver's whole number.
  m_fGains[band] = gain;
  return TRUE;
}

// Bands count from 0 and keys from 1, so band 0 is reported as EQ_Slider1.
void CEQHandler::ReportBand(int band) {
  // The key is the band prefix and the band's number, as the table holds it.
  const std::u16string key = sim::FormatWideF(u"%s%d", u"EQ_Slider", band + 1);
  if (IMainHandler* main = MainOf(GetMainHandler())) main->OnPropertyChanged(key, FALSE);
}

// The member is flipped before the write because the write takes its value from it, and the
// earlier value is kept for a refusal. On success OnInitialize reads the switch and gains again
// before the change is reported.
BOOL CEQHandler::ToggleEnable() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  const int previous = m_nEnabled;
  m_nEnabled = m_nEnabled == 0 ? 1 : 0;
  if (WriteSwitch(driver, kEqSwitchKey, m_nEnabled) != kResultOk) {
    // The page keeps showing what the driver has.
    m_nEnabled = previous;
    if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(u"BtnEnableEQ"))) button->SetCheck(previous != 0, FALSE);
    return FALSE;
  }
  OnInitialize();
  if (IMainHandler* main = MainOf(GetMainHandler())) main->OnPropertyChanged(kEqSwitchKey, TRUE);
  return TRUE;
}

// The first preset whose gains all lie within 0.05 wins: a difference of 0.04 in every band still
// matches, while 0.06 in a single band rules the preset out. Without a match the gains count as
// user defined.
int CEQHandler::FindMatchingPreset(const float gains[kEqBands]) {
  for (int preset = 0; preset < kEqPresets; ++preset) {
    bool matches = true;
    for (int band = 0; band < kEqBands && matches; ++band) {
      const float difference = std::fabs(kEqPresetTable[preset][band] - gains[band]);
      // Compared in double precision, where the float nearest to 0.05 is slightly larger than the
      // limit and so does not match.
      matches = static_cast<double>(difference) <= 0.05;
    }
    if (matches) return preset;
  }
  return kEqUserDefine;
}

int CEQHandler::ApplyPreset(int preset) {
  // The cast turns a negative index into a huge unsigned number, so one comparison rejects both -1
  // and 12.
  if (static_cast<unsigned>(preset) > 11u) return 0;
  m_nCurrentPreset = preset;
  for (int band = 0; band < kEqBands; ++band) {
    SetBandGain(band, kEqPresetTable[preset][band]);
    ReportBand(band);
  }
  // Refreshes the sliders from m_fGains, which holds the earlier gain for a band whose write was
  // refused. The preset buttons are not touched here.
  RefreshControls(TRUE, FALSE, FALSE);
  Redraw();
  return 0;
}

void CEQHandler::ReadFromDriver() {
  IDriverInstance* driver = GetDriverInstance();
  int32_t value = 0;
  // GetProperty takes the address of a pointer to the buffer, hence this extra variable; the same
  // four bytes serve every read below.
  void* buffer = &value;
  m_nEnabled = driver && ReadSwitch(driver, kEqSwitchKey, &value)
                   ? value
                   : 0;
  for (int band = 0; band < kEqBands; ++band) {
    // Cleared for each band so that nothing carries over from the one before. A band that cannot
    // be read counts as 0.
    value = 0;
    const bool read =
        driver && driver->GetProperty(kEqBandTable[band].key, &buffer, kValueInteger, 4, nullptr, 0, 0, 1, 0) == kResultOk;
    m_fGains[band] = read ? static_cast<float>(value) : 0.0f;
  }
  // Has to come after the loop, since it compares the complete set of gains.
  m_nCurrentPreset = FindMatchingPreset(m_fGains);
}

BOOL CEQHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  const auto onOff = ReadLiveAndCached<int32_t>(driver, kEqSwitchKey, kValueSwitch, 4);
  // With the equaliser off, the bands are not compared; then only a change of the switch makes the
  // page stale.
  if (onOff.live == 0 || onOff.Differs()) return onOff.Differs() ? TRUE : FALSE;
  for (const EqBand& band : kEqBandTable)
    if (ReadLiveAndCached<int32_t>(driver, band.key, kValueInteger, 4).Differs()) return TRUE;
  return FALSE;
}

// ---- The page ----

void CEQHandler::Redraw() {
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

void CEQHandler::OnInitialize() {
  ReadFromDriver();
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(u"BtnEnableEQ"))) button->SetCheck(m_nEnabled != 0, FALSE);
  RefreshControls(TRUE, TRUE, TRUE);
  Redraw();
}

// Works from the members and does not read the driver, so they must be up to date first. Each flag
// picks a group of controls; the logo follows the switch on every call.
void CEQHandler::RefreshControls(BOOL bBands, BOOL bPresetButtons, BOOL bUserControls) {
  const BOOL enabled = m_nEnabled != 0 ? TRUE : FALSE;
  if (bBands) {
    for (int band = 0; band < kEqBands; ++band) {
      CxSkinCtrl* control = FindControl(kEqBandTable[band].slider);
      if (auto* slider = dynamic_cast<CxSkinSlider*>(control)) slider->SetPos(m_fGains[band], FALSE);
      if (control) control->EnableWindow(enabled, FALSE);
    }
    for (const char16_t* label : kEqLabelNames)
      if (CxSkinCtrl* control = FindControl(label)) control->EnableWindow(enabled, FALSE);
  }
  if (CxSkinCtrl* logo = FindControl(u"EQ_Logo")) logo->EnableWindow(enabled, FALSE);
  if (bPresetButtons) {
    // Runs one past the built-in presets: the last button is the one that applies the selected
    // user preset.
    for (int i = 0; i <= kEqPresets; ++i) {
      CxSkinCtrl* control = FindControl(kEqPresetButtonNames[i]);
      if (auto* button = dynamic_cast<CxSkinButton*>(control)) button->SetCheck(i == m_nCurrentPreset, FALSE);
      if (control) control->EnableWindow(enabled, FALSE);
    }
  }
  if (bUserControls) {
    for (const char16_t* name : {u"BtnSave", u"BtnDelete", u"EQProfileName", u"EQProfileList"})
      if (CxSkinCtrl* control = FindControl(name)) control->EnableWindow(enabled, FALSE);
    if (auto* list = dynamic_cast<IxSkinComboBox*>(FindControl(u"EQProfileList"))) {
      // An already filled list is left alone, so code that changes the presets must empty it first
      // to have it filled again. Entries are added in map order.
      if (list->GetCount() == 0)
        for (const auto& entry : m_userPresets) list->AddString(entry.first);
      const int count = list->GetCount();
      // Brings a selection past the end back into the list: 5 with three entries becomes 2, and an
      // empty list gives 0. This also covers a saved index that no longer fits the file.
      if (count == 0) m_nSelectedUserPreset = 0;
      else if (m_nSelectedUserPreset >= count) m_nSelectedUserPreset = count - 1;
      list->SetCurSel(m_nSelectedUserPreset, FALSE);
    }
  }
}

BOOL CEQHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  BOOL result = FALSE;
  for (int band = 0; band < kEqBands; ++band) {
    if (name != kEqBandTable[band].slider) continue;
    result = SetBandGain(band, pos);
    ReportBand(band);
    break;
  }
  // A moved slider may leave a preset or land on one, so the current preset is worked out anew.
  // The sliders are not set again, because the flag for the bands is off.
  m_nCurrentPreset = FindMatchingPreset(m_fGains);
  RefreshControls(FALSE, TRUE, FALSE);
  Redraw();
  return result;
}

BOOL CEQHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnEnableEQ") return ToggleEnable();
  if (name == u"BtnSave") return SaveUserPreset();
  if (name == u"BtnDelete") return DeleteUserPreset(m_nSelectedUserPreset);
  for (int i = 0; i <= kEqPresets; ++i) {
    if (name != kEqPresetButtonNames[i]) continue;
    if (i < kEqPresets) return ApplyPreset(i);
    // ApplyUserPreset answers 0 on every path, so the page is read again even if nothing was
    // applied, and the current preset is then derived from the gains.
    if (ApplyUserPreset(m_nSelectedUserPreset) == 0) OnInitialize();
    return 0;
  }
  return 0;
}

void CEQHandler::OnComboBoxSelChange(const std::u16string& name, int index) {
  // The selection is stored first, because applying the preset can run OnInitialize, which sets
  // the list back to the stored position.
  m_nSelectedUserPreset = index;
  ApplyUserPreset(index);
}

// ---- User presets ----

std::u16string CEQHandler::PageMessageKey(const std::u16string& suffix) const {
  const char16_t* endpoint = m_strName == u"SpeakerEQHandler"     ? u"Speaker"
                             : m_strName == u"HeadPhoneEQHandler" ? u"HeadPhone"
                                                                  : u"SPDIFOut";
  // On the speaker page the suffix ProfileName_Invalid gives ml_SpeakerEQ_ProfileName_Invalid.
  return u"ml_" + std::u16string(endpoint) + u"EQ_" + suffix;
}

int CEQHandler::ShowMessage(const std::u16string& textKey, const std::u16string& titleKey, UINT type) {
  CSungladeApp* app = GetSungladeApp();
  // Without the application the answer is 0, which is not kAnswerYes, so a question nobody could
  // see counts as declined.
  if (!app) return 0;
  CWnd* host = m_pWindow ? m_pWindow->GetHostWnd() : nullptr;
  return app->ShowMessageBox(host ? host->m_hWnd : nullptr, app->GetLanguageString(textKey),
                             app->GetLanguageString(titleKey), type);
}

void CEQHandler::LoadUserPresets() {
  const char16_t* file = m_strName == u"SpeakerEQHandler"     ? u"SpeakerEQProfile.dat"
                         : m_strName == u"HeadPhoneEQHandler" ? u"HeadphoneEQProfile.dat"
                                                              : u"SPDIFOutEQProfile.dat";
  CSungladeApp* app = GetSungladeApp();
  // The path member stays empty when the application is missing, and SaveUserPresetFile then
  // refuses to write.
  m_userPresets.clear();
  if (CAppSettings* settings = GetAppSettings()) m_nSelectedUserPreset = settings->EQIndex;
  // Without the application there is no data folder to read from.
  if (!app) return;
  // The data folder ends with a separator, so the path holds a doubled one, which the file system takes.
  m_strPresetFile = sim::FormatWideF(u"%s\\EffectPlugins\\%s", app->m_dataFolder.c_str(), file);
  HANDLE handle = CreateFileW(m_strPresetFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    // The cap bounds memory use for an oversized file; the last chunk is trimmed so that the total
    // does not go beyond it.
    while (bytes.size() < kMaxPresetFileBytes && ReadFile(handle, chunk, sizeof chunk, &read, nullptr) && read > 0)
      bytes.append(chunk, std::min<size_t>(read, kMaxPresetFileBytes - bytes.size()));
    CloseHandle(handle);
    // emplace does not overwrite, so of two records with the same name the first one read is kept.
    for (EqPresetRecord& record : ParseEqPresetFile(bytes))
      m_userPresets.emplace(std::move(record.name), EqGains(record.gains, record.gains + kEqBands));
  }
}

BOOL CEQHandler::SaveUserPresetFile() {
  if (m_strPresetFile.empty()) return FALSE;
  // A new file beside the old one replaces it whole, so a failed write leaves the old presets readable.
  const std::u16string temporary = m_strPresetFile + u".new";
  const std::string bytes = FormatEqPresetFile(m_userPresets);
  BOOL written = FALSE;
  HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD count = 0;
    // With no presets left there is nothing to write, and an empty file replaces the old one. A
    // write that stored fewer bytes than asked counts as failed, and the flush comes before the
    // rename so that the data is on disk by then.
    written = (bytes.empty() || (WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
                                 count == bytes.size())) &&
              FlushFileBuffers(handle);
    // CloseHandle stands first so that it runs even after a failed write; the other order would
    // skip it and leave the handle open.
    written = CloseHandle(handle) && written;
  }
  if (written) written = MoveFileExW(temporary.c_str(), m_strPresetFile.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!written) {
    DeleteFileW(temporary.c_str());
  } else {
    // The replacement brings its own attributes, so the hidden flag is set again after every save.
    // Failing to set it does not change the result.
    const DWORD attributes = GetFileAttributesW(m_strPresetFile.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN))
      SetFileAttributesW(m_strPresetFile.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
  }
  // The selection is stored whatever became of the file, and LoadUserPresets takes it up again.
  if (CAppSettings* settings = GetAppSettings()) settings->EQIndex = m_nSelectedUserPreset;
  return written;
}

// Finds the preset by the text at the list position rather than by counting through the map. A
// missing list, an unknown name and success all answer 0.
int CEQHandler::ApplyUserPreset(int position) {
  auto* list = dynamic_cast<IxSkinComboBox*>(FindControl(u"EQProfileList"));
  if (!list) return 0;
  if (list->GetCount() == 0) {
    ShowMessage(PageMessageKey(u"ProfileName_LoadError"), u"ml_DialogMsgBox_Error", kBoxError);
    return 0;
  }
  std::u16string name;
  list->GetItemText(position, name);
  auto found = m_userPresets.find(name);
  if (found == m_userPresets.end()) return 0;
  const EqGains gains = found->second;
  // Gains that already agree are not sent or reported again.
  if (!NearlyEqualGains(gains.data(), m_fGains)) {
    for (int band = 0; band < kEqBands; ++band) {
      SetBandGain(band, gains[band]);
      ReportBand(band);
    }
    OnInitialize();
  }
  // Has to follow OnInitialize, which derives the preset from the gains and might name a built-in
  // one. SaveUserPreset refuses to work unless this value is set.
  m_nCurrentPreset = kEqUserDefine;
  return 0;
}

BOOL CEQHandler::DeleteUserPreset(int position) {
  auto* list = dynamic_cast<IxSkinComboBox*>(FindControl(u"EQProfileList"));
  if (list) {
    std::u16string name;
    // The name must be fetched before the entry is deleted, because the map is searched by it.
    list->GetItemText(position, name);
    if (name.empty()) {
      ShowMessage(PageMessageKey(u"ProfileName_DeleteError"), u"ml_DialogMsgBox_Error", kBoxError);
      return FALSE;
    }
    list->DeleteString(position);
    // Emptying the list makes RefreshControls fill it again from the map.
    list->ResetContent();
    auto found = m_userPresets.find(name);
    if (found == m_userPresets.end()) {
      // The list was emptied above: refilled before the answer.
      RefreshControls(FALSE, FALSE, TRUE);
      ShowMessage(PageMessageKey(u"ProfileName_DeleteError"), u"ml_DialogMsgBox_Error", kBoxError);
      return FALSE;
    }
    m_userPresets.erase(found);
    // If the file cannot be written the user is told, but the preset stays deleted in memory.
    if (!SaveUserPresetFile())
      ShowMessage(PageMessageKey(u"ProfileName_SaveError"), u"ml_DialogMsgBox_Error", kBoxError);
  }
  RefreshControls(FALSE, FALSE, TRUE);
  if (list && list->GetCount() > 0) {
    if (m_nSelectedUserPreset >= list->GetCount()) m_nSelectedUserPreset = list->GetCount() - 1;
    // The deleted gains may still be playing, so the preset now selected takes over: after
    // deleting the last of three, position 2 becomes 1 and that preset is applied. With a built-in
    // preset current, the gains are left alone.
    if (m_nCurrentPreset == kEqUserDefine && ApplyUserPreset(m_nSelectedUserPreset) == 0)
      if (auto* control = dynamic_cast<CxSkinCtrl*>(list)) control->Invalidate(TRUE);
  }
  return TRUE;
}

BOOL CEQHandler::SaveUserPreset() {
  // Gains that equal a built-in preset are not worth a name of their own and are refused before
  // the name is looked at.
  if (m_nCurrentPreset != kEqUserDefine) {
    ShowMessage(PageMessageKey(u"ProfileName_ContentSameAsPreset"), u"ml_DialogMsgBox_Error", kBoxError);
    return FALSE;
  }
  CxSkinCtrl* boxControl = FindControl(u"EQProfileName");
  auto* box = dynamic_cast<IxSkinTextBox*>(boxControl);
  if (!box) return TRUE;
  std::u16string name = box->GetText();
  // Strips spaces at both ends, and no other white space; a name made of spaces alone becomes
  // empty and is refused below.
  const size_t first = name.find_first_not_of(u' ');
  name = first == std::u16string::npos ? std::u16string() : name.substr(first);
  const size_t last = name.find_last_not_of(u' ');
  name = last == std::u16string::npos ? std::u16string() : name.substr(0, last + 1);
  CSungladeApp* app = GetSungladeApp();
  const bool isPrompt = app && name == app->GetLanguageString(u"ml_SpeakerEQ_ProfileName_Prompt");
  if (name.empty() || isPrompt || name.find_first_of(kInvalidNameChars) != std::u16string::npos) {
    ShowMessage(PageMessageKey(u"ProfileName_Invalid"), u"ml_DialogMsgBox_Error", kBoxError);
    return FALSE;
  }
  // Cleared before the remaining checks, so a name refused further down has to be typed again.
  box->SetText(u"", FALSE);
  boxControl->KillFocus();
  // The same gains under a second name are refused, and this is checked before the name, so saving
  // an unchanged preset under its own name is refused too.
  for (const auto& entry : m_userPresets) {
    if (NearlyEqualGains(entry.second.data(), m_fGains)) {
      ShowMessage(u"ml_PanelProfile_HasTheSameSettingInProfileList", u"ml_DialogMsgBox_Error", kBoxError);
      return FALSE;
    }
  }
  if (auto existing = m_userPresets.find(name); existing != m_userPresets.end()) {
    if (ShowMessage(PageMessageKey(u"HasTheSameUserDefineName"), u"ml_DialogMsgBox_Warning", kBoxQuestion) != kAnswerYes)
      return TRUE;
    // The old entry must go first, because emplace leaves an existing name untouched and would
    // report failure.
    m_userPresets.erase(existing);
  }
  const auto inserted = m_userPresets.emplace(name, EqGains(m_fGains, m_fGains + kEqBands));
  if (!inserted.second) {
    ShowMessage(PageMessageKey(u"ProfileName_SaveError"), u"ml_DialogMsgBox_Error", kBoxError);
    return FALSE;
  }
  if (auto* list = dynamic_cast<IxSkinComboBox*>(FindControl(u"EQProfileList"))) {
    // The position in the sorted map is also the position in the refilled list: adding B between A
    // and C selects 1.
    m_nSelectedUserPreset = static_cast<int>(std::distance(m_userPresets.begin(), inserted.first));
    list->ResetContent();
  }
  RefreshControls(FALSE, FALSE, TRUE);
  Redraw();
  if (!SaveUserPresetFile())
    ShowMessage(PageMessageKey(u"ProfileName_SaveError"), u"ml_DialogMsgBox_Error", kBoxError);
  return TRUE;
}

// ---- Hardware EQ ----

namespace {
constexpr const char16_t kBassKey[] = u"HWEQBassControl";
constexpr const char16_t kTrebleKey[] = u"HWEQTrebleControl";
}  // namespace

// A value that cannot be read keeps its earlier setting.
void CSpeakerHWEQHandler::LoadFromDriver() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return;
  float value = 0;
  void* buffer = &value;
  if (driver->GetProperty(kBassKey, &buffer, kValueFloat, 4, nullptr, 0, 0, 1, 0) == kResultOk) m_fBass = value;
  value = 0;
  if (driver->GetProperty(kTrebleKey, &buffer, kValueFloat, 4, nullptr, 0, 0, 1, 0) == kResultOk) m_fTreble = value;
}

void CSpeakerHWEQHandler::OnInitialize() {
  LoadFromDriver();
  if (auto* bass = dynamic_cast<CxSkinSlider*>(FindControl(u"BassLevel"))) bass->SetPos(m_fBass, TRUE);
  if (auto* treble = dynamic_cast<CxSkinSlider*>(FindControl(u"TrebleLevel"))) treble->SetPos(m_fTreble, TRUE);
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

BOOL CSpeakerHWEQHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  for (LPCWSTR key : {kBassKey, kTrebleKey}) {
    const auto read = ReadLiveAndCached<float>(driver, key, kValueFloat, 4);
    // Levels are floats, so they are compared with a tolerance instead of the exact test used for
    // the whole-number properties.
    if (!FloatNearlyEqual(read.live, read.cached, 0.03f)) return TRUE;
  }
  return FALSE;
}

BOOL CSpeakerHWEQHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  if (name == u"BassLevel") {
    SetBass(pos);
    return TRUE;
  }
  if (name == u"TrebleLevel") {
    SetTreble(pos);
    return TRUE;
  }
  return FALSE;
}

// A refused write is not reported. The level members are not changed here; LoadFromDriver sets
// them at the next initialisation.
void CSpeakerHWEQHandler::Write(LPCWSTR key, float gain) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver || driver->SetProperty(key, &gain, kValueFloat, 0, nullptr, 0, 0) != kResultOk) return;
  if (IMainHandler* main = MainOf(GetMainHandler())) main->OnPropertyChanged(key, FALSE);
}

void CSpeakerHWEQHandler::SetBass(float gain) { Write(kBassKey, gain); }
void CSpeakerHWEQHandler::SetTreble(float gain) { Write(kTrebleKey, gain); }
