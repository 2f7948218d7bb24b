/*
 * Runs the main window: it opens, keeps and replaces the effect pages, carries out button clicks,
 * and writes mute, volume and the quick effects to the frame endpoints through the driver
 * instance. Switch changes are reported through OnPropertyChanged, which refreshes the status
 * panel or the profile panel, whichever is visible. m_pCurrentPage, m_strCurrentPage and
 * m_pageCache describe one state and have to change together; page switches do so under m_lock.
 * Changes made elsewhere are first collected as flags and then applied in a second step.
 */
#include "panel/shell/main_handler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "panel/profiles/profile_dialog_handlers.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/device_list_handler.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/status_panel_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/effects/d3d_transition.h"
#include "panel/ui/markup/rvl_elements.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/ui_helpers.h"
#include "platform/win32/shell.h"
#include "platform/win32/sync.h"

namespace {

constexpr int32_t kMasterChannel = -1;

// The driver takes the address of a pointer to the value, hence the extra local. `out` is
// meaningful only when this returns true.
bool ReadInt(IDriverInstance* driver, int code, LPCWSTR key, int type, int32_t* out) {
  void* value = out;
  return driver->GetPropertyOnEndpoint(code, key, &value, type, 4, nullptr, 0, 0, 1, 0) == kResultOk;
}

// Reads the endpoint's volume as a fraction, where 1.0 is the slider's 100. The channel is passed
// as an argument of the query, again through a pointer to a pointer.
bool ReadVolume(IDriverInstance* driver, int code, float* out) {
  void* value = out;
  int32_t channel = kMasterChannel;
  void* args = &channel;
  return driver->GetPropertyOnEndpoint(code, u"VolumeScalarControl", &value, kValueFloat, 4, &args, kValueInteger, 4,
                                       1, 0) == kResultOk;
}

int WriteVolume(IDriverInstance* driver, int code, float volume) {
  int32_t channel = kMasterChannel;
  return driver->SetPropertyOnEndpoint(code, u"VolumeScalarControl", &volume, kValueFloat, 4, &channel,
                                       kValueInteger, 4);
}

}  // namespace

namespace {
std::function<void(const std::u16string&, BOOL)> g_reportHook;
}  // namespace

// There is one hook for the whole process: a second call replaces the first, and an empty function
// turns reporting off.
void CMainHandler::SetReportHook(std::function<void(const std::u16string&, BOOL)> hook) { g_reportHook = std::move(hook); }

void CMainHandler::HearReport(const std::u16string& key, BOOL bRefreshStatus) {
  if (g_reportHook) g_reportHook(key, bRefreshStatus);
}

CMainHandler::CMainHandler() : CBaseHandler(u"MainWindow"), m_pSpeakerTest(std::make_unique<CSpeakerTestPlayer>()) {}

// Waits for the stop worker without a time limit before any cached page is destroyed.
CMainHandler::~CMainHandler() {
  WaitForStopWorker(INFINITE);
  ClearPageCache();
}

// ---- pages ----

namespace {

// Gives null for a null page, for one that belongs to no skin object and for one without a
// handler, so callers need only one check.
IHandler* PageHandler(CLayerWnd* page) {
  CxSkinObject* object = page ? CxSkinObject::OfElement(page) : nullptr;
  return object ? object->GetHandler() : nullptr;
}

void DestroyPage(CLayerWnd* page) {
  page->DestroyChildren();
  delete page;
}

void StoreLastPage(const std::u16string& name) {
  if (CAppSettings* settings = GetAppSettings()) settings->LastAPOName = name;
}

}  // namespace

// A page shown from the cache keeps its entry there, so the current page can be in this list. It
// is still a child of the window and must not be deleted here; only its entry goes.
void CMainHandler::ClearPageCache() {
  for (const CachedPage& entry : m_pageCache)
    if (entry.page != m_pCurrentPage) DestroyPage(entry.page);  // out of the tree while cached
  m_pageCache.clear();
}

// Leaves the current page and shows the named one, from the cache or built anew. Without bForce a
// request for the page already shown does nothing; with it, the page being left is destroyed even
// if its handler wants it kept, so the same name is then read from its markup again.
void CMainHandler::SwitchPage(const std::u16string& name, BOOL bForce) {
  if (name.empty() || (!bForce && name == m_strCurrentPage)) return;
  // ReloadPage and UpdateCurrentEndpoint call this while they already hold m_lock, so the lock has
  // to allow the same thread in twice.
  CAutoLock lock(m_lock);
  IDriverInstance* driver = GetDriverInstance();
  if (m_pCurrentPage) {
    CLayerWnd* leaving = m_pCurrentPage;
    // Taken out of the tree before either branch: a destroyed page must not remain a child, and a
    // kept one lives outside the tree until it is shown again.
    if (m_pWindow) m_pWindow->RemoveChild(leaving);
    IHandler* handler = PageHandler(leaving);
    if (bForce || !handler || !handler->IsPageKept()) {
      if (handler) handler->OnDestroy();
      // A destroyed page leaves the cache with it, so it is never shown again.
      std::erase_if(m_pageCache, [&](const CachedPage& entry) { return entry.page == leaving; });
      DestroyPage(leaving);
    } else {
      // A page that came from the cache still has its entry. Adding a second one would make
      // ClearPageCache destroy the same page twice.
      const bool cached = std::any_of(m_pageCache.begin(), m_pageCache.end(),
                                      [&](const CachedPage& entry) { return entry.name == m_strCurrentPage; });
      if (!cached) m_pageCache.push_back({m_strCurrentPage, leaving});
      leaving->SetVisible(FALSE, TRUE);
    }
    // The page left is no longer current, kept or not.
    m_pCurrentPage = nullptr;
    // Cleared so that, if the new page cannot be opened, a later request for the old name is not
    // taken as already shown.
    m_strCurrentPage.clear();
  }
  const auto found = std::find_if(m_pageCache.begin(), m_pageCache.end(),
                                  [&](const CachedPage& entry) { return entry.name == name; });
  if (found != m_pageCache.end()) {
    m_pCurrentPage = found->page;
    m_pCurrentPage->SetVisible(TRUE, TRUE);
    m_strCurrentPage = name;
    if (m_pWindow) m_pWindow->AddChild(m_pCurrentPage);
    // The endpoint is selected before the handler initialises, so that reads of the current
    // endpoint refer to the page being shown.
    if (driver) driver->SelectEndpoint(name);
    if (IHandler* handler = PageHandler(m_pCurrentPage)) handler->OnInitialize();
  } else {
    OpenApoPage(name, m_rcPage);
  }
  // After a failed open the stored name is empty, and OpenStartPage then falls back to the default
  // endpoints.
  StoreLastPage(m_strCurrentPage);
  CAppSettings* settings = GetAppSettings();
  if (driver && settings && (name == u"MicInENC" || name == u"MicInBeamForming"))
    driver->SetListen(2, settings->MicInListenToDevice);
}

