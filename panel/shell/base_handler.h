// The base of every handler: default answers to the handler and listener operations, and the helpers all
// handlers share: controls by name, the page requests to the main window, the text box's context menu,
// stopping the speaker test, re-translating a window, and the rules that keep exclusive effects apart.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "panel/ui/handler_interface.h"
#include "platform/base/types.h"
#include "platform/gui/user_types.h"

class CLayerWnd;
class CxSkinCtrl;
class CxSkinMenu;
class IDriverInstance;
class IMainHandler;

// The application's driver instance.
IDriverInstance* GetDriverInstance();

// Private messages a handler posts to the window that hosts it.
inline constexpr UINT kMsgOpenSettingPage = 1124;
inline constexpr UINT kMsgOpenVexoSurroundPage = 1141;
inline constexpr UINT kMsgOpenSamplingRatePage = 1142;
inline constexpr UINT kMsgRedrawControl = 1133;

// How long a handler waits for the worker that stops the speaker test.
inline constexpr DWORD kStopWorkerWaitMs = 5000;

class CBaseHandler : public IHandler {
 public:
  CBaseHandler() = default;
  ~CBaseHandler() override;
  CBaseHandler(const CBaseHandler&) = delete;
  CBaseHandler& operator=(const CBaseHandler&) = delete;

  // ---- IHandler ----
  void OnPanelScroll(BOOL bVertical, int pos) override {}
  std::u16string GetName() override { return m_strName; }
  void OnInitialize() override {}
  void OnNotify(int code) override {}
  void SetWindow(CLayerWnd* window) override { m_pWindow = window; }
  void OnDestroy() override {}
  BOOL IsPageKept() override { return FALSE; }
  void Release() override { delete this; }
  BOOL IsStale() override { return FALSE; }
  BOOL IsControlVisible(const std::u16string& name) override { return TRUE; }
  BOOL IsControlEnabled(const std::u16string& name) override { return TRUE; }

  // ---- Listeners ----
  BOOL OnButtonClick(const std::u16string& name) override { return FALSE; }
  BOOL OnButtonRClick(const std::u16string& name) override { return FALSE; }
  BOOL OnButtonDblClick(const std::u16string& name) override { return FALSE; }
  void OnComboBoxSelChange(const std::u16string& name, int index) override {}
  BOOL OnTextBoxReturn(const std::u16string& name, const std::u16string& text) override { return FALSE; }
  // Opens the text box's context menu (ShowTextBoxMenu); always FALSE.
  BOOL OnTextBoxContextMenu(const std::u16string& name) override;
  // Only posts the caret's repaint to the window; never looks through the tree.
  BOOL OnTextBoxCaretTimer(const std::u16string& name) override;
  BOOL OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override { return TRUE; }
  void OnMenuShow(const std::u16string& menuName, BOOL bShow) override {}
  // Carries out the text-box command chosen from the context menu.
  void OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) override;
  BOOL OnSpeakerMoved(int index, float angle, float distance, BOOL bRedraw) override { return FALSE; }
  BOOL OnSpeakerAnglesChanged(const float angles[8], BOOL bRedraw) override { return FALSE; }
  void OnSpeakerPanelRedraw() override {}
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override { return FALSE; }
  void OnSoundPlayStarted(int channel) override {}
  void OnSoundPlayStopped(int channel) override {}

  // ---- Helpers ----
  // The handler of the dialog that hosts this handler's window; null without a window or host handler.
  IHandler* GetMainHandler();
  IDriverInstance* GetDriverInstance() { return ::GetDriverInstance(); }
  // The first skin control of that name, depth first through containers; null when none.
  CxSkinCtrl* FindControl(const std::u16string& name);
  void EnableControl(const std::u16string& name, BOOL bRedraw);
  // "MainContent" shown with bMain, "WarningContent" without it; neither redrawn.
  void ShowWarningContent(BOOL bMain);
  void RequestSettingPage();
  void RequestSamplingRatePage();
  void RequestVexoSurroundPage();
  // Stops the main handler's speaker test on a worker, waiting for it at most kStopWorkerWaitMs.
  void RunStopOnWorker(BOOL bNotify);
  // Loads a menu's items from a markup file of the skin folder; FALSE when it cannot be built.
  static BOOL BuildMenuFromMarkup(CxSkinMenu* menu, const std::u16string& file);
  // Replaces any open text-box menu with a new one for the named text box.
  void ShowTextBoxMenu(const std::u16string& name);
  CxSkinMenu* GetTextBoxMenu() const { return m_pTextBoxMenu; }
  // The name of the control with that control id; containers are only searched inside.
  std::u16string GetControlNameById(int id);
  // bToText: "ml_" keys become their texts; otherwise texts go back to the first key that has them.
  static void ApplyLanguageToTree(CLayerWnd* root, BOOL bToText);

  // ---- Switches of the driver ----
  // Reads a switch (bytes 2: a 16-bit count) on the current endpoint, by default remembered in the
  // property cache; true with *value filled when the driver answers, *value untouched otherwise.
  static bool ReadSwitch(IDriverInstance* driver, LPCWSTR key, int32_t* value, int bytes = 4, bool remember = true);
  // The same on the endpoint of that code, remembered.
  static bool ReadSwitchOnEndpoint(IDriverInstance* driver, int code, LPCWSTR key, int32_t* value);
  // Writes a switch on the current endpoint; the driver's result.
  static int WriteSwitch(IDriverInstance* driver, LPCWSTR key, int32_t value);

  // ---- Exclusive effects, on the driver's current endpoint ----
  void DisableConflictsForDTSSS();
  void DisableConflictsForDolbyHPVS();
  void DisableConflictsForUltraPCII();
  void DisableConflictsForNeoPC();
  void DisableConflictsForPLIIx();
  void DisableMatrixDecoders();
  void DisableConflictsForENC();
  void DisableENC();
  void DisableChannelCopy();
  void DisableConflictsForVexoSurround();
  // The default render endpoint's format, kept around the 7.1 virtual surround mode.
  void SaveDeviceFormat();
  // FALSE when the device does not know the 7.1 key.
  BOOL RestoreDeviceFormat();

  CLayerWnd* GetWindow() const { return m_pWindow; }
  int GetEndpointCode() const { return m_nEndpointCode; }
  int GetSavedSampleRate() const { return m_nSavedSampleRate; }
  short GetSavedBitDepth() const { return m_nSavedBitDepth; }
  const std::u16string& GetMenuOwner() const { return m_strMenuOwner; }

  // Test hook: runs on the stop worker before it stops the player.
  static void SetStopWorkerHook(std::function<void()> hook);
  // Waits until no stop worker is left running (at most `ms`); TRUE when none is.
  static BOOL WaitForStopWorker(DWORD ms);

 protected:
  explicit CBaseHandler(std::u16string name) : m_strName(std::move(name)) {}

  // Writes 0 to the key as a switch on the current endpoint.
  void WriteZero(LPCWSTR key);
  // Tells the main handler that the key changed.
  void NotifyChanged(LPCWSTR key);
  void PostToHost(UINT message, WPARAM wParam);
  void DestroyTextBoxMenu();

  CLayerWnd* m_pWindow = nullptr;
  std::u16string m_strName;
  CxSkinMenu* m_pTextBoxMenu = nullptr;
  std::u16string m_strMenuOwner;
  HANDLE m_hStopEvent = nullptr;
  int m_nEndpointCode = 0;
  int m_nSavedSampleRate = 0;
  short m_nSavedBitDepth = 0;
};
