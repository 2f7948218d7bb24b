// The application object, its pump and the program entry.
#include "platform/base/wstring.h"
#include "platform/mfc/afxwin.h"

// Keeps the latest constructed CWinApp, starts it and pumps its messages. AfxWinMain needs such an
// object to exist already: the constructor stores it in g_app, which the accessors and message
// boxes read. The entry fills in the object's fields and calls InitInstance, then Run if that
// answered TRUE. Both routes finish in ExitInstance, whose value becomes the program's result.
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

namespace {
CWinApp* g_app = nullptr;

// The program's file name without folder and extension.
std::u16string ProgramName() {
  WCHAR path[260];
  const DWORD length = GetModuleFileNameW(nullptr, path, 260);
  std::u16string name(path, length);
  if (const size_t slash = name.find_last_of(u"\\/"); slash != std::u16string::npos) name.erase(0, slash + 1);
  // A dot at position 0 is kept, so ".tool" stays whole, while "flash.tool.exe" becomes
  // "flash.tool".
  if (const size_t dot = name.rfind(u'.'); dot != std::u16string::npos && dot > 0) name.erase(dot);
  return name;
}
}  // namespace

BOOL CWinThread::InitInstance() { return FALSE; }
int CWinThread::ExitInstance() { return m_exitCode; }
BOOL CWinThread::OnIdle(LONG) {
  AfxDeleteTemporaryWindows();
  AfxDeleteTemporaryGdiObjects();
  return FALSE;
}

BOOL CWinThread::PreTranslateMessage(MSG* message) { return AfxWalkPreTranslate(nullptr, message); }

int CWinThread::Run() {
  for (;;) {
    MSG message;
    // Idle work runs only when the queue is empty, just before GetMessageW blocks, so temporary
    // wrappers are not swept while messages are still waiting.
    if (!::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) OnIdle(0);
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      m_exitCode = static_cast<int>(message.wParam);
      break;
    }
    if (got < 0) continue;
    if (!PreTranslateMessage(&message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return ExitInstance();
}

CWinApp::CWinApp(LPCWSTR appName) {
  if (appName) {
    appName_ = appName;
    m_pszAppName = appName_.c_str();
  }
  g_app = this;
}

CWinApp::~CWinApp() {
  // A newer application object may have taken the place; it then stays registered.
  if (g_app == this) g_app = nullptr;
}

void CWinApp::OnHelp() {}  // there is no help file

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() {
  return g_app && g_app->m_hInstance ? g_app->m_hInstance : GetModuleHandleW(nullptr);
}

int AfxWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int showCommand) {
  CWinApp* app = AfxGetApp();
  if (!app) return -1;
  app->m_hInstance = instance ? instance : GetModuleHandleW(nullptr);
  app->commandLine_ = commandLine ? commandLine : u"";
  // The public pointers refer to the object's own strings, so those must not change while the
  // pointers are in use.
  app->m_lpCmdLine = app->commandLine_.data();
  app->m_nCmdShow = showCommand;
  app->exeName_ = ProgramName();
  app->m_pszExeName = app->exeName_.c_str();
  if (!app->m_pszAppName) {
    app->appName_ = app->exeName_;
    app->m_pszAppName = app->appName_.c_str();
  }
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
  static thread_local std::u16string fallback;
  // The static string keeps the fallback caption alive until MessageBoxW has read it; a temporary
  // would die at the end of this statement.
  LPCWSTR caption = g_app && g_app->m_pszAppName ? g_app->m_pszAppName : (fallback = ProgramName()).c_str();
  HWND owner = nullptr;
  if (CWnd* main = AfxGetMainWnd(); main && ::IsWindow(main->m_hWnd)) owner = main->m_hWnd;
  if (HWND active = ::GetActiveWindow()) owner = active;
  return ::MessageBoxW(owner, text, caption, type);
}

int AfxMessageBox(UINT promptId, UINT type, UINT) {
  LPCWSTR text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself. That text
  // need not end in NUL, so it is copied by its length.
  const int length = ::LoadStringW(AfxGetInstanceHandle(), promptId, reinterpret_cast<LPWSTR>(&text), 0);
  const std::u16string prompt = length > 0 ? std::u16string(text, static_cast<size_t>(length)) : std::u16string();
  return AfxMessageBox(prompt.c_str(), type);
}
