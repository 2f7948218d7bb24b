/*
 * Shows tooltips for elements that have no windows of their own, by hit-testing a list of
 * registered tools against the owner dialog's element tree. Relayed mouse moves pick a tool and
 * start a delay timer; when that fires with the pointer still on the tool, the text is fetched,
 * measured, placed and shown, and a poll timer then decides when it goes away. The current tool,
 * the hidden flag and the shown part are shared by the relay, timer, paint and click paths. The
 * window must be created before a tip can appear, because both timers run on it.
 */
#include "panel/ui/window/skin_tooltip.h"

#include <algorithm>
#include <cstring>

#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/window/skin_dialog.h"
#include "platform/gui/common_controls.h"
#include "platform/gui/resources.h"
#include "platform/gui/system_metrics.h"

namespace {

// Right and bottom edges are outside: a rectangle from 0 to 10 takes 9 but not 10, so neighbours
// never both claim a shared edge.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT HostRectOf(CLayerWnd* element) {
  RECT rect = element->GetRect();
  element->GetHostRect(&rect);
  return rect;
}

// Drops the alpha byte and swaps red and blue: 0xFFFF8000 gives RGB(255, 128, 0), which is
// 0x000080FF as a COLORREF.
COLORREF ToColorRef(DWORD argb) {
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

// The face names are compared as terminated strings, so leftover characters behind the terminator
// don't make equal fonts differ. Fields not listed here, such as the width or quality, don't
// count.
bool SameFont(const LOGFONTW& a, const LOGFONTW& b) {
  return a.lfHeight == b.lfHeight && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
         a.lfUnderline == b.lfUnderline && a.lfStrikeOut == b.lfStrikeOut && a.lfCharSet == b.lfCharSet &&
         std::u16string_view(a.lfFaceName) == std::u16string_view(b.lfFaceName);
}

}  // namespace

CxSkinToolTip::CxSkinToolTip() {
  m_logFont = GetDefaultFont();
  m_hFont = ::CreateFontIndirectW(&m_logFont);
}

// The tool records are owned here, the elements they point to are not. The current tool is cleared
// before the records go, since destroying the window still sends messages.
CxSkinToolTip::~CxSkinToolTip() {
  if (m_hFont) ::DeleteObject(m_hFont);
  m_hFont = nullptr;
  m_pCurrent = nullptr;
  for (CxSkinToolTipInfo* tool : m_tools) delete tool;
  m_tools.clear();
  if (m_hWnd) DestroyWindow();
}

// The 10 x 10 size is only a start; ShowAt sizes the popup to its text each time. The window is
// created without the visible style and stays unseen until then.
BOOL CxSkinToolTip::Create(CWnd* owner) {
  m_pOwner = owner;
  LPCWSTR className = AfxRegisterWndClass(CS_SAVEBITS | CS_CLASSDC, ::LoadCursorW(nullptr, IDC_ARROW));
  if (!CreateEx(WS_EX_TOPMOST, className, u"", WS_POPUP, 0, 0, 10, 10, owner ? owner->m_hWnd : nullptr, nullptr))
    return FALSE;
  SetTipFont(GetDefaultFont(), FALSE);
  return TRUE;
}

// Uses the system's status bar font. If the query fails, a fixed font is built instead, its face
// name cut to LF_FACESIZE - 1 characters so that the zeroed array keeps its terminator.
LOGFONTW CxSkinToolTip::GetDefaultFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return metrics.lfStatusFont;
  LOGFONTW font{};
  font.lfHeight = 15;
  font.lfWeight = 500;
  const std::u16string& face = CxSkinCtrl::DefaultFaceName();
  const size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
  std::copy_n(face.data(), n, font.lfFaceName);
  return font;
}