// Builds the page from its own markup file: "SpeakerVol" is read from "apoSpeakerVol.rvl" in the
// skin folder. It does not remove an earlier page, which SwitchPage does first. On FALSE the page
// members are left as they were.
BOOL CMainHandler::OpenApoPage(const std::u16string& name, const RECT& rect) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver) driver->SelectEndpoint(name);
  if (IPanelDeviceListHandler* list = DeviceListPanel()) list->SelectCurrentIcon();
  CSungladeApp* app = GetSungladeApp();
  CUIDialog* dialog = CUIDialog::FromElement(m_pWindow);
  BOOL result = FALSE;
  CRvlWindow* window = dialog ? CRvlWindow::CreateInstance(static_cast<CxSkinObject*>(dialog)) : nullptr;
  if (window && app && app->m_pRvlController) {
    IxSkinObject* built = app->m_pRvlController->ParseInto(app->m_skinFolder + u"apo" + name + u".rvl", window, &rect);
    // The parser may return nothing, or an object that is not a layer window; either counts as a
    // failure.
    if (CLayerWnd* page = built ? dynamic_cast<CLayerWnd*>(built) : nullptr) {
      m_pCurrentPage = page;
      m_strCurrentPage = name;
      result = TRUE;
    } else if (m_pWindow) {
      m_pWindow->Invalidate(TRUE);
    }
  }
  // Balances CreateInstance, after success and failure alike.
  if (window) window->Release();
  // Clears hover states left from before the page.
  if (m_pWindow) m_pWindow->OnMouseMove(0, CPoint(0, 0));
  StoreLastPage(m_strCurrentPage);
  return result;
}

// Picks the first page: the one stored last if the driver still supports it, then the page of the
// default render endpoint, then that of the default capture endpoint.
void CMainHandler::OpenStartPage(const RECT& rect) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver || driver->GetDeviceEntryCount() <= 0) {
    // Without devices only the rectangle is kept, so OpenStartPageIfNone can open the page later
    // in the right place.
    m_rcPage = rect;
    return;
  }
  CAppSettings* settings = GetAppSettings();
  std::u16string name = settings ? settings->LastAPOName : std::u16string();
  if (!name.empty() && driver->IsFeatureSupported(name) != TRUE) name.clear();
  if (name.empty()) name = driver->GetEndpointDisplayName(driver->GetDefaultRenderName());
  if (name.empty()) name = driver->GetEndpointDisplayName(driver->GetDefaultCaptureName());
  // An empty rectangle, as OpenStartPageIfNone passes, leaves the remembered one in use.
  if (rect.right > rect.left && rect.bottom > rect.top) m_rcPage = rect;
  m_bStartPage = OpenApoPage(name, m_rcPage);
}

void CMainHandler::OpenStartPageIfNone() {
  if (!m_bStartPage) OpenStartPage(RECT{});
}

void CMainHandler::OpenSettingPage(int code) {
  const std::u16string endpoint = GetDriverInstance()->EndpointNameFromType(code);
  if (!endpoint.empty()) SwitchPage(endpoint + u"Setting", FALSE);
}

void CMainHandler::OpenSamplingRatePage(int code) {
  const std::u16string endpoint = GetDriverInstance()->EndpointNameFromType(code);
  if (!endpoint.empty()) SwitchPage(endpoint + u"SamplingRate", FALSE);
}

// Only codes 1 and 7 have these pages. Code 1 tries the speakers page first and 7 the headphone
// page; the first one supported is opened, and if neither is, the page stays as it is.
void CMainHandler::OpenVexoSurroundPage(int code) {
  if (code != 1 && code != 7) return;
  const std::u16string endpoint = GetDriverInstance()->EndpointNameFromType(code);
  const std::u16string speakers = endpoint + u"VexoSurroundSpeakers";
  const std::u16string headphone = endpoint + u"VexoSurroundHeadPhone";
  for (const std::u16string& candidate : code == 1 ? std::vector{speakers, headphone} : std::vector{headphone, speakers})
    if (GetDriverInstance()->IsFeatureSupported(candidate) == TRUE) {
      SwitchPage(candidate, FALSE);
      return;
    }
}

namespace {
// The first slider of that name; the speaker volume page, a container named as the window's volume slider,
// is passed over.
CxSkinSlider* FindSliderIn(CLayerWnd* parent, const std::u16string& name) {
  if (!parent) return nullptr;
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    auto* control = dynamic_cast<CxSkinCtrl*>(parent->GetChild(i));
    if (!control) continue;
    if (auto* slider = dynamic_cast<CxSkinSlider*>(control); slider && control->GetName() == name) return slider;
    if (control->IsContainer())
      if (CxSkinSlider* slider = FindSliderIn(control, name)) return slider;
  }
  return nullptr;
}
}  // namespace

CxSkinButton* CMainHandler::FindButton(const std::u16string& name) {
  return dynamic_cast<CxSkinButton*>(FindControl(name));
}

// The message is posted, not sent, so the call returns at once and the work is done later on the
// window's own thread.
void CMainHandler::PostToMainWindow(UINT message, WPARAM wParam) {
  CUIDialog* dialog = CUIDialog::FromElement(m_pWindow);
  if (dialog && dialog->m_hWnd) ::PostMessageW(dialog->m_hWnd, message, wParam, 0);
}

