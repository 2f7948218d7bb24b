/*
 * Runs a popup menu from layout to the report of what was chosen. TrackPopup measures the items,
 * places the window, cuts the callout shape and shows it; PaintRoot then gives the items their
 * rectangles, which the mouse handlers hit-test against. Mouse moves keep the hover index, open
 * submenus and start the glow timer, whose ticks repaint straight to the layered window. A release
 * records the chosen item and hides the menu, and OnShowWindow turns that hiding into the
 * listener's calls, so the choice has to be recorded before the window is hidden.
 */
#include "panel/ui/controls/skin_menu.h"

#include <algorithm>
#include <memory>

#include "panel/ui/handler_interface.h"
#include "panel/ui/layout_record.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "panel/ui/window/skin_tooltip.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

// The right and bottom edges lie outside, so a point on the border of two adjoining rectangles
// belongs to one of them.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

void Shift(RECT& r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

}  // namespace

IMPLEMENT_DYNAMIC(CxSkinMenu, CxSkinDialog)

BEGIN_MESSAGE_MAP(CxSkinMenu, CxSkinDialog)
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_TIMER()
  ON_WM_SHOWWINDOW()
  ON_WM_ACTIVATE()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_SETCURSOR()
  ON_WM_CLOSE()
END_MESSAGE_MAP()

CxSkinMenu::CxSkinMenu() { SetDragEnabled(FALSE); }

// The window goes while this object still answers its messages; then the items.
CxSkinMenu::~CxSkinMenu() {
  if (m_hWnd) DestroyWindow();
  // Deleting an item also deletes the submenu it owns, so a whole tree of menus goes with its
  // root.
  for (CxSkinMenuItem* item : m_items) delete item;
  m_items.clear();
}

// An owner that is not a menu gives null here, which is where HideMenu's walk up the chain ends.
void CxSkinMenu::SetParentObject(IxSkinObject* parent) { m_pParentMenu = dynamic_cast<CxSkinMenu*>(parent); }

void CxSkinMenu::AddItem(IxSkinMenuItem* item) {
  // An item of another class is ignored and not taken over. Add an item once, because the
  // destructor deletes every entry of the list.
  auto* own = dynamic_cast<CxSkinMenuItem*>(item);
  if (!own) return;
  own->SetParentSkinObject(this);
  m_items.push_back(own);
}

IxSkinMenuItem* CxSkinMenu::GetItem(UINT index) { return index < m_items.size() ? m_items[index] : nullptr; }

void CxSkinMenu::RemoveItem(UINT index) {
  if (index >= m_items.size()) return;
  CxSkinMenuItem* item = m_items[index];
  m_items.erase(m_items.begin() + index);
  // Both references to the item are cleared before it is deleted. A hover index behind it moves
  // down by one: with item 3 hovered, removing item 1 leaves the hover at 2, still on the same
  // item.
  if (m_pChosen == item) m_pChosen = nullptr;
  if (m_nHover == static_cast<int>(index)) m_nHover = -1;
  else if (m_nHover > static_cast<int>(index)) --m_nHover;
  delete item;
}

void CxSkinMenu::EnableItem(const std::u16string& name, BOOL enable) {
  for (CxSkinMenuItem* item : m_items)
    if (item->GetName() == name) item->SetFlags(enable ? 0 : CxSkinMenuItem::kDisabled);
}

void CxSkinMenu::SetBackgroundMargin(int left, int top, int right, int bottom) {
  m_rcBackMargin = RECT{left, top, right, bottom};
  m_rcStoredMargin = m_rcBackMargin;
}

// With the arrow on top (2) the top and bottom margins trade places. The stored copy keeps the
// order as set, so switching back restores it: a stored top of 5 and bottom of 15 become 15 and 5
// for align 2, and 5 and 15 again for the others.
void CxSkinMenu::SetTrackingAlign(int align) {
  if (align == m_nAlign) return;
  m_nAlign = align;
  m_rcBackMargin.top = align == 2 ? m_rcStoredMargin.bottom : m_rcStoredMargin.top;
  m_rcBackMargin.bottom = align == 2 ? m_rcStoredMargin.top : m_rcStoredMargin.bottom;
}

