/*
 * Runs a dialog as a layered window whose whole picture, with per-pixel alpha, is composed in a
 * memory DC and handed to the system. Attach must come first, since it supplies the host window
 * and that DC. ScaleBackground or AdoptScaledBackground then sets the window size, builds a
 * lasting copy of the background and a back buffer, and centres the host. Each repaint copies the
 * background into the back buffer, paints the children over it and updates the window. Mouse moves
 * are routed to the child under the pointer, with one hovered child remembered between calls.
 */
#include "panel/ui/window/layer_dialog.h"

#include "panel/ui/draw_helpers.h"
#include "panel/ui/layout_record.h"
#include "platform/gui/gdiplus/gdiplus.h"

using namespace Gdiplus;

IMPLEMENT_DYNAMIC(CLayerDialog, CLayerWnd)

CLayerDialog::CLayerDialog() = default;

CLayerDialog::~CLayerDialog() {
  delete m_pBackgroundImage;
  delete m_pScaledBackground;
  // GDI does not delete a bitmap that is still selected into a DC, so the back buffer is taken out
  // and deleted while the memory DC still exists.
  SelectBackBuffer(nullptr);
  m_background.Release();
  m_lock.Delete();
  if (m_hMemDC) ::DeleteDC(m_hMemDC);
}

// The dialog's window must already exist, because its handle is used at once. UpdateLayeredWindow
// works only on a window with the layered style that is added here.
void CLayerDialog::Attach(CWnd* dialog) {
  SetHostWnd(dialog);
  const LONG style = ::GetWindowLongW(dialog->m_hWnd, GWL_EXSTYLE);
  ::SetWindowLongW(dialog->m_hWnd, GWL_EXSTYLE, style | WS_EX_LAYERED);
  // A second Attach keeps the existing DC, and with it the selected back buffer.
  if (!m_hMemDC) {
    HDC windowDc = ::GetDC(dialog->m_hWnd);
    m_hMemDC = ::CreateCompatibleDC(windowDc);
    ::ReleaseDC(dialog->m_hWnd, windowDc);
  }
  ::SetBkMode(m_hMemDC, TRANSPARENT);
}

// Puts the previous bitmap back, deletes the back buffer and selects `bitmap` (when given) instead.
void CLayerDialog::SelectBackBuffer(HBITMAP bitmap) {
  // The old bitmap has to leave the DC before it can be deleted, so the order of these steps
  // matters.
  if (m_hMemDC && m_hPrevBitmap) ::SelectObject(m_hMemDC, m_hPrevBitmap);
  m_hPrevBitmap = nullptr;
  if (m_hBackBuffer) ::DeleteObject(m_hBackBuffer);
  m_hBackBuffer = bitmap;
  // Remembers the bitmap the DC held before, so that the next call or the destructor can put it
  // back.
  if (bitmap && m_hMemDC) m_hPrevBitmap = ::SelectObject(m_hMemDC, bitmap);
}

void CLayerDialog::CreateBackBuffer(int width, int height) {
  SelectBackBuffer(nullptr);
  // Without a scaled background there is nothing to show, and the DC is left without a back
  // buffer.
  if (!m_pScaledBackground) return;
  m_bitmapInfo = BITMAPINFO{};
  m_bitmapInfo.bmiHeader.biSize = 40;
  m_bitmapInfo.bmiHeader.biWidth = width;
  m_bitmapInfo.bmiHeader.biHeight = height;
  m_bitmapInfo.bmiHeader.biPlanes = 1;
  m_bitmapInfo.bmiHeader.biBitCount = 32;
  m_bitmapInfo.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // The pixel pointer is not kept, because all drawing goes through the DC.
  SelectBackBuffer(::CreateDIBSection(nullptr, &m_bitmapInfo, DIB_RGB_COLORS, &bits, nullptr, 0));
}

// Fills m_background, the untouched copy of the picture that repaints take their background from.
// The back buffer cannot serve for this, as the children are drawn over it.
void CLayerDialog::PrepareBackground(int width, int height) {
  if (m_background.GetDC()) m_background.Release();
  CreateBackBuffer(width, height);
  if (!m_pScaledBackground || !m_hMemDC) return;
  if (!m_background.Create(m_hMemDC, width, height)) return;
  Graphics graphics(m_background.GetDC());
  graphics.DrawImage(m_pScaledBackground, 0, 0, width, height);
}

// An empty path keeps the current image. A new one does not show until the background is scaled
// again.
void CLayerDialog::SetBackgroundImage(const std::u16string& path) {
  if (path.empty()) return;
  delete m_pBackgroundImage;
  m_pBackgroundImage = LoadBitmapFromFile(path.c_str());
}