// Runs again on many refreshes, not just at the start. The status panel is therefore chosen only
// while no panel has been shown yet; otherwise a refresh would throw the user out of the profile
// panel.
void CMainHandler::OnInitialize() {
  if (m_nShownPanel == 0) SwitchStatusProfile(1, FALSE);
  UpdateSpeakerControls(FALSE);
  if (CxSkinCtrl* asio = FindControl(u"BtnASIO")) asio->ShowWindow(SW_HIDE);
  UpdateQuickButtons(FALSE);
  ApplyVexoSurround71();
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// A switch of the current endpoint; false when it cannot be read.
bool CMainHandler::ReadCurrent(LPCWSTR key, int32_t* value, int remember) {
  IDriverInstance* driver = GetDriverInstance();
  void* buffer = value;
  *value = 0;
  return driver && driver->GetProperty(key, &buffer, kValueSwitch, 4, nullptr, 0, 0, remember, 0) == kResultOk;
}

// A switch that cannot be read counts as off.
bool CMainHandler::IsOnCurrent(LPCWSTR key) {
  int32_t value = 0;
  return ReadCurrent(key, &value, 0) && value != 0;
}

void CMainHandler::WriteCurrent(LPCWSTR key, int32_t value, BOOL bNotify) {
  GetDriverInstance()->SetProperty(key, &value, kValueSwitch, 4, nullptr, 0, 0);
  if (bNotify) OnPropertyChanged(key, TRUE);
}

// Settles switches that exclude each other after a change of channels. With two channels, channel
// copying goes off unless the TERVIS effect is on, and UltraPCII goes off while Dolby Digital Live
// is on. With any other count, both TERVIS and UltraPCII go off. It needs a driver instance, which
// OnNotify checks before calling.
void CMainHandler::ApplyChannelRules() {
  const bool vexo = IsOnCurrent(u"Enable_TERVIS_HPSPK_LFX");
  const bool ultra = IsOnCurrent(u"Enable_UltraPCIIPlus");
  int32_t channels = 0;
  // A count that cannot be read is treated as more than two channels.
  if (ReadCurrent(u"DevChannelNumControl", &channels, 0) && channels == 2) {
    if (!vexo && IsOnCurrent(u"Enable_Channel_COPY_LFX")) WriteCurrent(u"Enable_Channel_COPY_LFX", 0, TRUE);
    if (IsOnCurrent(u"DolbyDigitalLiveControl") && ultra) WriteCurrent(u"Enable_UltraPCIIPlus", 0, TRUE);
  } else {
    if (vexo) WriteCurrent(u"Enable_TERVIS_HPSPK_LFX", 0, TRUE);
    if (ultra) WriteCurrent(u"Enable_UltraPCIIPlus", 0, TRUE);
  }
  if (GetDriverInstance()->IsFeatureSupported(u"IsSupportVexoSurround71") != TRUE) return;
  int32_t mode71 = 0;
  const bool read71 = ReadCurrent(u"VexoSurround71Control", &mode71, 0);
  if (vexo && read71 && mode71 == 0) {
    // The format is saved before the switch is written, so that the branch below can restore it
    // once the effect is off.
    SaveDeviceFormat();
    WriteCurrent(u"VexoSurround71Control", 1, FALSE);
    OnSampleRateChanged();
  } else if (!vexo && read71 && mode71 == 1) {
    RestoreDeviceFormat();
    OnSampleRateChanged();
  }
}

void CMainHandler::OnSampleRateChanged() {
  RefreshPageIfOneOf({u"HeadPhoneSamplingRate", u"SpeakerSamplingRate"});
  OnPropertyChanged(u"DevSampleRateControl", TRUE);
}

// Refreshes the current page only if its name matches one of these exactly; a kept page needs
// nothing, as SwitchPage initialises it again when it is shown.
void CMainHandler::RefreshPageIfOneOf(std::initializer_list<const char16_t*> names) {
  if (!m_pCurrentPage) return;
  for (const char16_t* name : names)
    if (m_strCurrentPage == name) {
      RefreshCurrentPage();
      return;
    }
}

void CMainHandler::RefreshCurrentPage() {
  if (IHandler* handler = PageHandler(m_pCurrentPage)) handler->OnInitialize();
}

// The part of the channel rules that OnInitialize needs. If the effect is on, the 7.1 switch is
// brought to 1; if it is off and there are two channels, channel copying is turned off. When the
// effect's state cannot be read, nothing is written.
void CMainHandler::ApplyVexoSurround71() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver || driver->IsFeatureSupported(u"IsSupportVexoSurround71") != TRUE) return;
  int32_t vexo = 0;
  if (!ReadCurrent(u"Enable_TERVIS_HPSPK_LFX", &vexo, 0)) return;
  if (vexo != 0) {
    int32_t mode71 = 0;
    if (ReadCurrent(u"VexoSurround71Control", &mode71, 0) && mode71 == 0) {
      SaveDeviceFormat();
      WriteCurrent(u"VexoSurround71Control", 1, FALSE);
      OnSampleRateChanged();
    }
    return;
  }
  int32_t channels = 0;
  if (ReadCurrent(u"DevChannelNumControl", &channels, 0) && channels == 2 && IsOnCurrent(u"Enable_Channel_COPY_LFX"))
    WriteCurrent(u"Enable_Channel_COPY_LFX", 0, TRUE);
}

// Mode 1 excludes the TERVIS and UltraPCII effects, so each is turned off if it is on, and a page
// that shows it is refreshed. The Dolby switch itself is reported in every mode, but not when it
// cannot be read.
void CMainHandler::ApplyDolbyRules() {
  int32_t mode = 0;
  if (!ReadCurrent(u"DolbyPCEEv4Control", &mode, 1)) return;
  if (mode == 1) {
    int32_t value = 0;
    if (ReadCurrent(u"Enable_TERVIS_HPSPK_LFX", &value, 0) && value == 1) {
      WriteCurrent(u"Enable_TERVIS_HPSPK_LFX", 0, TRUE);
      OnPropertyChanged(u"Enable_Channel_COPY_LFX", TRUE);
      RefreshPageIfOneOf({u"HeadPhoneVexoSurroundHeadPhone", u"HeadPhoneVexoSurround", u"HeadPhoneVexoSurroundSpeakers",
                          u"SpeakerVexoSurround", u"SpeakerVexoSurroundHeadPhone", u"SpeakerVexoSurroundSpeakers",
                          u"SpeakerSurroundMax", u"HeadPhoneSurroundMax"});
    }
    if (ReadCurrent(u"Enable_UltraPCIIPlus", &value, 0) && value == 1) {
      WriteCurrent(u"Enable_UltraPCIIPlus", 0, TRUE);
      RefreshPageIfOneOf({u"SpeakerDTSUltraPCII", u"HeadPhoneDTSUltraPCII", u"SPDIFOutDTSUltraPCII"});
    }
  }
  OnPropertyChanged(u"DolbyPCEEv4Control", TRUE);
}