// An attached handler wins over the listener. A submenu without a handler of its own reports
// through the listener that CxSkinMenuItem::SetSubMenu gave it.
IxSkinMenuListener* CxSkinMenu::Listener() {
  if (IHandler* handler = GetHandler()) return handler;
  return m_pListener;
}

BOOL CxSkinMenu::TrackPopup(int x, int y) {
  if (m_items.empty()) return FALSE;
  const RECT& m = m_rcBackMargin;
  m_nWidth = m.left + m.right;
  m_nHeight = m.top + m.bottom;
  for (CxSkinMenuItem* item : m_items) {
    int w = item->Measure(nullptr);
    // With a maximum of 200 and dynamic width, items measuring 120 and 260 count as 120 and 200;
    // without dynamic width both count as 200. Side margins of 8 then make the menu 216 wide and
    // its items 200.
    m_nHeight += item->GetHeight();
    // Without a maximum there is no limit: measured widths stand, the widest sets the menu.
    if (m_nMaxWidth > 0 && (w > m_nMaxWidth || !m_bDynamicWidth)) w = m_nMaxWidth;
    w += m.left + m.right;
    m_nWidth = std::max(m_nWidth, w);
  }
  // The item area is in window coordinates. PaintRoot stacks the rows from its top, and the mouse
  // handlers use it as their first test.
  m_rcItems = RECT{m.left, m.top, m_nWidth - m.right, m_nHeight - m.bottom};
  m_nItemWidth = m_nWidth - m.left - m.right;

  RECT work{0, 0, 0, 0};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT r{x + m_ptOffset.x, y + m_ptOffset.y, x + m_ptOffset.x + m_nWidth, y + m_ptOffset.y + m_nHeight};
  int dx = 0, dy = 0;
  if (m_nAlign == 1 || m_nAlign == 2) {
    // Above the point, the window's bottom edge rather than its top sits at the requested y.
    if (m_nAlign == 1) Shift(r, 0, -m_nHeight);
    dx = r.right > work.right ? work.right - r.right : r.left < 0 ? -r.left : 0;
  } else {
    // A menu beside the point is pushed back only from the bottom of the work area; the other two
    // alignments are corrected only sideways.
    dy = r.bottom > work.bottom ? work.bottom - r.bottom : 0;
  }
  Shift(r, dx, dy);

  const int W = m_nWidth, H = m_nHeight;
  if (m_nAlign == 0) {
    const int a = m_rcItemMargin.left;
    // The arrow moves against the window's correction, so its tip keeps pointing at the same
    // place. With a margin of 10, the tip normally lies at 10 + 12 = 22; if the window was pushed
    // up by 30, e becomes 42 and the tip lies at 52, the same screen row. The upper bound keeps
    // the arrow's base 12 pixels clear of the bottom corner.
    const int e = std::min(12 - dy, H - 2 * a - 12);
    m_callout = {{a, 0}, {W - 1, 0}, {W - 1, H - 1}, {a, H - 1}, {a, 2 * a + e}, {0, a + e}, {a, e}, {a, 0}};
  } else {
    const int a = m_rcItemMargin.bottom;
    // The same balance sideways: a window pushed left has a negative dx, which moves the arrow
    // right by as much.
    const int e = std::min(12 - dx, W - 2 * a - 12);
    if (m_nAlign == 1)
      m_callout = {{0, 0}, {W - 1, 0}, {W - 1, H - a}, {2 * a + e, H - a}, {a + e, H - 1}, {e, H - a}, {0, H - a}, {0, 0}};
    else
      m_callout = {{0, H - 1}, {W - 1, H - 1}, {W - 1, a}, {2 * a + e, a}, {a + e, -1}, {e, a}, {0, a}, {0, H - 1}};
  }
  std::vector<Point> corners;
  for (const POINT& p : m_callout) corners.emplace_back(p.x, p.y);
  GraphicsPath path(FillModeAlternate);
  path.AddPolygon(corners.data(), static_cast<INT>(corners.size()));
  m_root.ScaleBackground(W, H, &path, 2, 0xFFD3D3D3);

  // Without a window the layout and the callout are still worked out, but nothing is shown.
  if (!m_hWnd) return FALSE;
  ::MoveWindow(m_hWnd, r.left, r.top, W, H, FALSE);
  ShowWindow(SW_SHOW);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  // Comes after the move, because Present reads the window's current rectangle.
  Present();
  return TRUE;
}

