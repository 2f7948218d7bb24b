/*
 * Starts the panel, runs it inside one modal main window and takes it down again. InitInstance
 * runs StartUp, which works out folders and switches, passes its switches to an instance that
 * already runs, and otherwise creates the settings, language table, markup controller and driver
 * instance in that order. The window's DoModal call then lasts as long as the panel is in use.
 * ExitInstance releases what was created and tests each member first, so it also fits a start that
 * ended early. Step reports the stages reached to the onStep watcher.
 */
#include "panel/shell/sunglade_app.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "panel/profiles/profile_control.h"
#include "panel/profiles/profile_dialog_handlers.h"
#include "panel/shell/command_line.h"
#include "panel/shell/language_strings.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/controls/skin_resources.h"
#include "platform/base/format.h"
#include "platform/gui/dialog.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/message_timeout.h"
#include "platform/gui/resources.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/message_box.h"
#include "platform/win32/named_objects.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"

namespace {

constexpr DWORD kModulePathChars = 260;
constexpr DWORD kAppDataChars = 264;

struct Switch {
  const char16_t* text;
  DWORD flag;
};
constexpr Switch kSwitches[] = {
    {u"/d", kSwitchDriverless},    {u"/h", kSwitchHidden},         {u"/u", kSwitchUserProfiles},
    {u"/q", kSwitchQuiet},         {u"/i", kSwitchFactoryProfile}, {u"/p", kSwitchStaticKeys},
};

// The main window: a visible pop-up with a taskbar button; its title and content come from its markup.
void FillResources(sim::gui::ResourceTable& table) {
  sim::gui::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_VISIBLE;
  dialog.exStyle = WS_EX_APPWINDOW;
  dialog.cx = 200;
  dialog.cy = 80;
  table.AddDialog(MAKEINTRESOURCEW(kMainDialogId), dialog);
  // The markup dialogs: pop-ups without caption or controls, all content from the markup.
  sim::gui::DialogTemplate popup;
  popup.style = WS_POPUP;
  popup.cx = 100;
  popup.cy = 100;
  table.AddDialog(MAKEINTRESOURCEW(kMessageBoxDialogId), popup);
  popup.style |= DS_SYSMODAL;
  table.AddDialog(MAKEINTRESOURCEW(kMarkupDialogId), popup);
  AddSkinLibraryResources(table);
  // The application icon: a blue disc with a light rim.
  sim::gui::IconResource icon;
  icon.argb.resize(static_cast<size_t>(icon.width) * icon.height);
  for (int y = 0; y < icon.height; ++y)
    for (int x = 0; x < icon.width; ++x) {
      // Distances are taken from pixel centres, hence the 0.5. A pixel 10 from the middle gets the
      // opaque blue, one at 14 the light rim, and one at 16 stays transparent with alpha 0.
      const double dx = x + 0.5 - icon.width / 2.0, dy = y + 0.5 - icon.height / 2.0;
      const double r = std::sqrt(dx * dx + dy * dy);
      icon.argb[static_cast<size_t>(y) * icon.width + x] = r > 15.5 ? 0u : r > 13.5 ? 0xFFE8F0F8u : 0xFF2F5F9Fu;
    }
  table.AddIcon(MAKEINTRESOURCEW(kAppIconId), icon);
}

}  // namespace

void DefineTessaryResources() { sim::gui::DefineResources(u"Tessary.exe", FillResources); }

CSungladeApp::CSungladeApp() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // Windows returns the same number for the same string in every process of the session, so a
  // second instance can address the running window with it.
  m_selfActivationMessage = RegisterWindowMessageW(u"sunglade_self_activated");
  SetSungladeApp(this);
  SetNoExternalPowerFlagHolder(&m_noExternalPowerFlag);
}

CSungladeApp::~CSungladeApp() {
  // Stop deletes it; an object that never ran its stop still owns it.
  delete m_pLanguageTable;
  m_pLanguageTable = nullptr;
  if (GetSungladeApp() == this) {
    SetSungladeApp(nullptr);
    SetNoExternalPowerFlagHolder(nullptr);
  }
}

// Either result can be extended directly: the registry value gets a backslash appended, and the
// fallback, m_moduleFolder, ends in one or is empty. InitFolders has to set m_moduleFolder before
// calling this.
std::u16string CSungladeApp::GetCommonAppDataFolder() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return m_moduleFolder;
  WCHAR value[kAppDataChars] = {};
  DWORD size = sizeof value - sizeof(WCHAR);  // room for the terminator a stored value may lack
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExW(key, u"Common AppData", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return m_moduleFolder;
  // The query returns bytes, normally with the terminator counted, so the text is cut at its first
  // null. "C:\Data" stored with its terminator takes 16 bytes, gives 8 characters and ends up as
  // 7.
  std::u16string folder(value, size / sizeof(WCHAR));
  if (const size_t end = folder.find(u'\0'); end != std::u16string::npos) folder.resize(end);
  // One "%" is a broken value; two or more are an unexpanded reference, used as they are.
  if (std::count(folder.begin(), folder.end(), u'%') == 1) return m_moduleFolder;
  return folder + u"\\";
}