void CMainHandler::OnDestroy() {
  if (IHandler* handler = PageHandler(m_pCurrentPage)) handler->OnDestroy();
}

// Codes are matched as whole values, not as bit flags: 128 applies the channel rules, 256 applies
// them and then the listen settings. Codes not listed are ignored.
void CMainHandler::OnNotify(int code) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return;
  switch (code) {
    case 0:
      RefreshCurrentPage();
      break;
    case 1:
    case 4:
    case 64:
    case 512:
      driver->ApplyListenSettings();
      break;
    case 128:
      ApplyChannelRules();
      break;
    case 256:
      ApplyChannelRules();
      driver->ApplyListenSettings();
      break;
    case 1024:
      ApplyDolbyRules();
      break;
    case 2048:
      OnPropertyChanged(u"DolbyPCEEv4Profile", TRUE);
      break;
    case 32888:
      driver->StopAllListen();
      break;
    default:
      break;
  }
}

// ---- window buttons ----

void CMainHandler::RestoreMainWindow() { PostToMainWindow(WM_COMMAND, kCmdRestore); }

void CMainHandler::ShowAsioPanel() {
  if (IDriverInstance* driver = GetDriverInstance()) driver->ShowAsioPanel();
}

void CMainHandler::MinimizeMainWindow() { PostToMainWindow(WM_COMMAND, kCmdMinimize); }

// Closing hides the window to the tray only when the settings say so; without settings it asks to
// exit.
void CMainHandler::CloseMainWindow() {
  CAppSettings* settings = GetAppSettings();
  PostToMainWindow(WM_COMMAND, settings && settings->SystemTray ? kCmdHideToTray : kCmdExitRequest);
}

void CMainHandler::OpenFile(const std::u16string& path) {
  ::ShellExecuteW(nullptr, u"open", path.c_str(), nullptr, nullptr, SW_SHOW);
}

BOOL CMainHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnClose") {
    CloseMainWindow();
  } else if (name == u"BtnMinimize") {
    MinimizeMainWindow();
  } else if (name == u"BtnMainLogo") {
    if (CxSkinCtrl* logo = FindControl(name); logo && !logo->GetTag().empty()) OpenFile(logo->GetTag());
  } else if (name == u"BtnSetting") {
    ShowAppSettingDialog();
  } else if (name == u"BtnInfo") {
    ShowInfoDialog();
  } else if (name == u"PanelSwitchButton") {
    // From the status panel (1) the button goes to the profile panel (2), and from any other state
    // back to 1.
    SwitchStatusProfile(m_nShownPanel == 1 ? 2 : 1, TRUE);
  } else if (name == u"SpeakerMute") {
    ToggleMute();
  } else if (name == u"EnableSmartVol") {
    ToggleSmartVolume();
  } else if (name == u"EnableZU") {
    ToggleEx();
  } else if (name == u"EnableSoundRadar") {
    ToggleSoundRadar();
  } else if (name == u"BtnASIO") {
    ShowAsioPanel();
  }
  return TRUE;
}

// ---- status and profile panels ----

void CMainHandler::SwitchStatusProfile(int panel, BOOL bAnimate) {
  // Recorded before the panels are looked up, because later refreshes choose the panel to update
  // by this number.
  m_nShownPanel = panel;
  CxSkinCtrl* status = FindControl(u"PanelStatus");
  CxSkinCtrl* profile = FindControl(u"PanelProfile");
  if (status) m_pStatusHandler = status->GetHandler();
  if (profile) m_pProfileHandler = profile->GetHandler();
  if (!status || !profile) return;
  CPanelProfileHandler* profileHandler = ProfilePanel();
  auto* profilePanel = dynamic_cast<IxSkinPanel*>(profile);
  // The flip is tried only for animation style 2. If it cannot start, control falls through to the
  // plain change below, which completes the switch.
  if (bAnimate && profilePanel && profilePanel->GetAnimateStyle() == 2 &&
      FlipPanels(panel, status, profile, profileHandler))
    return;
  if (panel == 1) {
    if (m_pStatusHandler) m_pStatusHandler->OnInitialize();
    status->SetVisible(TRUE, FALSE);
    if (bAnimate) profile->Animate(FALSE);
    profile->SetVisible(FALSE, !bAnimate);
  } else {
    if (profileHandler) profileHandler->ClearSelection();
    if (m_pProfileHandler) m_pProfileHandler->OnInitialize();
    if (bAnimate)
      profile->Animate(TRUE);
    else
      profile->SetVisible(TRUE, FALSE);  // the entering panel is shown even without its animation
    status->SetVisible(FALSE, !bAnimate);
  }
  if (m_pWindow && !bAnimate) m_pWindow->Invalidate(TRUE);
}

// The status panel lies flat and the profile panel turns over it; FALSE when the 3D device cannot start.
BOOL CMainHandler::FlipPanels(int panel, CxSkinCtrl* status, CxSkinCtrl* profile, CPanelProfileHandler* profileHandler) {
  auto transition = std::make_unique<CD3DTransition>();
  if (panel == 1) {
    if (m_pStatusHandler) m_pStatusHandler->OnInitialize();
  } else {
    if (profileHandler) profileHandler->ClearSelection();
    if (m_pProfileHandler) m_pProfileHandler->OnInitialize();
  }
  // The entering panel has been initialised by now, so the transition is given its current
  // content.
  transition->SetPages(status, profile);
  if (CxSkinCtrl* button = FindControl(u"PanelSwitchButton")) transition->SetOverlay(button);
  if (!transition->Init()) {
    transition->Release();
    return FALSE;
  }
  CUIDialog* dialog = CUIDialog::FromElement(m_pWindow);
  // Set only after Init has succeeded, so the early return above has no animation state to undo.
  if (dialog) dialog->SetAnimating(TRUE);
  transition->Play(panel == 1);
  (panel == 1 ? profile : status)->SetVisible(FALSE, FALSE);
  (panel == 1 ? status : profile)->SetVisible(TRUE, TRUE);
  transition->Release();
  if (dialog) dialog->SetAnimating(FALSE);
  // Clicks made during the flip are not carried out afterwards.
  DrainMouseMessages();
  return TRUE;
}

// ---- volume and mute ----

