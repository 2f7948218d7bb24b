// The driver's settings dialog, "ASIO Control Panel" (dialog 101): the bit depth and the latency of the
// device, read from the adapter driver and sent back on OK. One dialog at a time per process.
#pragma once

#include "asio/asio_device.h"
#include "platform/gui/user_types.h"

inline constexpr WORD IDD_ASIO_CONTROL_PANEL = 101;
inline constexpr WORD IDB_ASIO_PANEL_PICTURE = 102;
inline constexpr WORD IDC_ASIO_BIT_DEPTH = 1001;
inline constexpr WORD IDC_ASIO_LATENCY = 1002;

// Runs the dialog modally for `device`, owned by the active window; answers 1. Returns at once when a
// dialog is open already or no device is given.
int CreateCtrlPanelDlg(HINSTANCE instance, CAsioDevice* device);
INT_PTR CtrlPanelDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Passes each change notification of the driver to the open dialog until the stop event.
DWORD CtrlPanelNotifyThread(LPVOID parameter);
