/*
 * Draws one line of text in a small tool window whose right edge sits at an anchor point. SetText
 * measures the text and MoveTo stores the anchor; both move the window only while it is visible,
 * and Show applies the stored values when it brings the window up. Show also restarts a one-second
 * timer whose tick hides the window. Drawing is done in the background-erase handler through
 * CMemDC. Measuring uses the DC that OnCreate keeps, so Create has to come before the first
 * SetText.
 */
#include "panel/ui/controls/intelli_tip.h"

#include <cstring>

#include "panel/ui/controls/skin_ctrl.h"

// ---- CMemDC ----
CMemDC::CMemDC(CDC* target, const RECT& rect) : m_pTarget(target), m_rect(rect) {
  CreateCompatibleDC(target);
  // The bitmap is made compatible with the target, not with this DC: a new memory DC holds a
  // monochrome bitmap, and the copy would lose its colours.
  m_bitmap.CreateCompatibleBitmap(target, rect.right - rect.left, rect.bottom - rect.top);
  m_pOldBitmap = SelectObject(&m_bitmap);
}

CMemDC::~CMemDC() {
  m_pTarget->BitBlt(m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, this, 0, 0,
                    SRCCOPY);
  // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back first.
  if (m_pOldBitmap) SelectObject(m_pOldBitmap);
  m_bitmap.DeleteObject();
  DeleteDC();
}

// ---- CIntelliTip ----
BEGIN_MESSAGE_MAP(CIntelliTip, CWnd)
  ON_WM_CREATE()
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_TIMER()
  ON_WM_WINDOWPOSCHANGED()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CIntelliTip::~CIntelliTip() {
  if (m_hWnd) DestroyWindow();
}

BOOL CIntelliTip::Create(CWnd* parent) {
  m_pParent = parent ? parent : CWnd::FromHandle(::GetDesktopWindow());
  LPCWSTR className = AfxRegisterWndClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC | CS_GLOBALCLASS);
  return CreateEx(WS_EX_TOOLWINDOW, className, u"", WS_POPUP | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                  m_pParent ? m_pParent->m_hWnd : nullptr, nullptr);
}

void CIntelliTip::SetText(const std::u16string& text) {
  if (text == m_strText) return;
  m_strText = text;
  SIZE extent{0, 0};
  if (CDC* dc = CDC::FromHandle(m_hKeptDC)) {
    CFont* previous = dc->SelectObject(&m_font);
    const CSize measured = dc->GetTextExtent(m_strText.c_str(), static_cast<int>(m_strText.size()));
    extent = SIZE{measured.cx, measured.cy};
    if (previous) dc->SelectObject(previous);
  }
  // The padding matches the inner rectangle in OnEraseBkgnd, 4 pixels at each side and 2 above and
  // below: a text of 30 x 12 gives a window of 38 x 16.
  m_size = SIZE{extent.cx + 8, extent.cy + 4};
  if (m_hWnd && IsWindowVisible())
    SetWindowPos(nullptr, m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CIntelliTip::MoveTo(POINT anchor) {
  if (anchor.x == m_anchor.x && anchor.y == m_anchor.y) return;
  m_anchor = anchor;
  if (m_hWnd && IsWindowVisible())
    SetWindowPos(nullptr, m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CIntelliTip::Show() {
  if (!m_hWnd) return;
  // The text is drawn while erasing, so a visible window must be invalidated with erase to show a
  // new one.
  if (IsWindowVisible())
    Invalidate(TRUE);
  else
    SetWindowPos(nullptr, m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  KillTimer(kHideTimer);
  SetTimer(kHideTimer, 1000);
}

void CIntelliTip::Hide() {
  // The window shrinks to nothing, but m_size keeps the measured size for the next Show.
  if (m_hWnd) SetWindowPos(nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOACTIVATE);
}

BOOL CIntelliTip::GetTipFont(LOGFONTW* font) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    *font = metrics.lfStatusFont;
    return TRUE;
  }
  *font = LOGFONTW{};
  font->lfHeight = 15;
  font->lfWeight = 500;
  const std::u16string& face = CxSkinCtrl::DefaultFaceName();
  const size_t length = std::min<size_t>(face.size(), LF_FACESIZE - 1);
  std::memcpy(font->lfFaceName, face.c_str(), length * sizeof(WCHAR));
  font->lfFaceName[length] = 0;
  return TRUE;
}

int CIntelliTip::OnCreate(LPCREATESTRUCT create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  LOGFONTW font{};
  GetTipFont(&font);
  m_font.CreateFontIndirect(&font);
  if (CDC* dc = GetDC()) m_hKeptDC = dc->GetSafeHdc();
  return 0;
}

BOOL CIntelliTip::OnEraseBkgnd(CDC* dc) {
  RECT client{};
  GetClientRect(&client);
  CMemDC memory(dc, client);
  memory.SetBkMode(TRANSPARENT);
  memory.FillSolidRect(&client, ::GetSysColor(COLOR_INFOBK));
  CBrush black(RGB(0, 0, 0));
  memory.FrameRect(&client, &black);
  RECT inner{client.left + 4, client.top + 2, client.right - 4, client.bottom - 2};
  memory.SetTextColor(::GetSysColor(COLOR_INFOTEXT));
  CFont* previous = memory.SelectObject(&m_font);
  memory.TextOut(inner.left, inner.top, m_strText.c_str(), static_cast<int>(m_strText.size()));
  if (previous) memory.SelectObject(previous);
  return TRUE;
}

// Constructing CPaintDC sends the pending erase, which does the drawing, and validates the window;
// without it WM_PAINT would keep coming.
void CIntelliTip::OnPaint() { CPaintDC validate(this); }

void CIntelliTip::OnTimer(UINT_PTR id) {
  if (id != kHideTimer) {
    CWnd::OnTimer(id);
    return;
  }
  KillTimer(kHideTimer);
  Hide();
}

void CIntelliTip::OnWindowPosChanged(WINDOWPOS* pos) { CWnd::OnWindowPosChanged(pos); }

void CIntelliTip::OnDestroy() {
  // The DC is released while the window handle still exists.
  if (m_hKeptDC) ReleaseDC(CDC::FromHandle(m_hKeptDC));
  m_hKeptDC = nullptr;
  CWnd::OnDestroy();
  m_font.DeleteObject();
}
