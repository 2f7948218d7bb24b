// The root of a skinned window's element tree: it owns the window's 32-bit back buffer, its background
// image scaled to the window, its constant alpha and its hover tracking, and turns every invalidation
// coming up the tree into a repaint of the back buffer followed by UpdateLayeredWindow.
#pragma once

#include <string>

#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/crit_sec.h"

namespace Gdiplus {
class Bitmap;
class GraphicsPath;
}  // namespace Gdiplus

class CxSkinObject;

class CLayerDialog : public CLayerWnd {
  DECLARE_DYNAMIC(CLayerDialog)

 public:
  CLayerDialog();
  ~CLayerDialog() override;

  // ---- Element operations ----
  void RedrawElement(CLayerWnd* element) override;
  void OnMouseMove(UINT flags, CPoint point) override;
  void InvalidateRect(const RECT& rect, BOOL full) override;
  // The background buffer under the rect (the whole client area when null), then the children.
  void Paint(HDC dc, const RECT* clipRect) override;
  void ForgetHoverElement(CLayerWnd* element) override;

  // ---- Root operations ----
  // Stored only; the caller repaints.
  virtual void SetTransparency(int percent) { m_nTransparency = percent; }
  // An empty path changes nothing; a file that cannot be loaded leaves no background image.
  virtual void SetBackgroundImage(const std::u16string& path);
  // Builds the scaled background and the buffers for a window of that size (0 takes the image's) and
  // centres the window on its owner, else on the screen.
  virtual void ScaleBackground(int width, int height, Gdiplus::GraphicsPath* clip, int borderWidth, DWORD borderColour);
  // Takes a background already drawn at the window's size as the scaled one, then prepares the buffers
  // and centres the window as ScaleBackground does.
  void AdoptScaledBackground(Gdiplus::Bitmap* scaled);

  // Makes the window the host (layered style) and creates the memory DC.
  void Attach(CWnd* dialog);
  void CreateBackBuffer(int width, int height);
  void PrepareBackground(int width, int height);
  // Paints (all, or the rect under a clip region) and presents the back buffer at the window rectangle.
  void Present(BOOL full, const RECT& windowRect, const RECT* rect);

  void DrawBackground(HDC dc, const RECT* clipRect);

  // The skin object of the window this root belongs to (the skinned dialog's), null for a bare root.
  virtual CxSkinObject* GetHostSkinObject() { return nullptr; }

  int GetTransparency() const { return m_nTransparency; }
  BYTE ConstantAlpha() const { return static_cast<BYTE>((100 - m_nTransparency) * 255 / 100); }
  CLayerWnd* GetHoveredElement() const { return m_pHovered; }
  void SetHoveredElement(CLayerWnd* element) { m_pHovered = element; }
  HDC GetMemoryDC() const { return m_hMemDC; }
  Gdiplus::Bitmap* GetBackgroundImage() const { return m_pBackgroundImage; }
  SIZE GetWindowSize() const { return SIZE{m_nWindowWidth, m_nWindowHeight}; }
  CCritSec* GetLock() { return &m_lock; }

 protected:
  CLayerWnd* m_pHovered = nullptr;
  HDC m_hMemDC = nullptr;
  HGDIOBJ m_hPrevBitmap = nullptr;
  HBITMAP m_hBackBuffer = nullptr;
  BITMAPINFO m_bitmapInfo{};
  Gdiplus::Bitmap* m_pBackgroundImage = nullptr;
  CompatibleBitmapDC m_background;
  Gdiplus::Bitmap* m_pScaledBackground = nullptr;
  int m_nWindowWidth = 0;
  int m_nWindowHeight = 0;
  int m_nTransparency = 0;
  CCritSec m_lock;

 private:
  void SelectBackBuffer(HBITMAP bitmap);
  // Buffers from the scaled background, then the window centred on its owner.
  void FinishBackground(int width, int height);
};
