/*
 * Scrolls a container's child controls and draws the panel with its children by way of an
 * off-screen surface. A scroll call first changes the wanted position (m_nPosX, m_nPosY);
 * AnimateScroll then moves the children from the shown position (m_nShownX, m_nShownY) towards it
 * and redraws at each step. Paint copies the target into the surface, adds the background, lets
 * the base draw into it and puts the result back, plainly or as one transformed or faded image.
 * The background image belongs to the panel and is deleted with it.
 */
#include "panel/ui/controls/skin_panel.h"

#include <algorithm>
#include <vector>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/layout_record.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

bool Contains(const RECT& r, CPoint p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// A memory DC holding a bitmap compatible with another DC, freed with the object.
class Surface {
 public:
  // The bitmap is made from the given DC, not from the new memory DC, whose initial monochrome
  // bitmap would make this one monochrome too.
  Surface(HDC dc, int width, int height) {
    m_hDC = ::CreateCompatibleDC(dc);
    m_hBitmap = ::CreateCompatibleBitmap(dc, width, height);
    if (m_hDC && m_hBitmap) m_hDisplaced = ::SelectObject(m_hDC, m_hBitmap);
  }
  // The order matters: GDI does not delete a bitmap that is still selected, so the displaced one
  // goes back in first.
  ~Surface() {
    if (m_hDC && m_hDisplaced) ::SelectObject(m_hDC, m_hDisplaced);
    if (m_hDC) ::DeleteDC(m_hDC);
    if (m_hBitmap) ::DeleteObject(m_hBitmap);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  bool Ok() const { return m_hDC && m_hBitmap && m_hDisplaced; }
  HDC DC() const { return m_hDC; }
  HBITMAP Bitmap() const { return m_hBitmap; }

 private:
  HDC m_hDC = nullptr;
  HBITMAP m_hBitmap = nullptr;
  HGDIOBJ m_hDisplaced = nullptr;
};

}  // namespace

IMPLEMENT_DYNAMIC(CxSkinPanel, CxSkinCtrl)

CxSkinPanel::~CxSkinPanel() {
  delete m_pBackground;
  m_pBackground = nullptr;
}

BOOL CxSkinPanel::SetBackgroundImage(Image* image) {
  // Handing in the current image again must not delete it. Null removes the background.
  if (image != m_pBackground) delete m_pBackground;
  m_pBackground = image;
  return TRUE;
}

void CxSkinPanel::SetScrollRange(int range, BOOL bVertical) {
  if (range < 0) return;
  (bVertical ? m_nRangeY : m_nRangeX) = range;
}

void CxSkinPanel::SetPageSize(int size, BOOL bVertical) {
  if (size < 0) return;
  (bVertical ? m_nPageY : m_nPageX) = size;
}

void CxSkinPanel::SetScrollPos(int pos, BOOL bVertical, BOOL bSmooth) {
  (bVertical ? m_nPosY : m_nPosX) = pos;
  // A single step goes straight to the last-step branch of AnimateScroll, which takes the whole
  // distance at once.
  AnimateScroll(bSmooth ? 20 : 1);
}

BOOL CxSkinPanel::ScrollForward(BOOL bVertical) {
  if (!ScrollBy(bVertical, bVertical ? m_nPageY : m_nPageX)) return FALSE;
  AnimateScroll(20);
  return TRUE;
}

BOOL CxSkinPanel::ScrollBack(BOOL bVertical) {
  if (!ScrollBy(bVertical, -(bVertical ? m_nPageY : m_nPageX))) return FALSE;
  AnimateScroll(20);
  return TRUE;
}

// Changes the wanted position only; the caller must run AnimateScroll to move the children. With
// range 250 and page 100, a position of 200 becomes 300, is cut to 250 and gives TRUE; the next
// page forward ends at 250 again and gives FALSE.
BOOL CxSkinPanel::ScrollBy(BOOL bVertical, int delta) {
  const int range = bVertical ? m_nRangeY : m_nRangeX;
  if (range == 0) return FALSE;
  const int beforeX = m_nPosX, beforeY = m_nPosY;
  int& pos = bVertical ? m_nPosY : m_nPosX;
  pos += delta;
  if (pos > range) pos = range;
  else if (pos < 0) pos = 0;
  return (m_nPosX != beforeX || m_nPosY != beforeY) ? TRUE : FALSE;
}

// The children move by the difference between where they stand and the new position, spread over the
// steps with a float accumulator; the last step takes what is left so they end exactly there.
void CxSkinPanel::AnimateScroll(int steps) {
  // Scrolling forward moves the children back: from 0 to 50 the difference is -50.
  const int dx = m_nShownX - m_nPosX;
  const int dy = m_nShownY - m_nPosY;
  const int qx = dx / steps, qy = dy / steps;
  // The share of the division's remainder due at each step. For -50 in 20 steps the quotient is -2
  // and the share -0.5; now and then a step therefore moves -3. The first 19 steps make -47, and
  // the last takes the remaining -3.
  const float fx = static_cast<float>(dx - qx * steps) / steps;
  const float fy = static_cast<float>(dy - qy * steps) / steps;
  float ax = 0, ay = 0;
  int sx = 0, sy = 0;
  for (int i = 0; i < steps; ++i) {
    int mx = qx, my = qy;
    if (i < steps - 1) {
      ax += fx;
      if (ax > 1.0f) {
        mx = qx + 1;
        ax -= 1.0f;
      } else if (ax < -1.0f) {
        mx = qx - 1;
        ax += 1.0f;
      }
      ay += fy;
      if (ay > 1.0f) {
        my = qy + 1;
        ay -= 1.0f;
      } else if (ay < -1.0f) {
        my = qy - 1;
        ay += 1.0f;
      }
      sx += mx;
      sy += my;
    } else {
      mx = dx - sx;
      my = dy - sy;
    }
    for (CLayerWnd* child : m_children) {
      // Only skin controls scroll; other child layers keep their place.
      if (!child->IsKindOf(RUNTIME_CLASS(CxSkinCtrl))) continue;
      RECT r = child->GetRect();
      child->SetRect(RECT{r.left + mx, r.top + my, r.right + mx, r.bottom + my}, FALSE);
    }
    Invalidate(FALSE);
    // All steps run inside this one call, so each is drawn here through the host layer instead of
    // being left to a later paint. The loop itself has no wait: the time spent drawing sets the
    // pace.
    if (CLayerWnd* root = GetHostLayer()) {
      std::vector<CLayerWnd*> pending;
      root->CollectFrameElements(pending);
      for (CLayerWnd* element : pending) root->RedrawElement(element);
    }
  }
  // The next animation measures its distance from here.
  m_nShownX = m_nPosX;
  m_nShownY = m_nPosY;
  Invalidate(FALSE);
}

BOOL CxSkinPanel::OnMouseWheel(UINT flags, short delta, CPoint point) {
  if (!m_bVisible || !IsEnabled(TRUE)) return FALSE;
  // Children are asked first, from the last to the first, so a nested panel that can still scroll
  // takes the wheel before this one.
  for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
    if ((*it)->OnMouseWheel(flags, delta, point)) return TRUE;
  RECT screen = GetClientRect();
  ClientToScreen(&screen);
  if (!Contains(screen, point)) return FALSE;
  IHandler* handler = FindHandler();
  // A negative delta pages forward. The horizontal axis gets its turn only when the vertical one
  // did not move, being at its end or without a range or page size. The handler hears of the new
  // position after the animation.
  if (ScrollBy(TRUE, delta < 0 ? m_nPageY : -m_nPageY)) {
    AnimateScroll(20);
    if (handler) handler->OnPanelScroll(TRUE, m_nPosY);
    return TRUE;
  }
  if (ScrollBy(FALSE, delta < 0 ? m_nPageX : -m_nPageX)) {
    AnimateScroll(20);
    if (handler) handler->OnPanelScroll(FALSE, m_nPosX);
    return TRUE;
  }
  return FALSE;
}

// The opacities multiply: transparency 20 at fade level 50 gives 100 - 80 * 50 / 100 = 60.
int CxSkinPanel::FadeTransparency(int transparency, int fadeLevel) {
  return 100 - (100 - transparency) * (100 - fadeLevel) / 100;
}

BOOL CxSkinPanel::Create() {
  if (IsCreated()) return TRUE;
  const RECT rect = m_layout.Box();
  return CLayerWnd::Create(rect, m_pParentElement, static_cast<UINT>(m_nCtrlId));
}

void CxSkinPanel::Paint(HDC dc, const RECT* updateRect) {
  const bool faded = m_pAnimation && m_nFadeLevel > 0;
  const bool drawn = HasTransform() || faded;
  const RECT client = GetClientRect();
  // Drawn transformed, the surface is the untransformed panel that the transform maps onto the window.
  int w = client.right - client.left, h = client.bottom - client.top;
  if (drawn && m_layout.width > 0 && m_layout.height > 0) {
    w = m_layout.width;
    h = m_layout.height;
  }
  if (w <= 0 || h <= 0) return;
  // What lies under the panel's children covers whatever of its siblings' drawing it meets.
  if (m_pBackground)
    layout_record::NoteImage(m_pBackground, RECT{0, 0, m_layout.width, m_layout.height}, layout_record::Kind::Background);
  else
    layout_record::NotePlace();  // a page without a background still lies where its children are placed
  // Drawn as it stands, only the part the target shows needs a surface: a panel larger than the largest
  // bitmap (32767 px) is drawn all the same.
  if (RECT shown{}; !drawn && ::GetClipBox(dc, &shown) != ERROR) {
    // The right and bottom edges count, not the clip box's width and height, because the surface
    // starts at the panel's origin.
    w = std::min<int>(w, shown.right);
    h = std::min<int>(h, shown.bottom);
    if (w <= 0 || h <= 0) return;
  }
  Surface surface(dc, w, h);
  if (!surface.Ok()) return;
  // The surface starts as a copy of the target, so pixels that nothing draws over come back
  // unchanged.
  HDC mem = surface.DC();
  ::BitBlt(mem, 0, 0, w, h, dc, 0, 0, SRCCOPY);
  // The snapshot already holds the background image, drawn by SaveBackground with its
  // transparency, so the image is not drawn again over it.
  if (HDC snapshot = GetBackgroundSnapshot()) {
    ::BitBlt(mem, 0, 0, w, h, snapshot, 0, 0, SRCCOPY);
  } else if (m_pBackground) {
    Graphics graphics(mem);
    DrawImageStretched(&graphics, m_pBackground, RECT{0, 0, m_layout.width, m_layout.height}, GetStretchMode(),
                       m_nTransparency, FALSE);
  }
  CLayerWnd::Paint(mem, updateRect);
  if (!drawn) {
    ::BitBlt(dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
    return;
  }
  std::unique_ptr<Bitmap> composed(Bitmap::FromHBITMAP(surface.Bitmap(), nullptr));
  if (!composed || composed->GetLastStatus() != Ok) return;
  Graphics graphics(dc);
  ApplyTransform(&graphics);
  // A frame of a page's fade or zoom: bilinear keeps the panel-sized image within a frame's time.
  graphics.SetInterpolationMode(InterpolationModeBilinear);
  const int transparency = faded ? FadeTransparency(m_nTransparency, m_nFadeLevel) : m_nTransparency;
  DrawImageStretched(&graphics, composed.get(), RECT{0, 0, w, h}, kStretchFill, transparency, FALSE);
  graphics.ResetTransform();
}

BOOL CxSkinPanel::SaveBackground(HDC dc) {
  if (!m_pBackground) return TRUE;
  CxSkinCtrl::SaveBackground(dc);
  // Asked for only after the base call. Without a snapshot, Paint draws the image itself.
  if (HDC snapshot = GetBackgroundSnapshot()) {
    Graphics graphics(snapshot);
    ApplyTransform(&graphics);
    DrawImageStretched(&graphics, m_pBackground, RECT{0, 0, m_layout.width, m_layout.height}, GetStretchMode(),
                       m_nTransparency, FALSE);
  }
  return TRUE;
}