void CSungladeApp::InitFolders() {
  WCHAR path[kModulePathChars + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, kModulePathChars);
  // A path that does not fit is cut and reported with the buffer's size, so 260 means truncation
  // and 0 means failure. StartUp refuses to go on in either case.
  m_moduleFolderFits = length > 0 && length < kModulePathChars;
  std::u16string modulePath(path, length);
  const size_t slash = modulePath.find_last_of(u'\\');
  m_moduleFolder = slash == std::u16string::npos ? std::u16string() : modulePath.substr(0, slash + 1);

  m_dataFolder = GetCommonAppDataFolder() + u"Sunglade\\";
  for (const std::u16string& folder : {m_dataFolder, m_dataFolder + u"Profile\\", m_dataFolder + u"EffectPlugins\\"})
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);

  m_skinFolder = m_moduleFolder + u"Skin\\" + u"Sunglade\\";
  m_factoryProfileFolder = m_moduleFolder + u"profile\\";

  m_isVistaOrLater = FALSE;
  m_isWin7OrLater = FALSE;
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) {
    const DWORD major = version.dwMajorVersion;
    const DWORD minor = version.dwMinorVersion;
    // Version 5.2 sets neither flag, 6.0 sets only m_isVistaOrLater, and 6.1 or 10.0 sets both. A
    // failed query leaves both FALSE.
    if (major > 5 || (major == 5 && minor > 2)) {
      m_isVistaOrLater = TRUE;
      if (major > 6 || (major == 6 && minor > 0)) m_isWin7OrLater = TRUE;
    }
  }
}

std::vector<std::u16string> CSungladeApp::Arguments() const {
  return SplitArguments(m_lpCmdLine ? m_lpCmdLine : u"");
}

// An argument must equal a switch exactly, case included; others are ignored and repeats change
// nothing. "/d /h" gives 0x01 | 0x02 = 0x03.
void CSungladeApp::ParseSwitches() {
  m_switchFlags = 0;
  for (const std::u16string& argument : Arguments())
    for (const Switch& s : kSwitches)
      if (argument == s.text) m_switchFlags |= s.flag;
}

void CSungladeApp::ShowDeviceMissingMessage() {
  const std::u16string title = GetLanguageString(u"ml_Main_Info");
  const std::u16string text =
      GetLanguageString(m_noExternalPowerFlag ? u"ml_Main_ExternalPowerNotPresent" : u"ml_Main_DeviceNotExist");
  // A request that arrives while the box is open (from a message its modal loop handles) is dropped.
  if (m_deviceMissingShowing) return;
  m_deviceMissingShowing = true;
  Step("device missing");
  ShowMessageBox(nullptr, text, title, 0x10);
  m_deviceMissingShowing = false;
}

int CSungladeApp::ShowMessageBox(HWND parent, const std::u16string& text, const std::u16string& title, UINT type) {
  const std::u16string markup = m_skinFolder + u"DialogMessageBox.rvl";
  // The box's handler reads them from the table; they stay until the next box.
  SetLanguageString(u"ml_Message_Text", text);
  SetLanguageString(u"ml_Message_Title", title);
  SetLanguageString(u"ml_Message_Type", sim::FormatWideF(u"%d", static_cast<int>(type)));
  CUIDialog dialog(kMessageBoxDialogId, parent ? CWnd::FromHandle(parent) : nullptr);
  dialog.m_strMarkupFile = markup;
  const INT_PTR result = dialog.DoModal();
  // A box that could not even be made counts as closed by the window.
  return result < 0 ? IDCANCEL : static_cast<int>(result);
}

// Needs m_pSettings. A culture that was tried before is skipped: with "en-US" chosen on a "de-DE"
// system, en-US and de-DE are tried and the final en-US is not loaded again.
bool CSungladeApp::LoadStartUpLanguage() {
  std::vector<std::u16string> tried;
  for (const std::u16string& culture : {m_pSettings->GetMultiLanguage(), GetSystemCultureName(), std::u16string(u"en-US")}) {
    if (std::find(tried.begin(), tried.end(), culture) != tried.end()) continue;
    tried.push_back(culture);
    if (LoadLanguage(culture)) return true;
  }
  return false;
}

