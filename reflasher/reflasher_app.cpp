/*
 * Admits one instance, turns the command line into switches and runs the dialog modally. The
 * switches must be set before the dialog starts, because it uses them to choose its work and stay
 * hidden.
 */
#include "reflasher/reflasher_app.h"

#include "platform/gui/controls.h"
#include "platform/win32/error.h"
#include "platform/win32/named_objects.h"
#include "reflasher/reflasher_dlg.h"

BOOL g_bHidden = FALSE;
BOOL g_bCheck = FALSE;
BOOL g_bWrite = FALSE;
WCHAR g_szLogPath[260] = {};

BEGIN_MESSAGE_MAP(CReflasherApp, CWinApp)
  ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CReflasherApp::CReflasherApp() = default;

namespace {

bool Contains(const WCHAR* text, const char16_t* part) {
  return std::u16string_view(text).find(part) != std::u16string_view::npos;
}

}  // namespace

BOOL CReflasherApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();

  // One instance at a time owns the service and the configuration ports; the handle stays to the end.
  CreateMutexW(nullptr, FALSE, u"Reflasher_PCI");
  // CreateMutexW succeeds for a second instance too; only the last error, read at once, tells them
  // apart.
  if (GetLastError() == ERROR_ALREADY_EXISTS) return FALSE;

  // Upper-cased in place, so the switches match in either case.
  WCHAR* line = m_lpCmdLine ? m_lpCmdLine : const_cast<WCHAR*>(u"");
  for (WCHAR* c = line; *c; ++c)
    if (*c >= u'a' && *c <= u'z') *c = static_cast<WCHAR>(*c - u'a' + u'A');
  g_bHidden = Contains(line, u"/HIDE");
  g_bCheck = Contains(line, u"/CHECK");
  g_bWrite = Contains(line, u"/WRITE");

  // The dialog runs for an empty line or for /HIDE with a task; /CHECK alone does nothing.
  if ((!g_bHidden && line[0] == 0) || (g_bHidden && (g_bCheck || g_bWrite))) {
    CReflasherDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
  }
  // The modal dialog was the whole run, so no message loop is started.
  return FALSE;
}