void CxSkinToolTip::SetTipFont(const LOGFONTW& font, BOOL redraw) {
  m_logFont = font;
  // Remembered so that a change of system settings replaces the font only while the tip still uses
  // the default one.
  m_bSystemFont = SameFont(font, GetDefaultFont()) ? TRUE : FALSE;
  // The new font is made before the old one is deleted, so a failed creation leaves a usable
  // handle.
  if (HFONT replaced = ::CreateFontIndirectW(&m_logFont)) {
    if (m_hFont) ::DeleteObject(m_hFont);
    m_hFont = replaced;
  }
  if (redraw && m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

// ---- Tools ----
int CxSkinToolTip::AddTool(CLayerWnd* element, LPCWSTR text, const RECT* rect, int key) {
  if (!element) return 0;
  auto* tool = new CxSkinToolTipInfo;
  tool->element = element;
  tool->key = key;
  // The callback marker is the pointer value -1, not a string, so it has to be recognised before
  // the text is copied. A null text leaves the tool's text empty.
  if (text == kTextCallback) tool->textCallback = TRUE;
  else if (text) tool->text = text;
  tool->maxWidth = m_nDefaultMaxWidth;
  tool->textColour = m_crDefaultText;
  tool->backColour = m_crDefaultBack;
  tool->rect = HostRectOf(element);
  if (rect) tool->toolRect = *rect;
  // Duplicates are not rejected: with the same element and key registered twice, FindTool and
  // RemoveTool reach the first one.
  m_tools.push_back(tool);
  return 1;
}

void CxSkinToolTip::RemoveTool(CLayerWnd* element, int key) {
  auto it = std::find_if(m_tools.begin(), m_tools.end(),
                         [&](CxSkinToolTipInfo* t) { return t->element == element && t->key == key; });
  if (it == m_tools.end()) return;
  // The timers and the painting read the current tool, so it is hidden and forgotten before its
  // record is deleted. Remove a tool before its element is destroyed, because the hit test calls
  // into the element.
  if (*it == m_pCurrent) {
    Hide();
    m_pCurrent = nullptr;
  }
  delete *it;
  m_tools.erase(it);
}

// Changes only the first tool registered for the element, whatever its key, and turns a callback
// tool into one with fixed text.
void CxSkinToolTip::SetToolText(CLayerWnd* element, const std::u16string& text) {
  for (CxSkinToolTipInfo* tool : m_tools) {
    if (tool->element != element) continue;
    tool->text = text;
    tool->textCallback = FALSE;
    return;
  }
}

CxSkinToolTipInfo* CxSkinToolTip::FindTool(CLayerWnd* element, int key) {
  for (CxSkinToolTipInfo* tool : m_tools)
    if (tool->element == element && tool->key == key) return tool;
  return nullptr;
}

// A tool narrowed to a part of its element takes the point only inside that part; the first tool of
// the element without such a part takes the rest.
BOOL CxSkinToolTip::ToolHitTest(CLayerWnd* element, POINT point, CLayerWnd** foundElement, int* foundKey) {
  // The null check matters because ToolFromPoint passes on the result of its child lookup
  // untested.
  if (!element || !element->IsEnabled(TRUE) || !Contains(HostRectOf(element), point)) return FALSE;
  CxSkinToolTipInfo* whole = nullptr;
  for (CxSkinToolTipInfo* tool : m_tools) {
    if (tool->element != element) continue;
    if (IsEmpty(tool->toolRect)) {
      // Kept as the fallback while the loop goes on, since a narrowed tool registered later still
      // wins if it contains the point.
      if (!whole) whole = tool;
    } else if (Contains(tool->toolRect, point)) {
      whole = tool;
      break;
    }
  }
  if (!whole) return FALSE;
  if (foundElement) *foundElement = whole->element;
  if (foundKey) *foundKey = whole->key;
  return TRUE;
}

// Null when the owner isn't a CxSkinDialog; ToolFromPoint then finds no tool and mouse moves start
// no tip.
CLayerWnd* CxSkinToolTip::OwnerRoot() {
  auto* dialog = dynamic_cast<CxSkinDialog*>(m_pOwner);
  return dialog ? &dialog->GetRoot() : nullptr;
}

CxSkinToolTipInfo* CxSkinToolTip::ToolFromPoint(POINT point) {
  CLayerWnd* root = OwnerRoot();
  if (!root) return nullptr;
  CLayerWnd* element = root->ChildFromPoint(CPoint(point.x, point.y));
  CLayerWnd* found = nullptr;
  int key = 0;
  if (!ToolHitTest(element, point, &found, &key)) return nullptr;
  return FindTool(found, key);
}

// Compares the tool, not just the element: moving into another tool's part of the same element
// counts as having left.
BOOL CxSkinToolTip::OnCurrentTool(POINT point) {
  if (!m_pCurrent) return FALSE;
  CLayerWnd* found = nullptr;
  int key = 0;
  return ToolHitTest(m_pCurrent->element, point, &found, &key) && FindTool(found, key) == m_pCurrent;
}

// Timer messages are handled with the cursor's present position. Without an owner window the
// result stays in screen coordinates.
POINT CxSkinToolTip::CursorInOwner() {
  POINT point{0, 0};
  ::GetCursorPos(&point);
  if (m_pOwner && m_pOwner->m_hWnd) ::ScreenToClient(m_pOwner->m_hWnd, &point);
  return point;
}

// The current tool is kept on purpose of the state: RelayEvent compares against it, and a timer
// still running sees the flag and stops itself at its next tick.
void CxSkinToolTip::Hide() {
  if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
  m_bHidden = TRUE;
}

BOOL CxSkinToolTip::IsMouseOverTip() {
  if (m_bHidden || !m_hWnd || !::IsWindow(m_hWnd) || !::IsWindowVisible(m_hWnd)) return FALSE;
  POINT cursor{0, 0};
  ::GetCursorPos(&cursor);
  RECT rect{};
  ::GetWindowRect(m_hWnd, &rect);
  return Contains(rect, cursor) ? TRUE : FALSE;
}

void CxSkinToolTip::Activate(CxSkinToolTipInfo* tool) {
  if (m_hWnd) {
    ::KillTimer(m_hWnd, kDelayTimer);
    ::KillTimer(m_hWnd, kPollTimer);
  }
  Hide();
  // Must follow Hide, which sets the flag; left set, it would make the delay timer's tick give up
  // without showing anything.
  m_bHidden = FALSE;
  m_pCurrent = tool;
  if (m_hWnd) ::SetTimer(m_hWnd, kDelayTimer, m_nInitialDelay, nullptr);
}

void CxSkinToolTip::RelayEvent(const MSG* message) {
  if (!message) return;
  switch (message->message) {
    case WM_MOUSEMOVE: {
      // The casts to short keep the sign, so 0xFFFF becomes -1 rather than 65535 for a point left
      // of or above the client area.
      POINT point{static_cast<short>(LOWORD(message->lParam)), static_cast<short>(HIWORD(message->lParam))};
      if (message->hwnd && m_pOwner && message->hwnd != m_pOwner->m_hWnd) {
        ::ClientToScreen(message->hwnd, &point);
        ::ScreenToClient(m_pOwner->m_hWnd, &point);
      }
      CxSkinToolTipInfo* tool = ToolFromPoint(point);
      if (tool) {
        // Moving within the tool doesn't restart the delay, and a tip that timed out or was
        // clicked away stays away until the pointer has left the tool.
        if (tool == m_pCurrent) return;
        if (!m_pCurrent || (!IsMouseOverTip() && tool != m_pCurrent)) Activate(tool);
      } else if (!(m_bTwoPart && !m_bHidden && m_hWnd && ::IsWindowVisible(m_hWnd))) {
        m_pCurrent = nullptr;
      }
      return;
    }
    case WM_LBUTTONDOWN:
      // A press on the tip itself must not hide it, as OnPopupClick uses that click to turn to the
      // other part.
      if (!IsMouseOverTip()) Hide();
      return;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONDBLCLK:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      Hide();
      return;
    default:
      if (message->message >= WM_KEYDOWN && message->message <= WM_UNICHAR) Hide();
      return;
  }
}

// ---- Timers and showing ----
void CxSkinToolTip::OnTimerFired(UINT_PTR id) {
  // Also ends the timer after the tool was dropped by a mouse move or hidden by a click or key.
  if (!m_pCurrent || m_bHidden) {
    ::KillTimer(m_hWnd, id);
    Hide();
    return;
  }
  const POINT point = CursorInOwner();
  if (id == kDelayTimer) {
    ::KillTimer(m_hWnd, kDelayTimer);
    if (!OnCurrentTool(point)) {
      // Forgetting the tool lets the next move onto it start a fresh delay.
      m_pCurrent = nullptr;
      return;
    }
    POINT at{0, 0};
    ::GetCursorPos(&at);
    // With the offset of (0, 20), a cursor at (300, 200) puts the tip's corner at (300, 220).
    ShowAt(POINT{at.x + m_offset.x, at.y + m_offset.y}, 0);
    m_nShownTime = 0;
    ::SetTimer(m_hWnd, kPollTimer, m_nPollPeriod, nullptr);
  } else if (id == kPollTimer) {
    m_nShownTime += m_nPollPeriod;
    CxSkinToolTipInfo* under = ToolFromPoint(point);
    // The tip closes as soon as another tool lies under the pointer. Otherwise it stays while the
    // pointer is on its tool and under the limit: at 500 ms a tick, the tenth tick reaches 5000
    // and hides it. Resting on the tip itself has no time limit.
    const bool stays = (!under || under == m_pCurrent) &&
                       ((OnCurrentTool(point) && m_nShownTime < m_nShowLimit) || IsMouseOverTip());
    if (!stays) {
      ::KillTimer(m_hWnd, kPollTimer);
      Hide();
    }
  }
}

// Besides returning the text, this sets the two-part flag that painting, clicking and RelayEvent
// depend on. The part to return must already be in m_nPart.
std::u16string CxSkinToolTip::GetToolText() {
  if (!m_pCurrent) return std::u16string();
  std::u16string text = m_pCurrent->text;
  if (m_pCurrent->textCallback && m_pOwner && m_pOwner->m_hWnd) {
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = m_hWnd;
    info.hdr.idFrom = m_pCurrent->element->GetId();
    info.hdr.code = TTN_GETDISPINFOW;
    ::SendMessageW(m_pOwner->m_hWnd, WM_NOTIFY, static_cast<WPARAM>(m_pCurrent->key),
                   reinterpret_cast<LPARAM>(&info));
    // With a module handle, a text pointer whose bits above the low 16 are zero is a string
    // resource number, to be loaded rather than read as a string.
    if (info.hinst && info.lpszText && (reinterpret_cast<uintptr_t>(info.lpszText) >> 16) == 0) {
      WCHAR buffer[512] = {};
      ::LoadStringW(info.hinst, static_cast<UINT>(reinterpret_cast<uintptr_t>(info.lpszText)), buffer, 512);
      text = buffer;
    } else if (info.lpszText) {
      text = info.lpszText;
    } else {
      // Terminates the 80-character buffer in case the owner filled it completely.
      info.szText[79] = 0;
      text = info.szText;
    }
  }
  const size_t cr = text.find(u'\r');
  m_bTwoPart = cr != std::u16string::npos ? TRUE : FALSE;
  // "Copy\rMore" gives "Copy" and two spaces as part 0, or two spaces and "More" as part 1. The
  // spaces leave room for the triangle drawn by OnPaintTip.
  if (m_bTwoPart) text = m_nPart == 0 ? text.substr(0, cr) + u"  " : u"  " + text.substr(cr + 1);
  return text;
}

// Used for the first showing and for turning parts. It hides the window directly instead of
// through Hide, so the hidden flag stays clear and the poll timer keeps running.
void CxSkinToolTip::ShowAt(POINT point, int part) {
  if (!m_pCurrent) return;
  m_nPart = part;
  m_strShown = GetToolText();
  if (m_strShown.empty()) return;
  RECT rect = CalcTextRect(m_strShown, m_pCurrent->maxWidth);
  rect = AdjustRect(rect, point);
  ::ShowWindow(m_hWnd, SW_HIDE);
  ::SetWindowPos(m_hWnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOCOPYBITS);
}

// Every line counts for the width, also one after an empty line.
RECT CxSkinToolTip::CalcTextRect(const std::u16string& text, int width) {
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ previous = ::SelectObject(dc, m_hFont);
  // Zero means no width limit: the widest line sets the width, each measured with two extra
  // spaces. For "ab\ncd" the passes start at 0 and 3, and the next start, 6, is past the size of
  // 5.
  if (width == 0) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(u'\n', start);
      if (end == std::u16string::npos) end = text.size();
      const std::u16string line = text.substr(start, end - start) + u"  ";
      SIZE size{0, 0};
      ::GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
      width = std::max<int>(width, size.cx);
      start = end + 1;
    }
  }
  RECT rect{0, 0, width, 0};
  // Only the height: the width stays the measured one, room for the two-part triangle included.
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, m_nFormat | DT_CALCRECT);
  rect.right = rect.left + width;
  ::SelectObject(dc, previous);
  ::ReleaseDC(nullptr, dc);
  // Margins are added outside the text: with 2 on the left and 3 on the right, a text 100 wide
  // needs a window 105 wide. OnPaintTip takes the same margins off again.
  rect.right += m_margins.left + m_margins.right;
  rect.bottom += m_margins.top + m_margins.bottom;
  return rect;
}