float CMainHandler::GetMasterVolume() {
  // The loudest readable endpoint gives the master volume: 0.3, 0.6 and one that cannot be read
  // make 0.6. If none can be read, it is 0.
  float master = 0.0f;
  if (IDriverInstance* driver = GetDriverInstance())
    for (int code : kFrameEndpoints) {
      float volume = 0.0f;
      if (ReadVolume(driver, code, &volume)) master = std::max(master, volume);
    }
  m_fMasterVolume = master;
  return master;
}

BOOL CMainHandler::AllMuted() {
  IDriverInstance* driver = GetDriverInstance();
  // One endpoint that is readable and not muted makes the answer FALSE. An endpoint that cannot be
  // read does not count against it, so without a driver the answer is TRUE.
  for (int code : kFrameEndpoints) {
    int32_t muted = 0;
    if (driver && ReadInt(driver, code, u"MuteControl", kValueInteger, &muted) && muted == 0) return FALSE;
  }
  return TRUE;
}

void CMainHandler::SetMuteControl(BOOL bRedraw) {
  CxSkinButton* mute = FindButton(u"SpeakerMute");
  if (!mute) return;
  IDriverInstance* driver = GetDriverInstance();
  if (driver && driver->IsMainRenderActive()) {
    mute->EnableWindow(TRUE, FALSE);
    mute->SetState(AllMuted(), bRedraw);
  } else {
    mute->EnableWindow(FALSE, FALSE);
  }
}

// The slider runs from 0 to 100 while the driver uses fractions. bStore also records the whole
// percentage, cut and not rounded (56.7 becomes 56), which RefreshVolume later compares with a new
// reading.
void CMainHandler::SetVolumeControl(BOOL bRedraw, BOOL bStore) {
  CxSkinSlider* slider = FindSliderIn(m_pWindow, u"SpeakerVol");
  if (!slider) return;
  IDriverInstance* driver = GetDriverInstance();
  if (driver && driver->IsMainRenderActive()) {
    slider->EnableWindow(TRUE, FALSE);
    const float percent = GetMasterVolume() * 100.0f;
    if (bStore) m_nLastVolume = static_cast<int>(percent);
    slider->SetPos(percent, bRedraw);
  } else {
    slider->EnableWindow(FALSE, FALSE);
  }
}

// States are set without drawing first and the two controls are redrawn afterwards, only if asked;
// OnInitialize skips this because it redraws the whole window.
void CMainHandler::UpdateSpeakerControls(BOOL bRefresh) {
  SetMuteControl(FALSE);
  if (bRefresh)
    if (CxSkinCtrl* mute = FindControl(u"SpeakerMute")) mute->Redraw(FALSE);
  SetVolumeControl(FALSE, TRUE);
  if (bRefresh)
    if (CxSkinSlider* slider = FindSliderIn(m_pWindow, u"SpeakerVol")) slider->Redraw(FALSE);
}

void CMainHandler::UpdateMuteButton() { SetMuteControl(TRUE); }

void CMainHandler::UpdateVolumeSlider() { SetVolumeControl(TRUE, FALSE); }

void CMainHandler::ToggleMute() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return;
  // In a mixed state one audible endpoint is enough to mute all; only when all are muted does the
  // click turn the sound on.
  const int32_t muted = AllMuted() ? 0 : 1;
  for (int code : kFrameEndpoints) {
    int32_t value = muted;
    driver->SetPropertyOnEndpoint(code, u"MuteControl", &value, kValueInteger, 4, nullptr, 0, 0);
  }
  if (CxSkinButton* mute = FindButton(u"SpeakerMute")) mute->SetState(muted, TRUE);
  const std::u16string shown = m_pCurrentPage ? m_pCurrentPage->GetName() : std::u16string();
  if (shown == u"SpeakerVol" || shown == u"HeadPhoneVol" || shown == u"SPDIFOutVol") RefreshCurrentPage();
}

// Takes the volumes as they are when the drag begins. Every later move is worked out from these
// values and not from the last ones written, so the differences between endpoints survive a trip
// to either end of the slider.
void CMasterVolumeDrag::Start(IDriverInstance* driver, float master) {
  for (int i = 0; i < 3; ++i) m_readable[i] = ReadVolume(driver, kFrameEndpoints[i], &m_volumes[i]);
  m_master = master;
  m_active = true;
}

void CMasterVolumeDrag::Move(IDriverInstance* driver, float pos, int code) {
  // A code other than 0 ends the drag, but its position is still written below.
  if (code != 0) m_active = false;
  // Shifts all endpoints by the same amount. From a master of 0.6 with volumes 0.6 and 0.3,
  // position 80 gives 0.8 and 0.5, and position 10 gives 0.1 and 0. Back at 60 they are 0.6 and
  // 0.3 again.
  const float delta = pos / 100.0f - m_master;
  // An endpoint that could not be read at the start has no base value, so it is never written.
  for (int i = 0; i < 3; ++i)
    if (m_readable[i]) WriteVolume(driver, kFrameEndpoints[i], std::clamp(m_volumes[i] + delta, 0.0f, 1.0f));
}

BOOL CMainHandler::OnSliderPosChanged(const std::u16string& name, float pos, int code) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  if (name != u"SpeakerVol") {
    // A move of another slider ends the drag, so the next master move takes fresh starting
    // volumes.
    m_drag.End();
    return FALSE;
  }
  if (!m_drag.Active()) m_drag.Start(driver, GetMasterVolume());
  m_drag.Move(driver, pos, code);
  // The volume page refreshes itself on the window's thread.
  if (m_pCurrentPage && m_strCurrentPage.find(u"Vol") != std::u16string::npos)
    if (IHandler* page = PageHandler(m_pCurrentPage))
      PostToMainWindow(kMsgInitializeHandler, reinterpret_cast<WPARAM>(page));
  return TRUE;
}

void CMainHandler::RefreshVolume() {
  CAutoLock lock(m_lock);
  UpdateSpeakerControls(TRUE);
  if (m_pCurrentPage && m_strCurrentPage.find(u"Vol") != std::u16string::npos) RefreshCurrentPage();
  CSungladeApp* app = GetSungladeApp();
  // On systems before Vista the volume is read once more. If it has moved since the slider was
  // set, another refresh is posted, so a volume that is still changing is followed.
  if (app && !app->IsVistaOrLater() && static_cast<int>(GetMasterVolume() * 100.0f) != m_nLastVolume)
    PostToMainWindow(kMsgRefreshVolume, 0);
}

// ---- quick effects ----