bool CSungladeApp::StartUp() {
  InitFolders();
  if (!m_moduleFolderFits) {
    MessageBoxW(nullptr, u"The program's path is too long.", m_productName.c_str(), MB_OK);
    return false;
  }
  ParseSwitches();
  Step("switches");

  // Never closed: it marks the first instance for the life of the process.
  CreateMutexW(nullptr, FALSE, m_productName.c_str());
  // Has to follow CreateMutexW directly, since another API call in between could overwrite the
  // error that tells an existing mutex from a new one.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    Step("second instance");
    if (HWND running = FindWindowW(nullptr, m_productName.c_str())) {
      DWORD flags = m_switchFlags;
      // The hidden bit is toggled when a switch was given. "/h" alone becomes 0, which the running
      // window answers by coming to the front or by saying that the device is missing.
      if (flags) flags ^= kSwitchHidden;
      // To the window found only, and never held by a window that does not answer.
      DWORD_PTR answer = 0;
      SendMessageTimeoutW(running, m_selfActivationMessage, flags, 0, SMTO_ABORTIFHUNG, kSelfActivationTimeoutMs,
                          &answer);
      Step("self-activation sent");
    }
    return false;
  }

  if (m_switchFlags & kSwitchQuiet) {
    if (m_switchFlags & kSwitchUserProfiles) {
      DeleteUserProfiles();
      Step("user profiles deleted");
    }
    const DWORD both = kSwitchFactoryProfile | kSwitchStaticKeys;
    // A quiet run goes on to the window only with both "/i" and "/p", whose work the main handler
    // does. "/q /i" leaves 0x10 of the mask 0x50 and ends here.
    if ((m_switchFlags & both) != both) return false;
  }

  DefineTessaryResources();
  Gdiplus::GdiplusStartupInput input;
  if (Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) == Gdiplus::Ok) m_gdiplusStarted = true;
  Step("gdiplus started");

  m_pSettings = new CAppSettings;
  SetAppSettings(m_pSettings);
  Step("settings loaded");

  if (!LoadStartUpLanguage()) {
    MessageBoxW(nullptr, u"Failed to find language resource!", m_productName.c_str(), MB_OK);
    return false;
  }
  Step("language loaded");

  m_pRvlController = CRvlController::CreateInstance();
  Step("markup controller created");

  // The language has to be loaded by now, because the missing-device box takes its texts from the
  // table.
  m_pDriverInstance = CDriverInstance::GetInstance();
  if (!m_pDriverInstance || !m_pDriverInstance->IsReady()) {
    if (!(m_switchFlags & kSwitchDriverless)) {
      ShowDeviceMissingMessage();
      return false;
    }
    m_switchFlags |= kFlagNoDriver;
  }

  // Stored in m_pMainDlg before DoModal, because the driver callback that the window registers
  // while it is being initialised finds the window through this member.
  m_pMainDlg = new CSungladeDlg(nullptr);
  m_pMainWnd = m_pMainDlg;
  Step("main window");
  m_pMainDlg->DoModal();
  delete m_pMainDlg;
  m_pMainDlg = nullptr;
  m_pMainWnd = nullptr;
  return false;
}

// StartUp's answer is not needed: when it returns, the panel has either finished or refused to
// start, and FALSE keeps the framework from entering a message loop of its own.
BOOL CSungladeApp::InitInstance() {
  StartUp();
  return FALSE;
}

int CSungladeApp::ExitInstance() {
  if (m_pSettings) {
    // A change that could not be kept ends the run as a failure.
    m_pSettings->Save();
    if (m_pSettings->SaveFailed()) MarkRunFailed();
    // Withdrawn before the delete, so GetAppSettings cannot return a freed object.
    SetAppSettings(nullptr);
    delete m_pSettings;
    m_pSettings = nullptr;
    Step("settings saved");
  }
  if (m_pRvlController) {
    m_pRvlController->Release();
    m_pRvlController = nullptr;
    Step("markup controller released");
  }
  if (CProfileControl* profiles = CProfileControl::GetInstance()) profiles->Release();
  Step("profile controller released");
  if (m_pDriverInstance) {
    m_pDriverInstance->Release();
    m_pDriverInstance = nullptr;
    Step("driver instance released");
  }
  if (m_pLanguageTable) {
    delete m_pLanguageTable;
    m_pLanguageTable = nullptr;
    Step("language table deleted");
  }
  // GDI+ objects must be gone before GdiplusShutdown, so this stays behind every release above.
  if (m_gdiplusStarted) {
    Gdiplus::GdiplusShutdown(m_gdiplusToken);
    m_gdiplusStarted = false;
    Step("gdiplus stopped");
  }
  return CWinApp::ExitInstance();
}