// Moves the tip to the point and shifts it, size unchanged, onto the nearest monitor.
RECT CxSkinToolTip::AdjustRect(RECT rect, POINT point) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  rect = RECT{point.x, point.y, point.x + w, point.y + h};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetMonitorInfoW(::MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info)) return rect;
  const RECT& screen = info.rcMonitor;
  if (rect.right > screen.right) {
    const int excess = rect.right - screen.right;
    rect.left -= excess;
    rect.right -= excess;
  }
  // Tested after the right edge, so a tip wider than the monitor keeps its left side, where the
  // text begins, in view.
  if (rect.left < screen.left) {
    rect.right += screen.left - rect.left;
    rect.left = screen.left;
  }
  if (rect.bottom > screen.bottom) {
    // The extra 25 lifts the tip clear of the edge: a bottom of 1090 on a 1080 high monitor moves
    // up by 35, to 1055.
    const int up = rect.bottom - screen.bottom + 25;
    rect.top -= up;
    rect.bottom -= up;
  }
  return rect;
}

// ---- Window messages ----
void CxSkinToolTip::OnPaintTip() {
  PAINTSTRUCT paint{};
  HDC dc = ::BeginPaint(m_hWnd, &paint);
  if (m_pCurrent && !m_strShown.empty()) {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // The value 0xFF000000 stands for the system colour, so a tool can't ask for opaque black by
    // it.
    HBRUSH brush = m_pCurrent->backColour == 0xFF000000 ? ::CreateSolidBrush(::GetSysColor(COLOR_INFOBK))
                                                          : ::CreateSolidBrush(ToColorRef(m_pCurrent->backColour));
    ::SetTextColor(dc, m_pCurrent->textColour == 0xFF000000 ? ::GetSysColor(COLOR_INFOTEXT)
                                                             : ToColorRef(m_pCurrent->textColour));
    HGDIOBJ oldFont = ::SelectObject(dc, m_hFont);
    ::FillRect(dc, &client, brush);
    ::DeleteObject(brush);
    HGDIOBJ oldPen = ::SelectObject(dc, ::GetStockObject(BLACK_PEN));
    // The hollow brush makes Rectangle draw just the frame and leave the background filled above.
    HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
    ::Rectangle(dc, client.left, client.top, client.right, client.bottom);
    ::SetBkMode(dc, TRANSPARENT);
    RECT text{client.left + m_margins.left, client.top + m_margins.top, client.right - m_margins.right,
              client.bottom - m_margins.bottom};
    ::DrawTextW(dc, m_strShown.c_str(), static_cast<int>(m_strShown.size()), &text, m_nFormat);
    if (m_bTwoPart) {
      TEXTMETRICW metrics{};
      ::GetTextMetricsW(dc, &metrics);
      SIZE gap{0, 0};
      ::GetTextExtentPoint32W(dc, u"  ", 2, &gap);
      const int a = metrics.tmAveCharWidth / 2;
      const int d = std::max<int>(metrics.tmDescent, metrics.tmInternalLeading + metrics.tmExternalLeading);
      // Rounded down to an even number so the tip of the triangle sits exactly midway: 15 becomes
      // 14, with the point at 7.
      const int h = gap.cy & ~1;
      const int w = gap.cx;
      POINT points[3];
      // Part 0 has its triangle at the right edge pointing right, part 1 at the left edge pointing
      // left, each in the space of the two added blanks.
      if (m_nPart == 0) {
        points[0] = POINT{text.right, text.top + h / 2};
        points[1] = POINT{text.right - w + a, text.top + d};
        points[2] = POINT{text.right - w + a, text.top + h - d};
      } else {
        points[0] = POINT{text.left, text.top + h / 2};
        points[1] = POINT{text.left + w - a, text.top + d};
        points[2] = POINT{text.left + w - a, text.top + h - d};
      }
      ::SelectObject(dc, ::GetStockObject(BLACK_BRUSH));
      ::Polygon(dc, points, 3);
    }
    ::SelectObject(dc, oldBrush);
    ::SelectObject(dc, oldPen);
    ::SelectObject(dc, oldFont);
  }
  ::EndPaint(m_hWnd, &paint);
}