void CMainHandler::WriteOnOutputs(LPCWSTR key, int32_t value) {
  IDriverInstance* driver = GetDriverInstance();
  for (int code : kFrameEndpoints) {
    // Each endpoint gets its own copy, so a call that writes through the pointer cannot change the
    // value sent to the next.
    int32_t v = value;
    driver->SetPropertyOnEndpoint(code, key, &v, kValueSwitch, 4, nullptr, 0, 0);
  }
}

void CMainHandler::UpdateQuickButtons(BOOL bRedraw) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return;
  const std::u16string render = driver->GetDefaultRenderName();
  for (const QuickButton& quick : kQuickButtons) {
    CxSkinButton* button = FindButton(quick.control);
    if (!button) continue;
    // A quick button exists only for what the default render endpoint supports; the feature name
    // is the endpoint's name followed by the button's word.
    if (render.empty() || driver->IsFeatureSupported(render + quick.feature) != TRUE) {
      if (button->IsVisible()) {
        button->ShowWindow(SW_HIDE);
        if (bRedraw && m_pWindow) m_pWindow->Invalidate(TRUE);
      }
      continue;
    }
    button->ShowWindow(SW_SHOW);
    if (bRedraw) button->Redraw(FALSE);
    int32_t value = 0;
    void* buffer = &value;
    if (driver->GetPropertyOnDefaultRender(quick.key, &buffer, kValueSwitch, 4, nullptr, 0, 0, 1, 0) == kResultOk) {
      // The default render endpoint only decides whether the switch is readable. The button shows
      // on if any frame endpoint has it on.
      BOOL on = FALSE;
      for (int code : kFrameEndpoints) {
        int32_t v = 0;
        if (ReadInt(driver, code, quick.key, kValueSwitch, &v) && v != 0) on = TRUE;
      }
      if (button->GetCheck() != on) button->SetState(on, bRedraw);
    } else {
      // A switch that cannot be read is written as off everywhere, so the button and the endpoints
      // start from the same state.
      WriteOnOutputs(quick.key, 0);
      if (button->GetCheck()) button->SetState(FALSE, bRedraw);
    }
  }
}

// Flips one quick effect and returns the new value, 0 or 1, or -1 on failure. Callers must
// therefore test for a negative result, since 0 is a success.
int CMainHandler::ToggleQuick(const QuickButton& quick, BOOL byCode) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return -1;
  const std::u16string render = driver->GetDefaultRenderName();
  const int renderCode = driver->EndpointTypeFromPrefix(render);
  int32_t current = 0;
  void* buffer = &current;
  const int read = byCode ? driver->GetPropertyOnEndpoint(renderCode, quick.key, &buffer, kValueSwitch, 4, nullptr,
                                                          0, 0, 1, 0)
                          : driver->GetPropertyOnDefaultRender(quick.key, &buffer, kValueSwitch, 4, nullptr, 0, 0,
                                                               1, 0);
  // A switch that cannot be read is treated as off, so the click turns it on.
  const int32_t value = (read != kResultOk || current == 0) ? 1 : 0;
  CxSkinButton* button = FindButton(quick.control);
  int32_t written = value;
  // The default render endpoint is written first and decides the outcome: if it refuses, the
  // button goes off and the other outputs are not touched.
  if (driver->SetPropertyOnEndpoint(renderCode, quick.key, &written, kValueSwitch, 4, nullptr, 0, 0) != kResultOk) {
    if (button) button->SetState(FALSE, TRUE);
    return -1;
  }
  WriteOnOutputs(quick.key, value);
  if (button && button->GetCheck() != value) button->SetState(value, TRUE);
  return value;
}

void CMainHandler::ToggleSmartVolume() {
  if (ToggleQuick(kQuickButtons[0], FALSE) < 0) return;
  OnPropertyChanged(GetDriverInstance()->GetDefaultRenderName() + u"." + kQuickButtons[0].key, FALSE);
}

void CMainHandler::ToggleEx() {
  const int value = ToggleQuick(kQuickButtons[1], TRUE);
  if (value < 0) return;
  // The sound radar must not stay on without this effect, so turning this one off takes the radar
  // with it. ToggleSoundRadar keeps the same rule from the other side.
  if (value == 0)
    if (CxSkinButton* radar = FindButton(kQuickButtons[2].control)) {
      WriteOnOutputs(kQuickButtons[2].key, 0);
      radar->SetState(FALSE, TRUE);
    }
  OnPropertyChanged(GetDriverInstance()->GetDefaultRenderName() + u"." + kQuickButtons[1].key, FALSE);
}

void CMainHandler::ToggleSoundRadar() {
  const int value = ToggleQuick(kQuickButtons[2], TRUE);
  if (value < 0) return;
  // Turning the radar on also turns on the effect it depends on; turning it off leaves that effect
  // alone.
  if (value == 1)
    if (CxSkinButton* ex = FindButton(kQuickButtons[1].control)) {
      WriteOnOutputs(kQuickButtons[1].key, 1);
      ex->SetState(TRUE, TRUE);
    }
  OnPropertyChanged(GetDriverInstance()->GetDefaultRenderName() + u"." + kQuickButtons[2].key, FALSE);
}

BOOL CMainHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  const std::u16string render = driver->GetDefaultRenderName();
  for (const QuickButton& quick : kQuickButtons) {
    if (render.empty() || driver->IsFeatureSupported(render + quick.feature) != TRUE) continue;
    int32_t live = 0;
    int32_t cached = 0;
    void* liveBuffer = &live;
    void* cachedBuffer = &cached;
    // The two reads differ only in the last argument: 0 asks for the live value, 1 for the
    // remembered one.
    const int liveRead =
        driver->GetPropertyOnDefaultRender(quick.key, &liveBuffer, kValueSwitch, 4, nullptr, 0, 0, 0, 0);
    const int cachedRead =
        driver->GetPropertyOnDefaultRender(quick.key, &cachedBuffer, kValueSwitch, 4, nullptr, 0, 0, 0, 1);
    // Different result codes also count as a change, for instance a switch that has become
    // unreadable. Two equal failures do not, since their values mean nothing.
    if (liveRead != cachedRead || (liveRead == kResultOk && live != cached)) return TRUE;
  }
  return FALSE;
}

