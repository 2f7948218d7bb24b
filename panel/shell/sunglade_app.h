// The control panel's one application object: its folders, switches, single-instance rule, and the order
// in which it starts and stops what the rest of the panel reaches through it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "panel/profiles/profile_parser.h"
#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/pending_parts.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/ui/markup/rvl_controller.h"
#include "platform/mfc/afxwin.h"

// Command-line switches and the internal flag.
inline constexpr DWORD kSwitchDriverless = 0x01;     // "/d"
inline constexpr DWORD kSwitchHidden = 0x02;         // "/h"
inline constexpr DWORD kSwitchUserProfiles = 0x04;   // "/u"
inline constexpr DWORD kSwitchQuiet = 0x08;          // "/q"
inline constexpr DWORD kSwitchFactoryProfile = 0x10; // "/i"
inline constexpr DWORD kFlagNoDriver = 0x20;         // started by "/d" without a ready driver
inline constexpr DWORD kSwitchStaticKeys = 0x40;     // "/p": the static registry keys

// How long a second instance waits for the running window to take its message.
inline constexpr UINT kSelfActivationTimeoutMs = 5000;

class CSungladeApp : public CWinApp, public IProfileParserListener {
 public:
  CSungladeApp();
  ~CSungladeApp() override;

  BOOL InitInstance() override;
  int ExitInstance() override;

  void InitFolders();
  void ParseSwitches();
  std::u16string GetCommonAppDataFolder();
  std::u16string GetProductName() const { return m_productName; }
  BOOL IsVistaOrLater() const { return m_isVistaOrLater; }
  BOOL IsWin7OrLater() const { return m_isWin7OrLater; }
  void ShowDeviceMissingMessage();
  // The program's message box; text and title are shown as given. The result is the button's: 1 close,
  // 2 the window's close, 6 yes, 7 no.
  int ShowMessageBox(HWND parent, const std::u16string& text, const std::u16string& title, UINT type);
  // The process ends with exit code 1: something the user relies on failed and was told in debug output.
  void MarkRunFailed() { m_exitCode = 1; }

  // Fills the language table from the culture's files; TRUE when it holds something afterwards. A load
  // that finds nothing keeps the table that was in use.
  BOOL LoadLanguage(const std::u16string& culture);
  void OnLanguageFileParsed(IXmlObject* root);
  // Empty when the key or the table is missing.
  std::u16string GetLanguageString(const std::u16string& key) const;
  void SetLanguageString(const std::u16string& key, const std::u16string& text);
  // The first key, in key order, whose text is exactly the text; empty when none.
  std::u16string FindLanguageKey(const std::u16string& text) const;

  IXmlObject* CreateElement(const std::u16string& name) override;
  void OnParsed(IXmlObject* root) override;
  void OnError(const std::u16string& message) override;

  std::u16string m_moduleFolder;
  std::u16string m_dataFolder;
  std::u16string m_skinFolder;
  std::u16string m_factoryProfileFolder;
  std::u16string m_productName = u"Orlo Tessary";
  DWORD m_switchFlags = 0;
  UINT m_selfActivationMessage = 0;
  DWORD m_noExternalPowerFlag = 0;
  BOOL m_isVistaOrLater = FALSE;
  BOOL m_isWin7OrLater = FALSE;
  CAppSettings* m_pSettings = nullptr;
  std::map<std::u16string, std::u16string>* m_pLanguageTable = nullptr;
  std::u16string m_currentLanguageName;
  IRvlController* m_pRvlController = nullptr;
  IDriverInstance* m_pDriverInstance = nullptr;
  CSungladeDlg* m_pMainDlg = nullptr;

  // Each step of start-up and stop that runs, by name, for a watcher that follows the sequence.
  std::function<void(const char*)> onStep;

 private:
  // A false answer ends start-up.
  bool StartUp();
  // The chosen culture, then the system's, then English.
  bool LoadStartUpLanguage();
  void Step(const char* name) {
    if (onStep) onStep(name);
  }
  // The program's command line split into its arguments after the program's name.
  std::vector<std::u16string> Arguments() const;

  ULONG_PTR m_gdiplusToken = 0;
  bool m_gdiplusStarted = false;
  bool m_moduleFolderFits = true;
  bool m_deviceMissingShowing = false;
  // The table a language load is filling, null between loads.
  std::map<std::u16string, std::u16string>* m_pLoadingTable = nullptr;
};

// The program's resources: the main window's and the markup dialogs' templates and the skin library's.
void DefineTessaryResources();

// The application object; null outside its life.
CSungladeApp* GetSungladeApp();
void SetSungladeApp(CSungladeApp* app);
// The application's settings while it has them. Kept apart from the application's code, so that what only
// reads the settings links without the rest of the application.
CAppSettings* GetAppSettings();
void SetAppSettings(CAppSettings* settings);
// The application's no-external-power flag, raised and cleared by the device enumeration.
void SetNoExternalPowerFlagHolder(DWORD* flag);
void SetNoExternalPowerFlag(bool raised);