// A width or height of 0 takes the image's own size. Without an image the background becomes plain
// opaque grey of the given size.
void CLayerDialog::ScaleBackground(int width, int height, GraphicsPath* clip, int borderWidth, DWORD borderColour) {
  delete m_pScaledBackground;
  m_pScaledBackground = nullptr;
  if (m_pBackgroundImage) {
    if (width == 0) width = static_cast<int>(m_pBackgroundImage->GetWidth());
    if (height == 0) height = static_cast<int>(m_pBackgroundImage->GetHeight());
    m_nWindowWidth = width;
    m_nWindowHeight = height;
    m_pScaledBackground = new Bitmap(width, height, PixelFormat32bppARGB);
    Graphics graphics(m_pScaledBackground);
    graphics.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    if (clip) graphics.SetClip(clip, CombineModeReplace);
    DrawImageStretched(&graphics, m_pBackgroundImage, RECT{0, 0, width, height}, GetStretchMode(), 0, FALSE);
    if (borderWidth > 0 && clip) {
      // A pen stroke is centred on its path, so with the clip still set the outer half of the
      // border would be cut off.
      graphics.ResetClip();
      Pen pen(Color(borderColour), static_cast<REAL>(borderWidth));
      graphics.DrawPath(&pen, clip);
    }
  } else {
    m_nWindowWidth = width;
    m_nWindowHeight = height;
    m_pScaledBackground = new Bitmap(width, height, PixelFormat32bppARGB);
    Graphics graphics(m_pScaledBackground);
    graphics.Clear(Color(0xFF808080));
  }
  FinishBackground(width, height);
}

// Takes ownership of `scaled`, which is deleted on the next change or in the destructor. Null
// drops the current background and leaves the window size as it was.
void CLayerDialog::AdoptScaledBackground(Bitmap* scaled) {
  delete m_pScaledBackground;
  m_pScaledBackground = scaled;
  if (!scaled) return;
  m_nWindowWidth = static_cast<int>(scaled->GetWidth());
  m_nWindowHeight = static_cast<int>(scaled->GetHeight());
  FinishBackground(m_nWindowWidth, m_nWindowHeight);
}

// Expects m_pScaledBackground to be set, since it is used without a check; both callers see to
// that.
void CLayerDialog::FinishBackground(int width, int height) {
  PrepareBackground(width, height);
  HBITMAP converted = nullptr;
  m_pScaledBackground->GetHBITMAP(Color(0), &converted);
  // The bitmap converted from the background replaces the one PrepareBackground created, and
  // SelectBackBuffer deletes that one. If the conversion fails, the earlier buffer stays in use.
  if (converted) SelectBackBuffer(converted);

  CWnd* host = GetHostWnd();
  if (!host) return;
  int cx = ::GetSystemMetrics(SM_CXSCREEN) / 2;
  int cy = ::GetSystemMetrics(SM_CYSCREEN) / 2;
  // The dialog is centred on its parent or owner window, or on the primary screen when it has
  // none.
  if (HWND owner = ::GetParent(host->m_hWnd)) {
    RECT ownerRect{};
    ::GetWindowRect(owner, &ownerRect);
    cx = (ownerRect.left + ownerRect.right) / 2;
    cy = (ownerRect.top + ownerRect.bottom) / 2;
  }
  if (m_pScaledBackground) {
    width = static_cast<int>(m_pScaledBackground->GetWidth());
    height = static_cast<int>(m_pScaledBackground->GetHeight());
  }
  // Right and bottom are counted from left and top, so odd sizes lose no pixel to the halving: a
  // width of 101 around 500 runs from 450 to 551.
  const RECT placed{cx - width / 2, cy - height / 2, cx - width / 2 + width, cy - height / 2 + height};
  SetRect(placed, FALSE);
  ::MoveWindow(host->m_hWnd, placed.left, placed.top, width, height, FALSE);
}

void CLayerDialog::DrawBackground(HDC dc, const RECT* clipRect) {
  if (!m_background.GetDC()) return;
  // Source and target use the same coordinates, so a partial repaint lines up with the rest of the
  // picture.
  const RECT area = clipRect ? *clipRect : GetClientRect();
  ::BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, m_background.GetDC(), area.left,
           area.top, SRCCOPY);
}

void CLayerDialog::Paint(HDC dc, const RECT* clipRect) {
  // The background has to come first, because it overwrites the area and would wipe out the
  // children.
  DrawBackground(dc, clipRect);
  CLayerWnd::Paint(dc, clipRect);
}