BOOL CMainHandler::IsVolumeStale() {
  IDriverInstance* driver = GetDriverInstance();
  CSungladeApp* app = GetSungladeApp();
  // Mute and volume are compared here only on systems before Vista; on later ones only the volume
  // page's own answer below counts.
  if (driver && app && !app->IsVistaOrLater()) {
    int32_t live = 0, cached = 0;
    void* liveBuffer = &live;
    void* cachedBuffer = &cached;
    if (driver->GetPropertyOnMainRender(u"MuteControl", &liveBuffer, kValueInteger, 4, nullptr, 0, 0, 0, 0) !=
            driver->GetPropertyOnMainRender(u"MuteControl", &cachedBuffer, kValueInteger, 4, nullptr, 0, 0, 0, 1) ||
        live != cached)
      return TRUE;
    if (FindControl(u"SpeakerVol") && driver->IsMainRenderActive()) {
      float liveVolume = 0.0f, cachedVolume = 0.0f;
      int32_t channel = kMasterChannel;
      void* args = &channel;
      void* lv = &liveVolume;
      void* cv = &cachedVolume;
      driver->GetPropertyOnMainRender(u"VolumeScalarControl", &lv, kValueFloat, 4, &args, kValueInteger, 4, 0, 0);
      driver->GetPropertyOnMainRender(u"VolumeScalarControl", &cv, kValueFloat, 4, &args, kValueInteger, 4, 0, 1);
      // Small differences are ignored: 0.500 against 0.501 is no change, 0.50 against 0.51 is one.
      if (std::fabs(liveVolume - cachedVolume) >= 0.0019f) return TRUE;
    }
  }
  if (m_pCurrentPage)
    if (IHandler* page = PageHandler(m_pCurrentPage); page && page->GetName().find(u"VolHandler") != std::u16string::npos)
      return page->IsStale();
  return FALSE;
}

// ---- panels ----

CPanelStatusHandler* CMainHandler::StatusPanel() const {
  return dynamic_cast<CPanelStatusHandler*>(m_pStatusHandler);
}

CPanelProfileHandler* CMainHandler::ProfilePanel() const {
  return dynamic_cast<CPanelProfileHandler*>(m_pProfileHandler);
}

IPanelDeviceListHandler* CMainHandler::DeviceListPanel() {
  CxSkinCtrl* list = FindControl(u"PanelDeviceList");
  return list ? dynamic_cast<IPanelDeviceListHandler*>(list->GetHandler()) : nullptr;
}

void CMainHandler::TakePanelHandlers() {
  // A panel's handler may be replaced with its markup; never call one through an old pointer.
  CxSkinCtrl* status = FindControl(u"PanelStatus");
  CxSkinCtrl* profile = FindControl(u"PanelProfile");
  m_pStatusHandler = status ? status->GetHandler() : nullptr;
  m_pProfileHandler = profile ? profile->GetHandler() : nullptr;
}

void CMainHandler::OnPropertyChanged(const std::u16string& key, BOOL bRefreshStatus) {
  // The hook hears every report, even when no panel is visible to show it.
  HearReport(key, bRefreshStatus);
  TakePanelHandlers();
  CxSkinCtrl* status = FindControl(u"PanelStatus");
  if (status && status->IsVisible()) {
    if (!bRefreshStatus) return;
    // An empty key means that anything may have changed, so the window and the status panel are
    // filled again in full.
    if (key.empty()) {
      OnInitialize();
      if (m_pStatusHandler) m_pStatusHandler->OnInitialize();
    } else if (CPanelStatusHandler* panel = StatusPanel()) {
      // The status panel takes bare keys, so an endpoint in front is cut off:
      // "Speaker.MuteControl" becomes "MuteControl".
      const size_t dot = key.find(u'.');
      panel->OnPropertyChanged(dot == std::u16string::npos ? key : key.substr(dot + 1));
    }
    return;
  }
  CxSkinCtrl* profile = FindControl(u"PanelProfile");
  CPanelProfileHandler* panel = ProfilePanel();
  if (!profile || !profile->IsVisible() || !panel) return;
  std::u16string qualified;
  if (!key.empty()) {
    IDriverInstance* driver = GetDriverInstance();
    // The profile panel needs to know the endpoint, so a bare key gets the name of the current one
    // in front. This is the reverse of what the status panel is given.
    qualified = key.find(u'.') != std::u16string::npos || !driver ? key : driver->GetCurrentEndpointName() + u"." + key;
  }
  if (panel->OnPropertyChanged(qualified)) panel->RefreshSelection(TRUE);
}

BOOL CMainHandler::CollectExternalChanges(BOOL* effects, BOOL* panel, BOOL* page, std::u16string* key) {
  TakePanelHandlers();
  *effects = IsStale();
  *panel = FALSE;
  // Only the profile panel names the setting that changed. With the status panel the caller's key
  // is left as it is, and an empty one leads OnPropertyChanged to a full refresh.
  if (m_nShownPanel == 1 && m_pStatusHandler) {
    *panel = m_pStatusHandler->IsStale();
  } else if (m_nShownPanel == 2 && m_pStatusHandler) {
    if (CPanelProfileHandler* profile = ProfilePanel()) *panel = profile->FindChangedSetting(key);
  }
  IHandler* pageHandler = PageHandler(m_pCurrentPage);
  *page = pageHandler ? pageHandler->IsStale() : FALSE;
  return *effects || *panel || *page;
}

// Second step after CollectExternalChanges, this time under the lock. The flags may be slightly
// old by then, which does no harm because each refresh reads the values again.
void CMainHandler::ApplyExternalChanges(BOOL effects, BOOL panel, BOOL page, const std::u16string& key) {
  CAutoLock lock(m_lock);
  if (effects) UpdateQuickButtons(TRUE);
  if (page) RefreshCurrentPage();
  if (panel) OnPropertyChanged(key, TRUE);
}

void CMainHandler::OnDefaultDeviceChanged() {
  IDriverInstance* driver = GetDriverInstance();
  // Goes on only if the driver reports that a default device really changed, so repeated
  // notifications cost little.
  if (!driver || !driver->RefreshDefaultDevices()) return;
  driver->ApplyListenSettings();
  if (IPanelDeviceListHandler* list = DeviceListPanel()) list->UpdateDefaultMarks(TRUE);
  RefreshMainWindow();
}