void CxSkinMenu::ScaleRootBackground(int width, int height, GraphicsPath* clip, int borderWidth, DWORD borderColour) {
  BuildCallout(width, height, clip, borderWidth, borderColour);
}

void CxSkinMenu::BuildCallout(int width, int height, GraphicsPath* clip, int borderWidth, DWORD borderColour) {
  Bitmap* image = m_root.GetBackgroundImage();
  if (image) {
    // A zero dimension takes the image's own size; without an image it stays zero and nothing is
    // built.
    if (width == 0) width = static_cast<int>(image->GetWidth());
    if (height == 0) height = static_cast<int>(image->GetHeight());
  }
  if (width <= 0 || height <= 0) return;
  auto* callout = new Bitmap(width, height, PixelFormat32bppARGB);
  {
    // The inner block ends the Graphics before the bitmap is handed to the root, since GDI+ should
    // not have it still attached to a bitmap in use elsewhere.
    Graphics graphics(callout);
    graphics.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    if (clip) graphics.SetClip(clip, CombineModeReplace);
    if (image) {
      graphics.DrawImage(image, 0, 0, width, height);
    } else {
      SolidBrush fill{Color(m_crBack)};
      graphics.FillRectangle(&fill, 0, 0, width, height);
    }
    if (borderWidth > 0 && clip) {
      // The pen is centred on the path, so with the clip still set the outer half of the border
      // would be cut off.
      graphics.ResetClip();
      Pen pen(Color(borderColour), static_cast<REAL>(borderWidth));
      graphics.DrawPath(&pen, clip);
    }
  }
  m_root.AdoptScaledBackground(callout);
}

void CxSkinMenu::PaintRoot(HDC dc, const RECT* clipRect) {
  m_root.DrawBackground(dc, clipRect);
  CxSkinToolTip* tip = GetToolTip();
  // Tools carry the ids 1 to m_nToolCount. They are dropped and registered anew on each paint,
  // because texts, positions and truncation may have changed since the last one.
  if (tip)
    for (int id = m_nToolCount; id >= 1; --id) tip->RemoveTool(&m_root, id);
  m_nToolCount = 0;
  int y = m_rcItems.top;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CxSkinMenuItem* item = m_items[i];
    const int h = item->GetHeight();
    // Hit tests rely on this rectangle, so an item cannot be hit before the menu has been painted
    // once.
    item->SetRect(POINT{m_rcItems.left, y}, SIZE{m_nItemWidth, h});
    {
      const std::u16string name = item->GetName().empty() ? item->GetText() : item->GetName();
      layout_record::ElementScope painting(item, m_hWnd, name,
                                           RECT{m_rcItems.left, y, m_rcItems.left + m_nItemWidth, y + h});
      item->Draw(dc, static_cast<int>(i) == m_nHover ? TRUE : FALSE);
    }
    // Asked after Draw, which is what works out whether the text fits.
    if (tip && item->IsTextTruncated()) {
      const RECT rect{m_rcItems.left, y, m_rcItems.left + m_nItemWidth, y + h};
      const std::u16string text = item->GetText();
      tip->AddTool(&m_root, text.c_str(), &rect, ++m_nToolCount);
    }
    y += h;
  }
}

