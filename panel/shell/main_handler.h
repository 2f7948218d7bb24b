// The handler of the main window: the frame's master volume, mute and quick effect buttons over the three
// output endpoints, the window buttons, and what the pages and profiles ask of the main window.
#pragma once

#include <initializer_list>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/shell/base_handler.h"
#include "panel/ui/crit_sec.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/shell/speaker_test_player.h"

class CxSkinButton;
class CPanelProfileHandler;
class CPanelStatusHandler;
class IPanelDeviceListHandler;

// A virtual-speaker page that turns its speakers by itself until told to stop.
class IAutoRotatingPage {
 public:
  virtual void StopAutoRotation(BOOL bWait, BOOL bRedraw) = 0;

 protected:
  ~IAutoRotatingPage() = default;
};

// Private messages of the main window a handler posts.
inline constexpr UINT kMsgRefreshVolume = 1131;
inline constexpr UINT kCmdHideToTray = 1001;
inline constexpr UINT kCmdMinimize = 1002;
inline constexpr UINT kCmdRestore = 32887;
inline constexpr UINT kCmdExitRequest = 32888;
inline constexpr UINT kCmdExit = 32890;

// The output endpoints the frame's controls act on, in this order.
inline constexpr int kFrameEndpoints[3] = {1, 7, 4};

// A drag of a master volume slider over the three outputs. It moves from the volumes it started at: a
// volume node rounds each write to its step, so a drag in small steps from the values read back each
// time would never leave them.
class CMasterVolumeDrag {
 public:
  bool Active() const { return m_active; }
  // Takes the outputs' volumes and the slider's `master` volume they move from.
  void Start(IDriverInstance* driver, float master);
  // The thumb at `pos` (0..100). Each output keeps its offset from the others until it reaches an end of
  // the range; one whose volume could not be read is not written, so an unknown level never jumps to the
  // step alone. Code 0: the thumb moves on; any other code ends the drag.
  void Move(IDriverInstance* driver, float pos, int code);
  void End() { m_active = false; }

 private:
  bool m_active = false;
  float m_volumes[3] = {};
  bool m_readable[3] = {};
  float m_master = 0.0f;
};

struct QuickButton {
  const char16_t* control;
  const char16_t* feature;
  const char16_t* key;
};
inline constexpr QuickButton kQuickButtons[3] = {
    {u"EnableSmartVol", u"SVN", u"Enable_SMART_VOLUME_GFX"},
    {u"EnableZU", u"EX", u"EXControl"},
    {u"EnableSoundRadar", u"SoundRadar", u"SoundRadarControl"},
};

class CMainHandler : public CBaseHandler, public IMainHandler {
 public:
  CMainHandler();
  // Waits for a speaker-test stop worker that still uses the player.
  ~CMainHandler() override;

  // ---- IHandler ----
  void OnInitialize() override;
  void OnNotify(int code) override;
  void OnDestroy() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  // ---- IMainHandler ----
  void ShowInfoDialog() override;
  void ShowAppSettingDialog() override;
  void RestoreMainWindow() override;
  void ShowAsioPanel() override;
  void Notify(int code) override { OnNotify(code); }
  void MinimizeMainWindow() override;
  void CloseMainWindow() override;
  void OpenFile(const std::u16string& path) override;
  void SwitchStatusProfile(int panel, BOOL bAnimate) override;
  // An empty key stands for "everything".
  void OnPropertyChanged(const std::u16string& key, BOOL bRefreshStatus) override;
  float GetMasterVolume() override;
  // Test hook: hears every report a handler makes to the main handler; an empty hook removes it.
  static void SetReportHook(std::function<void(const std::u16string&, BOOL)> hook);

  // ---- Volume, mute and quick effects ----
  void UpdateSpeakerControls(BOOL bRefresh);
  void UpdateVolumeSlider();
  void UpdateMuteButton();
  void ToggleMute();
  void RefreshVolume();
  void UpdateQuickButtons(BOOL bRedraw);
  void ToggleSmartVolume();
  void ToggleEx();
  void ToggleSoundRadar();
  int GetLastVolume() const { return m_nLastVolume; }
  // TRUE when mute or volume changed outside the program.
  BOOL IsVolumeStale();

  // ---- Consistency rules of the current endpoint ----
  // The channel count against the surround effects and the 7.1 virtual mode (notifications 128 and 256).
  void ApplyChannelRules();
  // The Dolby entertainment mode against the surround effects (notification 1024).
  void ApplyDolbyRules();
  // The 7.1 virtual mode and the channel copy against the surround effect, at initialisation.
  void ApplyVexoSurround71();

  // ---- Changes made outside the panel (timer 1234) ----
  // TRUE when anything shown is stale: the quick buttons, the shown panel (with the key that changed, for
  // the profile panel) or the current page.
  BOOL CollectExternalChanges(BOOL* effects, BOOL* panel, BOOL* page, std::u16string* key);
  void ApplyExternalChanges(BOOL effects, BOOL panel, BOOL page, const std::u16string& key);
  // The default devices may have changed: the marks, the frame and the panels follow.
  void OnDefaultDeviceChanged();

