/*
 * Keeps the program's icon in the taskbar's notification area and answers the mouse on it. A left
 * click measures the icon and starts a timer, whose message opens a skinned pop-up beside the
 * icon; a double click stops that timer and restores the main window, and a right click builds a
 * skinned menu. Create has to come first, since it makes the window that owns the timer and fills
 * the record that the other icon calls reuse. The pop-up and the menu are owned here and rebuilt
 * at each use.
 */
#include "panel/shell/system_tray.h"

#include <algorithm>

#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/ui/panel_services.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "platform/gui/input.h"
#include "platform/gui/shell/accessibility.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/window.h"

namespace {

// szTip holds 128 characters, so one is left for the terminating zero.
constexpr size_t kTipChars = 127;
constexpr int kPopupGap = 2;

CSungladeDlg* MainWindow() {
  CSungladeApp* app = GetSungladeApp();
  return app ? app->m_pMainDlg : nullptr;
}

std::u16string ProductName() {
  CSungladeApp* app = GetSungladeApp();
  return app ? app->m_productName : std::u16string(u"Orlo Tessary");
}

BOOL BuildFromMarkup(const char16_t* file, CxSkinObject* host) {
  CSungladeApp* app = GetSungladeApp();
  IRvlController* controller = app ? app->m_pRvlController : nullptr;
  return controller && controller->CreateWindowFromMarkup(GetAppSkinFolder() + file, host, nullptr);
}

// The child at `position` (from 0) of `parent` as an accessible object, referenced; null when there is
// none or it is an element without an object of its own.
IAccessible* ChildAt(IAccessible* parent, LONG position) {
  LONG count = 0;
  if (FAILED(parent->get_accChildCount(&count)) || position >= count) return nullptr;
  VARIANT child;
  VariantInit(&child);
  LONG obtained = 0;
  if (FAILED(AccessibleChildren(parent, position, 1, &child, &obtained)) || obtained != 1) return nullptr;
  IAccessible* result = nullptr;
  // AccessibleChildren hands back either an object or a child id. An id needs get_accChild, which
  // answers S_FALSE for a plain element, hence the test for S_OK and not just for success.
  if (child.vt == VT_DISPATCH && child.pdispVal) {
    child.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&result));
  } else if (child.vt == VT_I4) {
    IDispatch* object = nullptr;
    if (parent->get_accChild(child, &object) == S_OK && object) {
      object->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&result));
      object->Release();
    }
  }
  // Releases the child's own reference; the result keeps the one that QueryInterface added.
  VariantClear(&child);
  return result;
}

}  // namespace

CSystemTray::CSystemTray() = default;

// Destroying the window already closes the menu and pop-up through WM_DESTROY; the last two calls
// cover the case where no window was ever made.
CSystemTray::~CSystemTray() {
  RemoveIcon();
  if (m_hWnd) DestroyWindow();
  CloseMenu();
  ClosePopup();
}

BOOL CSystemTray::Create(CWnd* parent, UINT callbackMessage, const std::u16string& tip, HICON icon, UINT id) {
  // The hidden window is made once and kept for a later Create. It is needed even when the parent
  // receives the icon's callback, because the pop-up timer runs on it.
  if (!m_hWnd && !CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) return FALSE;
  m_record = NOTIFYICONDATAW{};
  m_record.cbSize = sizeof(NOTIFYICONDATAW);
  m_record.hWnd = parent && parent->m_hWnd ? parent->m_hWnd : m_hWnd;
  m_record.uID = id;
  m_record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_record.uCallbackMessage = callbackMessage;
  m_record.hIcon = icon;
  const size_t n = std::min(tip.size(), kTipChars);
  std::copy_n(tip.data(), n, m_record.szTip);
  m_record.szTip[n] = 0;
  m_bAdded = Shell_NotifyIconW(NIM_ADD, &m_record);
  return m_bAdded;
}

// Leaves m_bAdded set, which is what lets ShowIcon add the same record again; after RemoveIcon
// only Create brings the icon back.
void CSystemTray::HideIcon() {
  if (!m_bAdded || m_bHidden) return;
  Shell_NotifyIconW(NIM_DELETE, &m_record);
  m_bHidden = TRUE;
}

void CSystemTray::ShowIcon() {
  if (!m_bAdded || !m_bHidden) return;
  m_record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  Shell_NotifyIconW(NIM_ADD, &m_record);
  m_bHidden = FALSE;
}

void CSystemTray::RemoveIcon() {
  if (!m_bAdded) return;
  m_record.uFlags = 0;
  Shell_NotifyIconW(NIM_DELETE, &m_record);
  m_bAdded = FALSE;
}

