#include "panel/handlers/dolby_hpvs_handler.h"

#include <utility>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"

namespace {

constexpr char16_t kSwitchKey[] = u"Enable_DHDVS_LFX";
constexpr char16_t kUseDHKey[] = u"DHDVS_USEDH";
constexpr char16_t kDHModeKey[] = u"DH_Mode";
constexpr char16_t kDVSModeKey[] = u"DVS_Mode";
constexpr char16_t kChannelKey[] = u"DevChannelNumControl";

constexpr char16_t kMasterButton[] = u"BtnEnableDolbySurroundEffect";

// The mode pictures: the processing they belong to and the mode value they show.
struct ModePicture {
  const char16_t* name;
  int32_t useDH;
  int32_t mode;
};
constexpr ModePicture kModePictures[] = {
    {u"ImgHPDH1", 1, 0}, {u"ImgHPDH2", 1, 1}, {u"ImgHPDH3", 1, 2}, {u"ImgVSSmall", 0, 0}, {u"ImgVSLarge", 0, 1},
};

}  // namespace

const char16_t* const DolbyHPVSDependentNames[kDolbyHPVSDependentCount] = {
    u"BtnEnableHP", u"TitleCheckDolbyHP", u"LogoHP",    u"BtnHPDH1",          u"ImgHPDH1", u"BtnHPDH2",
    u"ImgHPDH2",    u"BtnHPDH3",          u"ImgHPDH3",  u"BtnEnableVS",       u"TitleCheckDolbyVS",
    u"LogoVS",      u"BtnVSSmall",        u"BtnVSLarge", u"ImgVSSmall",       u"ImgVSLarge",
};

const char16_t* const DolbyHPVSRefreshedNames[kDolbyHPVSRefreshedCount] = {
    u"WarningContent", u"MainContent", u"TitleDolbyHPVS", u"TitleCheckDolbyHPVS", kMasterButton,
    u"BtnEnableHP",    u"TitleCheckDolbyHP", u"BtnEnableVS", u"TitleCheckDolbyVS", u"BSDHP",
    u"LogoHP",         u"BtnHPDH1",   u"ImgHPDH1",       u"BtnHPDH2",            u"ImgHPDH2",
    u"BtnHPDH3",       u"ImgHPDH3",   u"BSDVS",          u"LogoVS",              u"BtnVSSmall",
    u"BtnVSLarge",     u"ImgVSSmall", u"ImgVSLarge",
};

int32_t CDolbyHPVSHandler::Read(LPCWSTR key) {
  int32_t value = 0;
  if (!ReadSwitch(GetDriverInstance(), key, &value)) return 0;
  return value;
}

BOOL CDolbyHPVSHandler::Write(LPCWSTR key, int32_t value) {
  return WriteSwitch(GetDriverInstance(), key, value) == kResultOk;
}

void CDolbyHPVSHandler::Report(LPCWSTR key, BOOL bStatus) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, bStatus);
}

void CDolbyHPVSHandler::SetCheck(const std::u16string& name, BOOL checked, BOOL redraw) {
  if (auto* button = dynamic_cast<CxSkinButton*>(FindControl(name))) button->SetCheck(checked, redraw);
}