void CLayerDialog::Present(BOOL full, const RECT& windowRect, const RECT* rect) {
  CWnd* host = GetHostWnd();
  if (host) sim::gui::drawn::Forget(host->m_hWnd, full ? nullptr : rect);
  // A null rectangle means a full repaint too, whatever `full` says.
  if (full || !rect) {
    Paint(m_hMemDC, nullptr);
  } else {
    HRGN region = ::CreateRectRgnIndirect(rect);
    ::SelectClipRgn(m_hMemDC, region);
    Paint(m_hMemDC, rect);
    // Widens the clip to the whole window again; otherwise later painting into this DC would stay
    // confined to `rect`. SelectClipRgn works with a copy, so both regions can be deleted right
    // away.
    HRGN whole = ::CreateRectRgn(0, 0, m_nWindowWidth, m_nWindowHeight);
    ::SelectClipRgn(m_hMemDC, whole);
    ::DeleteObject(whole);
    ::DeleteObject(region);
  }
  if (!host) return;
  HDC screen = ::GetDC(nullptr);
  POINT destination{windowRect.left, windowRect.top};
  SIZE size{m_nWindowWidth, m_nWindowHeight};
  POINT source{0, 0};
  // The alpha of each pixel is combined with the constant alpha, which fades the window as a
  // whole.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, ConstantAlpha(), AC_SRC_ALPHA};
  ::UpdateLayeredWindow(host->m_hWnd, screen, &destination, &size, m_hMemDC, &source, 0, &blend, ULW_ALPHA);
  ::ReleaseDC(nullptr, screen);
}

void CLayerDialog::InvalidateRect(const RECT& rect, BOOL full) {
  CWnd* host = GetHostWnd();
  if (!host || !m_hMemDC) return;
  RECT windowRect{};
  ::GetWindowRect(host->m_hWnd, &windowRect);
  // Painting and the window update share one memory DC and back buffer, so the lock covers both
  // and keeps two invalidations from mixing.
  m_lock.Lock();
  Present(full, windowRect, &rect);
  m_lock.Unlock();
}

void CLayerDialog::RedrawElement(CLayerWnd* element) {
  if (!element) return;
  CWnd* host = GetHostWnd();
  if (!host || !m_hMemDC) return;
  // Only this element is painted, over whatever the back buffer holds, without restoring the
  // background beneath it. The whole buffer is then sent to the window.
  element->PaintAtHostOrigin(m_hMemDC);
  RECT windowRect{};
  ::GetWindowRect(host->m_hWnd, &windowRect);
  HDC screen = ::GetDC(nullptr);
  POINT destination{windowRect.left, windowRect.top};
  SIZE size{m_nWindowWidth, m_nWindowHeight};
  POINT source{0, 0};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, ConstantAlpha(), AC_SRC_ALPHA};
  ::UpdateLayeredWindow(host->m_hWnd, screen, &destination, &size, m_hMemDC, &source, 0, &blend, ULW_ALPHA);
  ::ReleaseDC(nullptr, screen);
}

// Must be called before a hovered element is destroyed, as the next mouse move would otherwise
// call into it. No leave notice is sent.
void CLayerDialog::ForgetHoverElement(CLayerWnd* element) {
  if (m_pHovered == element) m_pHovered = nullptr;
}

// The first move of a newly hovered element is in its own host-rectangle coordinates, like every later
// one, so that a control's entry state is computed where it will be tested.
void CLayerDialog::OnMouseMove(UINT flags, CPoint point) {
  CLayerWnd* found = ChildFromPoint(point);
  // A part of a container that takes the moves itself hovers that container.
  while (found && found != this && !found->TakesHoverMoves()) found = found->GetParent();
  // The dialog's own surface counts as no element.
  if (found == this) found = nullptr;
  if (!found) {
    if (m_pHovered) {
      CLayerWnd* left = m_pHovered;
      // Cleared before the call, so code run from OnMouseLeave no longer finds the element
      // recorded as hovered.
      m_pHovered = nullptr;
      left->OnMouseLeave();
    } else {
      ::SetCursor(CxSkinCtrl::SharedArrow() ? CxSkinCtrl::SharedArrow() : ::LoadCursorW(nullptr, IDC_ARROW));
    }
    return;
  }
  RECT hostRect{0, 0, 0, 0};
  found->GetHostRect(&hostRect);
  // With the pointer at (120, 45) and the element's rectangle starting at (100, 40), the element
  // receives (20, 5).
  const CPoint local(point.x - hostRect.left, point.y - hostRect.top);
  if (found == m_pHovered) {
    found->OnMouseMove(flags, local);
    return;
  }
  if (m_pHovered) {
    CLayerWnd* left = m_pHovered;
    m_pHovered = nullptr;
    left->OnMouseLeave();
  }
  // A disabled element gets neither hover nor move and is not remembered, so each further move
  // tests it again and it can take the hover once it is enabled.
  if (found->IsEnabled(TRUE)) {
    found->SetHover(TRUE);
    m_pHovered = found;
    found->OnMouseMove(flags, local);
  }
}