// The window goes before the object that serves it, and the cleared pointer turns a repeated call
// into a no-op.
void CSystemTray::ClosePopup() {
  if (!m_pPopup) return;
  if (m_pPopup->m_hWnd) m_pPopup->DestroyWindow();
  delete m_pPopup;
  m_pPopup = nullptr;
}

void CSystemTray::CloseMenu() {
  if (!m_pMenu) return;
  if (m_pMenu->m_hWnd) m_pMenu->DestroyWindow();
  delete m_pMenu;
  m_pMenu = nullptr;
}

void CSystemTray::StopPopupTimer() {
  if (!m_nTimer) return;
  KillTimer(kTrayPopupTimer);
  m_nTimer = 0;
}

// Walks the taskbar's accessible tree to the icon toolbar and looks for the button named exactly
// like the product. FALSE means the toolbar could not be reached; if only the button is missing,
// the result is still TRUE, with a small rectangle at the cursor.
BOOL CSystemTray::GetTrayIconRect(RECT* rect, int* edge) {
  HWND tray = ::FindWindowW(u"Shell_TrayWnd", nullptr);
  HWND notify = tray ? ::FindWindowExW(tray, nullptr, u"TrayNotifyWnd", nullptr) : nullptr;
  if (!notify) return FALSE;
  HWND from = ::FindWindowExW(notify, nullptr, u"SysPager", nullptr);
  const bool pager = from != nullptr;
  if (!pager) from = ::FindWindowExW(notify, nullptr, u"ToolbarWindow32", nullptr);
  if (!from) return FALSE;
  RECT bar{};
  ::GetWindowRect(tray, &bar);

  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(from, OBJID_WINDOW, IID_IAccessible, reinterpret_cast<void**>(&object))) ||
      !object)
    return FALSE;
  // Positions from 0 for ChildAt, one per level: three steps down from a pager, one from a bare
  // toolbar.
  static constexpr LONG kPagerPath[] = {3, 0, 3};
  static constexpr LONG kToolbarPath[] = {3};
  const LONG* path = pager ? kPagerPath : kToolbarPath;
  const int steps = pager ? 3 : 1;
  for (int i = 0; i < steps && object; ++i) {
    IAccessible* child = ChildAt(object, path[i]);
    // The parent is let go once the child holds its own reference, so one object at most stays
    // referenced; a null child ends the walk.
    object->Release();
    object = child;
  }
  if (!object) return FALSE;

  const std::u16string product = ProductName();
  bool found = false;
  LONG count = 0;
  object->get_accChildCount(&count);
  // Child ids start at 1, unlike the positions above, because id 0 names the toolbar itself.
  for (LONG id = 1; id <= count && !found; ++id) {
    VARIANT child;
    VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = id;
    BSTR name = nullptr;
    if (object->get_accName(child, &name) == S_OK && name && product == name) {
      LONG left = 0, top = 0, width = 0, height = 0;
      if (SUCCEEDED(object->accLocation(&left, &top, &width, &height, child))) {
        *rect = RECT{left, top, left + width, top + height};
        found = true;
      }
    }
    SysFreeString(name);
  }
  object->Release();
  if (!found) {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    *rect = RECT{cursor.x, cursor.y - 1, cursor.x + 2, cursor.y + 1};
  }

  // The bar must lie wholly in one half of the screen to match an edge, and right is what remains.
  // On 1920 by 1080, a bar from (0, 1040) to (1920, 1080) spans both halves across but lies below
  // 540, so the edge is bottom.
  const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
  if (bar.left < w / 2 && bar.right < w / 2)
    *edge = kTrayEdgeLeft;
  else if (bar.top < h / 2 && bar.bottom < h / 2)
    *edge = kTrayEdgeTop;
  else if (bar.top > h / 2 && bar.bottom > h / 2)
    *edge = kTrayEdgeBottom;
  else
    *edge = kTrayEdgeRight;
  return TRUE;
}

LRESULT CSystemTray::OnTrayNotification(WPARAM id, LPARAM message) {
  if (id != m_record.uID) return 0;
  // Restoring the window or tracking the menu can let further callbacks in before this one ends;
  // they are swallowed.
  if (m_bBusy) return 1;
  m_bBusy = TRUE;
  CSungladeDlg* main = MainWindow();
  switch (message) {
    case WM_LBUTTONDOWN:
      m_bLeftPressed = TRUE;
      break;
    case WM_LBUTTONUP:
      // A release counts only after a press on the icon. The second release of a double click
      // finds the flag already cleared and starts no timer.
      if (m_bLeftPressed) {
        m_bLeftPressed = FALSE;
        // Measured now and not when the timer fires, since the cursor may have moved by then.
        GetTrayIconRect(&m_rcIcon, &m_nEdge);
        m_nTimer = SetTimer(kTrayPopupTimer, kTrayPopupDelayMs);
      }
      break;
    case WM_LBUTTONDBLCLK:
      // The first click's pop-up never shows.
      StopPopupTimer();
      if (main && main->m_hWnd) {
        ::SendMessageW(main->m_hWnd, WM_COMMAND, kCmdRestore, 0);
        ::SetForegroundWindow(main->m_hWnd);
      }
      break;
    case WM_RBUTTONDOWN:
      StopPopupTimer();
      break;
    case WM_RBUTTONUP:
      ShowMenu();
      break;
    default:
      break;
  }
  m_bBusy = FALSE;
  return 1;
}