void CxSkinMenu::Present() {
  if (!m_hWnd) return;
  RECT window{};
  ::GetWindowRect(m_hWnd, &window);
  m_root.GetLock()->Lock();
  m_root.Present(TRUE, window, nullptr);
  m_root.GetLock()->Unlock();
}

void CxSkinMenu::RedrawItem(int index) {
  // Accepts the hover index as it is: -1 for no item does nothing.
  if (index < 0 || index >= GetItemCount()) return;
  RECT rect{};
  m_items[static_cast<size_t>(index)]->GetRect(&rect);
  m_root.InvalidateRect(rect, FALSE);
}

void CxSkinMenu::HideMenu() {
  ShowWindow(SW_HIDE);
  // The walk goes upwards, so a choice in a submenu closes the whole chain. The submenu is hidden
  // first and therefore reports first.
  if (m_pParentMenu && m_pParentMenu->m_hWnd && m_pParentMenu->IsWindowVisible()) m_pParentMenu->HideMenu();
}

// ---- Messages ----
void CxSkinMenu::OnMouseMove(UINT flags, CPoint point) {
  int hit = -1;
  if (Inside(m_rcItems, point)) {
    for (size_t i = 0; i < m_items.size(); ++i) {
      if (m_items[i]->HitTestHover(point)) {
        hit = static_cast<int>(i);
        break;
      }
    }
    if (hit >= 0) {
      CxSkinMenuItem* item = m_items[static_cast<size_t>(hit)];
      CxSkinMenu* sub = item->GetSubMenu();
      // An item without a submenu closes the open one. A point that hits no item, such as a
      // separator, leaves it open, so the pointer can cross it on the way.
      if (sub != m_pOpenSubMenu) {
        // Hidden directly and not through HideMenu, which would take this menu down as well.
        if (m_pOpenSubMenu && m_pOpenSubMenu->m_hWnd) m_pOpenSubMenu->ShowWindow(SW_HIDE);
        // Set before the submenu is shown, because OnActivate looks at it when activation passes
        // from this menu to the submenu.
        m_pOpenSubMenu = sub;
        if (sub) {
          RECT rect{};
          item->GetRect(&rect);
          POINT anchor{rect.right, (rect.top + rect.bottom) / 2};
          ::ClientToScreen(m_hWnd, &anchor);
          sub->SetTrackingAlign(0);
          sub->TrackPopup(anchor.x, anchor.y);
        }
      }
    }
  }
  // The glow restarts from zero only when the hovered item changes; moves within one item let it
  // run on.
  if (hit != m_nHover) {
    const int old = m_nHover;
    m_nHover = hit;
    if (old != -1) RedrawItem(old);
    if (hit != -1) {
      m_nTick = 0;
      SetTimer(kGlowTimer, kGlowPeriodMs);
    }
  }
  ::SetCursor(::LoadCursorW(nullptr, m_nHover != -1 && !m_pOpenSubMenu ? IDC_HAND : IDC_ARROW));
  CxSkinDialog::OnMouseMove(flags, point);
}

// No element routing and no dragging; the capture brings the release back here when it happens outside.
void CxSkinMenu::OnLButtonDown(UINT, CPoint) {
  ::SetCapture(m_hWnd);
  Default();
}

void CxSkinMenu::OnLButtonUp(UINT, CPoint point) {
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  if (Inside(m_rcItems, point)) {
    for (CxSkinMenuItem* item : m_items) {
      if (item->HitTest(point)) {
        // Recorded before hiding, since hiding reaches OnShowWindow at once and the choice is
        // reported from there. A release on a separator, a disabled item or the margin leaves the
        // menu open.
        m_pChosen = item;
        HideMenu();
        break;
      }
    }
  } else {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    if (!Inside(client, point)) HideMenu();
  }
  Default();
}

