// The firmware update program: its application object, switches and the program-wide state the dialog and
// the log share.
#pragma once

#include "platform/mfc/afxwin.h"

class CReflasherApp : public CWinApp {
 public:
  CReflasherApp();
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};

extern CReflasherApp theApp;

// The switches of the command line: hidden run, check, write.
extern BOOL g_bHidden;
extern BOOL g_bCheck;
extern BOOL g_bWrite;
// The log file; empty until the dialog has built it.
extern WCHAR g_szLogPath[260];