void CxSkinToolTip::OnPopupClick() {
  if (m_bTwoPart && m_pCurrent) {
    RECT rect{};
    ::GetWindowRect(m_hWnd, &rect);
    // Reuses the popup's present corner, so the other part opens in the same place unless its size
    // forces a shift.
    ShowAt(POINT{rect.left, rect.top}, m_nPart == 0 ? 1 : 0);
  }
  if (m_hPrevFocus) ::SetFocus(m_hPrevFocus);
}

LRESULT CxSkinToolTip::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      // Clicking the tip must not take activation from the dialog; the click itself is still
      // delivered.
      return MA_NOACTIVATE;
    case WM_SETFOCUS:
      // For this message wParam is the window losing the focus, which OnPopupClick gives it back
      // to.
      m_hPrevFocus = reinterpret_cast<HWND>(wParam);
      break;
    case WM_PAINT:
      OnPaintTip();
      return 0;
    case WM_TIMER:
      OnTimerFired(static_cast<UINT_PTR>(wParam));
      return 0;
    case WM_LBUTTONDOWN:
      OnPopupClick();
      return 0;
    case WM_SETFONT: {
      const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
      LOGFONTW font{};
      // A null or unreadable font handle falls back to the default font. The tip keeps its own
      // copy, so the sender's handle is not held.
      if (!wParam || ::GetObjectW(reinterpret_cast<HGDIOBJ>(wParam), sizeof(font), &font) != sizeof(font))
        font = GetDefaultFont();
      SetTipFont(font, TRUE);
      return result;
    }
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(m_hFont);
    case WM_SETTINGCHANGE: {
      const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
      if (m_bSystemFont) SetTipFont(GetDefaultFont(), TRUE);
      return result;
    }
    case WM_DESTROY:
      ::KillTimer(m_hWnd, kDelayTimer);
      ::KillTimer(m_hWnd, kPollTimer);
      break;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