void CxSkinMenu::OnTimer(UINT_PTR id) {
  if (id != kGlowTimer) {
    Default();
    return;
  }
  // The ticks 0 to 9 draw, about half a second at 50 ms each, and the next one stops the timer.
  if (m_nTick >= kGlowTicks) {
    KillTimer(kGlowTimer);
    return;
  }
  if (m_nHover >= 0 && m_nHover < GetItemCount()) {
    CxSkinMenuItem* item = m_items[static_cast<size_t>(m_nHover)];
    HDC buffer = m_root.GetMemoryDC();
    m_root.GetLock()->Lock();
    if (buffer) {
      // Starts from a fresh paint, so the layers of earlier ticks do not add up. The loop lays
      // none on the first tick and nine on the tenth; the item is drawn last to keep its text
      // above the glow.
      m_root.Paint(buffer, nullptr);
      for (int k = 0; k < m_nTick; ++k) item->DrawHighlight(buffer);
      item->Draw(buffer, TRUE);
      RECT window{};
      ::GetWindowRect(m_hWnd, &window);
      HDC screen = ::GetDC(nullptr);
      POINT destination{window.left, window.top};
      SIZE size{m_nWidth, m_nHeight};
      POINT source{0, 0};
      // Transparency is a percentage: 20 gives 80 * 255 / 100 = 204, and 0 gives the opaque 255.
      BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>((100 - GetTransparency()) * 255 / 100), AC_SRC_ALPHA};
      ::UpdateLayeredWindow(m_hWnd, screen, &destination, &size, buffer, &source, 0, &blend, ULW_ALPHA);
      ::ReleaseDC(nullptr, screen);
    }
    m_root.GetLock()->Unlock();
  }
  ++m_nTick;
}

void CxSkinMenu::OnShowWindow(BOOL show, UINT status) {
  CxSkinDialog::OnShowWindow(show, status);
  if (show) {
    m_nHover = -1;
    ::SetFocus(m_hWnd);
  } else {
    m_pOpenSubMenu = nullptr;
    KillTimer(kGlowTimer);
    if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  }
  const std::u16string name = GetName();
  if (IxSkinMenuListener* listener = Listener()) listener->OnMenuShow(name, show);
  if (show) return;
  // Read after OnMenuShow, so that an item removed during that call is already forgotten, and
  // cleared before OnMenuClosed, so that the choice is not reported again if the menu is reopened
  // from there. Closing without a choice reports id 0 and an empty name.
  CxSkinMenuItem* chosen = m_pChosen;
  m_pChosen = nullptr;
  if (IxSkinMenuListener* listener = Listener()) {
    if (chosen) listener->OnMenuClosed(name, chosen->GetId(), chosen->GetName());
    else listener->OnMenuClosed(name, 0, std::u16string());
  }
}

void CxSkinMenu::OnActivate(UINT state, CWnd* other, BOOL minimized) {
  CxSkinDialog::OnActivate(state, other, minimized);
  // The visibility test also ends the case where hiding the menu is itself what deactivates it.
  if (state != WA_INACTIVE || !IsWindowVisible()) return;
  if (m_pOpenSubMenu && m_pOpenSubMenu->m_hWnd && m_pOpenSubMenu->IsWindowVisible()) return;
  HideMenu();
}

// The picture reaches the screen through the layered window, so validating is enough; without it
// Windows would keep sending WM_PAINT.
void CxSkinMenu::OnPaint() { ::ValidateRect(m_hWnd, nullptr); }

BOOL CxSkinMenu::OnEraseBkgnd(CDC*) { return TRUE; }

// Claims the message, so that default processing does not replace the cursor chosen in
// OnMouseMove.
BOOL CxSkinMenu::OnSetCursor(CWnd*, UINT, UINT) { return TRUE; }

// Swallows WM_CLOSE, so a close request such as Alt+F4 does not reach the default handling that
// would destroy the window.
void CxSkinMenu::OnClose() {}