void CSystemTray::ShowMenu() {
  CloseMenu();
  CSungladeDlg* main = MainWindow();
  m_pMenu = new CxSkinMenu;
  // Bound to the main window's root, so that the handler's window commands go to the main window.
  if (IHandler* handler = CreateHandler(u"SystemTray")) {
    if (main) handler->SetWindow(&main->GetRoot());
    m_pMenu->SetHandler(handler);
  }
  m_pMenu->SetAutoHide(TRUE);
  if (!m_pMenu->Create(CxSkinMenu::kTemplateId, main) || !BuildFromMarkup(u"SystemTrayRClick.rvl", m_pMenu)) {
    CloseMenu();
    return;
  }
  IDriverInstance* driver = GetDriverInstance();
  // Without a driver instance the entry stays; it goes only when the driver reports no support.
  if (driver && driver->IsAsioSupported() == 0) {
    IxSkinMenu* menu = m_pMenu;
    for (UINT i = 0; IxSkinMenuItem* item = menu->GetItem(i); ++i)
      if (item->GetName() == u"ASIO") {
        menu->RemoveItem(i);
        break;
      }
  }
  RECT icon{};
  int edge = kTrayEdgeRight;
  IxSkinMenu* menu = m_pMenu;
  if (!GetTrayIconRect(&icon, &edge)) {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    menu->TrackPopup(cursor.x, cursor.y);
  } else if (edge == kTrayEdgeTop) {
    menu->SetTrackingAlign(2);
    menu->TrackPopup((icon.left + icon.right) / 2, icon.bottom);
  } else {
    menu->SetTrackingAlign(1);
    menu->TrackPopup((icon.left + icon.right) / 2, icon.top);
  }
}

void CSystemTray::OnPopupTimer() {
  // A window timer repeats until it is killed, so it is stopped before the pop-up is built.
  StopPopupTimer();
  ClosePopup();
  CSungladeDlg* main = MainWindow();
  m_pPopup = new CxSkinDialog;
  IHandler* handler = CreateHandler(u"SystemTray");
  if (handler) {
    // Unlike the menu's handler, this one is bound to the pop-up's own root.
    handler->SetWindow(&m_pPopup->GetRoot());
    m_pPopup->SetHandler(handler);
  }
  m_pPopup->SetAutoHide(TRUE);
  m_pPopup->SetDragEnabled(FALSE);
  if (!m_pPopup->Create(kMarkupDialogId, main) || !BuildFromMarkup(u"SystemTrayLClick.rvl", m_pPopup)) {
    ClosePopup();
    return;
  }
  if (handler) handler->OnInitialize();

  RECT r{};
  m_pPopup->GetWindowRect(&r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  // Centred on the icon: for an icon from 1700 to 1724 and a pop-up 200 wide, left is 1712 - 100 =
  // 1612. At a centre of 1880 it would end at 1980, so a 1920 screen moves it to 1719.
  int left = (m_rcIcon.left + m_rcIcon.right) / 2 - width / 2;
  const int top = m_nEdge == kTrayEdgeTop ? m_rcIcon.bottom + kPopupGap : m_rcIcon.top - kPopupGap - height;
  const int screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
  if (left < 0)
    left = 1;
  else if (left + width > screenWidth)
    left = screenWidth - 1 - width;
  m_pPopup->MoveWindow(left, top, width, height, FALSE);
  // Its bottom reaches into the taskbar, which stays above ordinary windows.
  ::SetWindowPos(m_pPopup->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  m_pPopup->ShowWindow(SW_SHOW);
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The callback number must be nonzero, or WM_NULL, which is 0, would match an unset one.
  if (m_record.uCallbackMessage && message == m_record.uCallbackMessage) return OnTrayNotification(wParam, lParam);
  switch (message) {
    case kMsgCloseTrayPopups:
      ClosePopup();
      CloseMenu();
      return 0;
    case WM_TIMER:
      if (wParam == kTrayPopupTimer) {
        OnPopupTimer();
        return 0;
      }
      break;
    case WM_DESTROY:
      CloseMenu();
      ClosePopup();
      break;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