void CDolbyHPVSHandler::RedrawPage() {
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// The endpoint the page belongs to decides, at opening and at every refresh alike: the default render
// device may run another channel count than the page's own endpoint.
BOOL CDolbyHPVSHandler::IsStereoOutput() {
  int32_t channels = 0;
  if (!ReadSwitch(GetDriverInstance(), kChannelKey, &channels, 2))
    return TRUE;
  return (channels & 0xFFFF) == 2 ? TRUE : FALSE;
}

BOOL CDolbyHPVSHandler::IsControlVisible(const std::u16string& name) {
  if (name == u"WarningContent") return m_bStereo ? FALSE : TRUE;
  if (name == u"MainContent") return m_bStereo;
  if (name == u"BSDHP") return Read(kUseDHKey) == 1 ? TRUE : FALSE;
  if (name == u"BSDVS") return Read(kUseDHKey) == 0 ? TRUE : FALSE;
  for (const ModePicture& picture : kModePictures) {
    if (name != picture.name) continue;
    if (Read(kUseDHKey) != picture.useDH) return FALSE;
    return Read(picture.useDH ? kDHModeKey : kDVSModeKey) == picture.mode ? TRUE : FALSE;
  }
  return TRUE;
}

BOOL CDolbyHPVSHandler::IsControlEnabled(const std::u16string& name) {
  for (const char16_t* dependent : DolbyHPVSDependentNames)
    if (name == dependent) return Read(kSwitchKey) != 0 ? TRUE : FALSE;
  return TRUE;
}

void CDolbyHPVSHandler::Refresh() {
  m_bStereo = IsStereoOutput();
  for (const char16_t* name : DolbyHPVSRefreshedNames) {
    CxSkinCtrl* control = FindControl(name);
    if (!control) continue;
    const BOOL visible = IsControlVisible(name);
    control->SetVisible(visible, FALSE);
    if (visible) control->EnableWindow(IsControlEnabled(name), FALSE);
  }
  SetCheck(kMasterButton, Read(kSwitchKey) != 0 ? TRUE : FALSE, FALSE);
  const int32_t useDH = Read(kUseDHKey);
  SetCheck(u"BtnEnableHP", useDH == 1 ? TRUE : FALSE, FALSE);
  SetCheck(u"BtnEnableVS", useDH == 0 ? TRUE : FALSE, FALSE);
  const int32_t dvsMode = Read(kDVSModeKey);
  SetCheck(u"BtnVSSmall", dvsMode == 0 ? TRUE : FALSE, FALSE);
  SetCheck(u"BtnVSLarge", dvsMode == 1 ? TRUE : FALSE, FALSE);
  const int32_t dhMode = Read(kDHModeKey);
  SetCheck(u"BtnHPDH1", dhMode == 0 ? TRUE : FALSE, FALSE);
  SetCheck(u"BtnHPDH2", dhMode == 1 ? TRUE : FALSE, FALSE);
  SetCheck(u"BtnHPDH3", dhMode == 2 ? TRUE : FALSE, FALSE);
}

void CDolbyHPVSHandler::OnInitialize() {
  int32_t channels = 0;
  if (!ReadSwitch(GetDriverInstance(), kChannelKey, &channels, 2))
    channels = 0;
  const BOOL stereo = (channels & 0xFFFF) == 2 ? TRUE : FALSE;
  ShowWarningContent(stereo);
  if (stereo) Refresh();
  RedrawPage();
}

BOOL CDolbyHPVSHandler::ToggleEnable() {
  const int32_t enabled = Read(kSwitchKey) == 0 ? 1 : 0;
  if (!Write(kSwitchKey, enabled)) {
    SetCheck(kMasterButton, FALSE, TRUE);
    return TRUE;
  }
  if (enabled == 1) DisableConflictsForDolbyHPVS();
  Refresh();
  RedrawPage();
  Report(kSwitchKey, TRUE);
  return TRUE;
}

BOOL CDolbyHPVSHandler::WriteAndRefresh(LPCWSTR key, int32_t value) {
  Write(key, value);
  Refresh();
  RedrawPage();
  Report(key, FALSE);
  return TRUE;
}

BOOL CDolbyHPVSHandler::SetUseDH(int32_t value) { return WriteAndRefresh(kUseDHKey, value); }
BOOL CDolbyHPVSHandler::SetDHMode(int32_t value) { return WriteAndRefresh(kDHModeKey, value); }
BOOL CDolbyHPVSHandler::SetDVSMode(int32_t value) { return WriteAndRefresh(kDVSModeKey, value); }

BOOL CDolbyHPVSHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"ChannelsSetting") {
    RequestSettingPage();
    return TRUE;
  }
  if (name == kMasterButton) return ToggleEnable();
  if (name == u"BtnEnableHP") return SetUseDH(1);
  if (name == u"BtnEnableVS") return SetUseDH(0);
  if (name == u"BtnVSSmall") return SetDVSMode(0);
  if (name == u"BtnVSLarge") return SetDVSMode(1);
  if (name == u"BtnHPDH1") return SetDHMode(0);
  if (name == u"BtnHPDH2") return SetDHMode(1);
  if (name == u"BtnHPDH3") return SetDHMode(2);
  return FALSE;
}

BOOL CDolbyHPVSHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  for (LPCWSTR key : {kSwitchKey, kDHModeKey, kDVSModeKey, kUseDHKey}) {
    const auto read = ReadLiveAndCached<int32_t>(driver, key, kValueSwitch, 4);
    if (read.Differs()) return TRUE;
    // A processing that is off shows no mode, so a changed mode is no reason to refresh.
    if (key == kSwitchKey && read.live == 0) return FALSE;
  }
  return FALSE;
}
