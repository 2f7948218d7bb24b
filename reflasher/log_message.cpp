// The program's messages: a box while the dialog is shown, a line of the log file while it runs hidden.
#include "reflasher/log_message.h"

#include <cstdarg>

#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/mfc/afxwin.h"
#include "platform/win32/crt_stdio.h"
#include "platform/win32/system_info.h"
#include "reflasher/reflasher_app.h"

void LogMessage(int show, const char* format, ...) {
  if (!format) return;
  char message[260];
  va_list arguments;
  va_start(arguments, format);
  sim::FormatNarrow(message, sizeof message, format, arguments);  // a longer message is cut
  va_end(arguments);
  if (show) {
    CWinApp* app = AfxGetApp();
    CWnd* main = AfxGetMainWnd();
    ::MessageBoxW(main && ::IsWindow(main->m_hWnd) ? main->m_hWnd : nullptr, sim::Utf8ToUtf16(message).c_str(),
                  app ? app->m_pszAppName : nullptr, MB_OK);
    return;
  }
  if (!g_szLogPath[0]) return;
  ucrt::FILE* log = ucrt::_wfopen(g_szLogPath, u"a");
  if (!log) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  ucrt::fprintf(log, "[%d/%d %d:%d:%d] %s", now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, message);
  ucrt::fclose(log);
}