void CMainHandler::UpdateCurrentEndpoint() {
  CAutoLock lock(m_lock);
  IDriverInstance* driver = GetDriverInstance();
  if (!m_pCurrentPage || !driver) return;
  // The endpoint is derived from the page's name, as the page may belong to a device that is not
  // the default one.
  const std::u16string endpoint = driver->EndpointNameFromType(driver->EndpointTypeFromPrefix(m_strCurrentPage));
  if (driver->IsEndpointPresent(endpoint) == 1) {
    RefreshCurrentPage();
    return;
  }
  // The page's device is gone, so the page of the default render endpoint is shown, or else that
  // of the default capture endpoint. If neither exists, the name is empty and SwitchPage does
  // nothing.
  std::u16string page = driver->GetEndpointDisplayName(driver->GetDefaultRenderName());
  if (page.empty()) page = driver->GetEndpointDisplayName(driver->GetDefaultCaptureName());
  SwitchPage(page, FALSE);
}

void CMainHandler::RefreshProfileSelection(BOOL bAfterDeviceChange) {
  CPanelProfileHandler* profile = ProfilePanel();
  if (!profile) return;
  profile->ClearSelection();
  profile->m_nRefreshAvailability = 1;
  profile->RefreshSelection(!bAfterDeviceChange);
  if (bAfterDeviceChange) profile->ResetSelection();
}

// Full refresh after larger changes. Unlike RefreshMainWindow it also fills the device list again,
// and it checks last whether the page's endpoint still exists.
void CMainHandler::Reinitialize(BOOL bAfterDeviceChange) {
  OnInitialize();
  TakePanelHandlers();
  if (CxSkinCtrl* list = FindControl(u"PanelDeviceList"))
    if (IHandler* handler = list->GetHandler()) handler->OnInitialize();
  if (m_nShownPanel == 1) {
    if (m_pStatusHandler) m_pStatusHandler->OnInitialize();
  } else if (m_nShownPanel == 2) {
    RefreshProfileSelection(bAfterDeviceChange);
  }
  UpdateCurrentEndpoint();
}

void CMainHandler::RefreshMainWindow() {
  // Done before OnInitialize, so the controls are filled after the microphone's capabilities have
  // been read again.
  if (IDriverInstance* driver = GetDriverInstance()) driver->RefreshCapabilities(u"MicIn");
  OnInitialize();
  TakePanelHandlers();
  if (m_nShownPanel == 1) {
    if (m_pStatusHandler) m_pStatusHandler->OnInitialize();
  } else if (CPanelProfileHandler* profile = ProfilePanel()) {
    profile->ResetSelection();
  }
}

// Stops speaker rotation on the current page and on kept ones, then hands the remaining stop to
// the worker. Only the current page is asked to wait.
void CMainHandler::StopAllTests() {
  auto stop = [](CLayerWnd* page, BOOL bWait) {
    IHandler* handler = PageHandler(page);
    if (!handler || handler->GetName().find(u"VirtualHandler") == std::u16string::npos) return;
    if (auto* rotating = dynamic_cast<IAutoRotatingPage*>(handler)) rotating->StopAutoRotation(bWait, TRUE);
  };
  stop(m_pCurrentPage, TRUE);
  // The current page may have a cache entry too and has already been stopped above.
  for (const CachedPage& entry : m_pageCache)
    if (entry.page != m_pCurrentPage) stop(entry.page, FALSE);
  RunStopOnWorker(TRUE);
}

void CMainHandler::ReloadPage() {
  CAutoLock lock(m_lock);
  // Kept pages are outside the window's tree and keep the old language's texts: they go first.
  ClearPageCache();
  // A copy is needed: SwitchPage takes its name by reference and clears m_strCurrentPage on the
  // way, which would empty its own argument.
  const std::u16string name = m_strCurrentPage;
  if (!name.empty()) SwitchPage(name, TRUE);
}

void CMainHandler::ApplyLanguageToDeviceList() {
  if (IPanelDeviceListHandler* list = DeviceListPanel()) list->UpdateTooltips();
}

void CMainHandler::ApplyLanguageToStatusPanel() {
  TakePanelHandlers();
  if (CPanelStatusHandler* status = StatusPanel()) status->ApplyLanguage();
}

void CMainHandler::ClosePopups() {
  if (CxSkinCtrl* list = FindControl(u"PanelDeviceList"))
    if (auto* handler = dynamic_cast<CPanelDeviceListHandler*>(list->GetHandler())) handler->CloseJackMenu();
}

void CMainHandler::EnableMainToolTips(BOOL bEnable) {
  if (CUIDialog* dialog = CUIDialog::FromElement(m_pWindow)) dialog->EnableToolTips(bEnable);
}

void CMainHandler::OnTestSoundDone(WPARAM, LPARAM) {
  if (m_pSpeakerTest) m_pSpeakerTest->OnPlayDone();
}

void CMainHandler::DeleteUserProfiles() {
  TakePanelHandlers();
  if (CPanelProfileHandler* profile = ProfilePanel()) profile->DeleteAllUserProfiles(m_nShownPanel == 2);
}

void CMainHandler::LoadFactoryDefaults() {
  TakePanelHandlers();
  CPanelProfileHandler* profile = ProfilePanel();
  if (!profile) return;
  // Running tests are stopped before the defaults are loaded, and they stay stopped even if
  // loading fails.
  StopAllTests();
  if (!profile->LoadFactoryDefault()) return;
  OnInitialize();
  UpdateCurrentEndpoint();
  if (m_nShownPanel == 1) {
    if (m_pStatusHandler) m_pStatusHandler->OnInitialize();
  } else {
    profile->ClearSelection();
    profile->OnInitialize();
  }
}

void CMainHandler::ApplyDolbyStaticKeys() {
  TakePanelHandlers();
  if (CPanelProfileHandler* profile = ProfilePanel()) profile->ApplyDolbyStaticKeys();
}

// ---- the main window's dialogs ----

namespace {

// Blocks until the dialog is closed, as DoModal runs its own message loop. The dialog object can
// therefore live on the stack.
void RunMarkupDialog(CLayerWnd* mainWindow, const char16_t* markup) {
  CSungladeApp* app = GetSungladeApp();
  CUIDialog* main = CUIDialog::FromElement(mainWindow);
  if (!app) return;
  CUIDialog dialog(kMarkupDialogId, main);
  dialog.m_strMarkupFile = app->m_skinFolder + markup + u".rvl";
  dialog.DoModal();
}

}  // namespace

void CMainHandler::ShowInfoDialog() { RunMarkupDialog(m_pWindow, u"DialogInfo"); }

void CMainHandler::ShowAppSettingDialog() { RunMarkupDialog(m_pWindow, u"Dialog_AppSetting"); }
