// The three-dimensional page flip of a skinned window: one page lies flat while the other, in
// perspective, turns about its horizontal axis between lying flat (0 degrees) and edge-on (90 degrees),
// shrinking a little as it turns. Each frame is drawn off-screen by the 3D device, read back into an ARGB
// bitmap, put into the window's back buffer at the page's place with the overlay painted over it, and the
// window is presented. Used once: set the pages, Init, Play, Release.
#pragma once

#include "panel/ui/window/layer_wnd.h"
#include "platform/d3d9/d3d9.h"

namespace Gdiplus {
class Bitmap;
}
class CLayerDialog;

class CD3DTransition {
 public:
  CD3DTransition();
  virtual ~CD3DTransition();
  CD3DTransition(const CD3DTransition&) = delete;
  CD3DTransition& operator=(const CD3DTransition&) = delete;

  void SetPages(CLayerWnd* flatPage, CLayerWnd* flippingPage);
  // Painted over every frame at its own place.
  void SetOverlay(CLayerWnd* overlay) { m_pOverlay = overlay; }
  // FALSE when the flipping page has no host window or an empty rect, when "D3D9.DLL" is missing or the
  // device cannot draw the pages; TRUE at once when already done.
  BOOL Init();
  // Forward turns the flipping page away (ends at 90 degrees), backward turns it back (ends at 0).
  void Play(BOOL bForward);
  void Release();
  void Cleanup() { Release(); }

  // The last frame read back (straight ARGB, W x H); null before Init.
  Gdiplus::Bitmap* GetFrameBitmap() const { return m_pFrame; }
  const RECT& GetPageRect() const { return m_rcPage; }

 protected:
  // Draws both pages with the flipping one turned by `angle` degrees, reads the frame back and presents it.
  virtual void RenderFrame(float angle);
  // Puts the last frame, or `source` from its origin when one is given, into the host's back buffer at the
  // page's place, paints the overlay over it and shows the window.
  void Present(HDC source = nullptr);

 private:
  BOOL CreatePageTexture(CLayerWnd* page, IDirect3DTexture9** texture);
  BOOL CreateQuad(const float halfWidth, const float halfHeight, float z, IDirect3DVertexBuffer9** quad);
  void ReadBack();

  HWND m_hHost = nullptr;
  BOOL m_bResourcesReady = FALSE;
  BOOL m_bInitialised = FALSE;
  D3DFORMAT m_backBufferFormat = D3DFMT_A8R8G8B8;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DSurface9* m_pPageSurface = nullptr;
  IDirect3DSurface9* m_pReadBackSurface = nullptr;
  IDirect3DVertexBuffer9* m_pBackgroundQuad = nullptr;
  IDirect3DVertexBuffer9* m_pPageQuad = nullptr;
  IDirect3DTexture9* m_pFlippingTexture = nullptr;
  IDirect3DTexture9* m_pFlatTexture = nullptr;
  RECT m_rcPage{0, 0, 0, 0};
  UINT m_nWidth = 0;
  UINT m_nHeight = 0;
  Gdiplus::Bitmap* m_pFrame = nullptr;
  IDirect3DSurface9* m_pRenderTarget = nullptr;
  CLayerWnd* m_pFlatPage = nullptr;
  CLayerWnd* m_pFlippingPage = nullptr;
  CLayerWnd* m_pOverlay = nullptr;
  CLayerDialog* m_pHostDialog = nullptr;
  BLENDFUNCTION m_blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
};