  // ---- Pages ----
  // Shows the page of that name in the frame: from the cache when kept there, else from its markup.
  virtual void SwitchPage(const std::u16string& name, BOOL bForce);
  BOOL OpenApoPage(const std::u16string& name, const RECT& rect);
  void OpenStartPage(const RECT& rect);
  void OpenStartPageIfNone();
  void OpenSettingPage(int code);
  void OpenSamplingRatePage(int code);
  void OpenVexoSurroundPage(int code);
  void ClearPageCache();
  CLayerWnd* GetCurrentPage() const { return m_pCurrentPage; }
  const std::u16string& GetCurrentPageName() const { return m_strCurrentPage; }
  size_t GetCachedPageCount() const { return m_pageCache.size(); }
  // A page kept alive out of the window tree, in the order they were kept; null past the last.
  CLayerWnd* GetCachedPage(size_t index) const { return index < m_pageCache.size() ? m_pageCache[index].page : nullptr; }

  // Re-reads the current page when its endpoint is still there, else shows the default endpoint's page.
  void UpdateCurrentEndpoint();
  // The frame, the device list and the shown panel again, then the current endpoint.
  void Reinitialize(BOOL bAfterDeviceChange);
  // After a change of default devices.
  void RefreshMainWindow();
  // Stops the virtual speakers' rotation on every page, cached or shown, and the speaker test.
  void StopAllTests();
  void ReloadPage();
  void ApplyLanguageToDeviceList();
  void ApplyLanguageToStatusPanel();
  // The jack menu closes when the window is minimised.
  void ClosePopups();
  void EnableMainToolTips(BOOL bEnable);
  void OnTestSoundDone(WPARAM wParam = 0, LPARAM lParam = 0);

  // ---- Command-line switches, through the profile panel ----
  void DeleteUserProfiles();
  void LoadFactoryDefaults();
  void ApplyDolbyStaticKeys();

  CSpeakerTestPlayer* GetSpeakerTestPlayer() { return m_pSpeakerTest.get(); }
  IHandler* GetStatusHandler() const { return m_pStatusHandler; }
  IHandler* GetProfileHandler() const { return m_pProfileHandler; }
  CPanelStatusHandler* StatusPanel() const;
  CPanelProfileHandler* ProfilePanel() const;
  IPanelDeviceListHandler* DeviceListPanel();
  int GetShownPanel() const { return m_nShownPanel; }

 protected:
  IHandler* m_pStatusHandler = nullptr;
  IHandler* m_pProfileHandler = nullptr;
  std::unique_ptr<CSpeakerTestPlayer> m_pSpeakerTest;
  int m_nShownPanel = 0;
  CLayerWnd* m_pCurrentPage = nullptr;
  std::u16string m_strCurrentPage;
  RECT m_rcPage{};
  struct CachedPage {
    std::u16string name;
    CLayerWnd* page;
  };
  std::vector<CachedPage> m_pageCache;
  CCritSec m_lock;
  BOOL m_bStartPage = FALSE;
  int m_nLastVolume = 0;
  float m_fMasterVolume = 0.0f;
  CMasterVolumeDrag m_drag;

 private:
  CxSkinButton* FindButton(const std::u16string& name);
  static void HearReport(const std::u16string& key, BOOL bRefreshStatus);
  // TRUE when every output endpoint is muted; an unreadable mute counts as muted.
  BOOL AllMuted();
  void SetMuteControl(BOOL bRedraw);
  void SetVolumeControl(BOOL bRedraw, BOOL bStore);
  // The shared steps of the three toggles; `byCode` reads the default render endpoint by its code.
  int ToggleQuick(const QuickButton& button, BOOL byCode);
  void WriteOnOutputs(LPCWSTR key, int32_t value);
  void PostToMainWindow(UINT message, WPARAM wParam);
  bool ReadCurrent(LPCWSTR key, int32_t* value, int remember);
  bool IsOnCurrent(LPCWSTR key);
  void WriteCurrent(LPCWSTR key, int32_t value, BOOL bNotify);
  void OnSampleRateChanged();
  // The current page's handler runs OnInitialize when the page's name is one of `names`.
  void RefreshPageIfOneOf(std::initializer_list<const char16_t*> names);
  void RefreshCurrentPage();
  // The profile panel after a page refresh: re-checked and re-selected.
  void RefreshProfileSelection(BOOL bAfterDeviceChange);
  // The panels' handlers as their controls hold them now.
  void TakePanelHandlers();
  BOOL FlipPanels(int panel, CxSkinCtrl* status, CxSkinCtrl* profile, CPanelProfileHandler* profileHandler);
};
