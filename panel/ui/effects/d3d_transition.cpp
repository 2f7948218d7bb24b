/*
 * Plays a page turn: one page swings about its horizontal middle line in front of another that
 * lies flat, rendered with Direct3D 9 and shown in a layered window. SetPages comes first, then
 * Init, which builds the device and takes a picture of each page as a texture; Play then renders a
 * fixed list of angles. Each frame goes from the render target to a system-memory surface, on to a
 * GDI+ bitmap, into the host dialog's memory DC and from there to UpdateLayeredWindow, so the
 * device's own Present is not used. Release undoes Init and is also run by the destructor.
 */
#include "panel/ui/effects/d3d_transition.h"

#include <cmath>
#include <cstring>

#include "panel/ui/window/layer_dialog.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/win32/module.h"

namespace {

// The flags fix the layout of QuadVertex: position, normal, then one texture pair. Its eight
// floats take 32 bytes, so four corners fill the 128 of kQuadBytes.
constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
constexpr UINT kQuadBytes = 128;
// Half of the flipping quad's width: it fills the viewport at 0 degrees when the page is this many times
// as wide as it is high.
constexpr float kPageHalfWidth = 7.4242425f;
constexpr float kFieldOfView = 0.20943952f;  // 12 degrees
constexpr float kDegreesToRadians = 0.017453292f;

// Degrees from 0, where the page faces the viewer, to 90, where it is edge-on and has no visible
// height. The forward list ends edge-on, the backward one facing the viewer.
constexpr float kForwardAngles[] = {3, 6, 9, 12, 22, 32, 42, 52, 62, 72, 82, 90};
constexpr float kBackwardAngles[] = {80, 70, 60, 50, 40, 30, 20, 10, 7, 4, 1, 0};

struct QuadVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

// Takes the pointer by reference to null it, so releasing twice, or releasing what was never
// created, does nothing.
template <typename T>
void ReleaseInterface(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

CD3DTransition::CD3DTransition() = default;

CD3DTransition::~CD3DTransition() { Release(); }

// The pages are borrowed and must stay alive while the transition uses them. Init copies them into
// textures, so a change after a successful Init alters the pictures only after Release and another
// Init. flatPage may be null; without flippingPage, Init fails.
void CD3DTransition::SetPages(CLayerWnd* flatPage, CLayerWnd* flippingPage) {
  m_pFlatPage = flatPage;
  m_pFlippingPage = flippingPage;
}

// The corners go round the edge from the top left, the order a two-triangle fan needs. After a
// failed Lock the buffer stays in *quad, which for both callers is a member that Release frees.
BOOL CD3DTransition::CreateQuad(float halfWidth, float halfHeight, float z, IDirect3DVertexBuffer9** quad) {
  if (FAILED(m_pDevice->CreateVertexBuffer(kQuadBytes, 0, kQuadFvf, D3DPOOL_MANAGED, quad, nullptr))) return FALSE;
  // The half-texel offsets put texel centres on the pixel centres, so an unturned page is copied 1:1.
  const float du = 0.5f / static_cast<float>(m_nWidth);
  const float dv = 0.5f / static_cast<float>(m_nHeight);
  const QuadVertex vertices[4] = {
      {-halfWidth, halfHeight, z, 0, 0, 1, du, dv},
      {halfWidth, halfHeight, z, 0, 0, 1, 1 + du, dv},
      {halfWidth, -halfHeight, z, 0, 0, 1, 1 + du, 1 + dv},
      {-halfWidth, -halfHeight, z, 0, 0, 1, du, 1 + dv},
  };
  static_assert(sizeof vertices == kQuadBytes);
  void* data = nullptr;
  if (FAILED((*quad)->Lock(0, kQuadBytes, &data, 0))) return FALSE;
  std::memcpy(data, vertices, kQuadBytes);
  (*quad)->Unlock();
  return TRUE;
}

// Paints the page through GDI into a system-memory surface, then uploads it, since UpdateSurface
// copies from system memory to the default pool. m_pPageSurface is replaced on each call, so both
// pages use it in turn.
BOOL CD3DTransition::CreatePageTexture(CLayerWnd* page, IDirect3DTexture9** texture) {
  ReleaseInterface(m_pPageSurface);
  if (FAILED(m_pDevice->CreateOffscreenPlainSurface(m_nWidth, m_nHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &m_pPageSurface, nullptr)))
    return FALSE;
  HDC dc = nullptr;
  if (FAILED(m_pPageSurface->GetDC(&dc))) return FALSE;
  // The page paints itself with its own top-left at the surface's origin.
  POINT origin{0, 0};
  ::GetViewportOrgEx(dc, &origin);
  ::SetViewportOrgEx(dc, 0, 0, nullptr);
  page->Paint(dc, nullptr);
  ::SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
  // The DC must be given back before UpdateSurface can read the surface.
  m_pPageSurface->ReleaseDC(dc);
  if (FAILED(m_pDevice->CreateTexture(m_nWidth, m_nHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture, nullptr)))
    return FALSE;
  IDirect3DSurface9* level = nullptr;
  if (FAILED((*texture)->GetSurfaceLevel(0, &level))) return FALSE;
  const RECT all{0, 0, static_cast<LONG>(m_nWidth), static_cast<LONG>(m_nHeight)};
  const POINT at{0, 0};
  const HRESULT uploaded = m_pDevice->UpdateSurface(m_pPageSurface, &all, level, &at);
  // GetSurfaceLevel added a reference; keeping it would hold the texture alive past Release.
  level->Release();
  return SUCCEEDED(uploaded);
}

// Repeated calls after a success return at once. A failure can leave some objects created but does
// not set the two flags, so RenderFrame stays idle; Release frees what the members hold.
BOOL CD3DTransition::Init() {
  if (m_bInitialised) return TRUE;
  if (!m_pFlippingPage) return FALSE;
  CWnd* host = m_pFlippingPage->GetHostWnd();
  if (!host || !host->m_hWnd) return FALSE;
  m_hHost = host->m_hWnd;
  m_rcPage = m_pFlippingPage->GetRect();
  if (m_rcPage.right <= m_rcPage.left || m_rcPage.bottom <= m_rcPage.top) return FALSE;
  m_nWidth = static_cast<UINT>(m_rcPage.right - m_rcPage.left);
  m_nHeight = static_cast<UINT>(m_rcPage.bottom - m_rcPage.top);

  HWND topLevel = m_hHost;
  while (HWND parent = ::GetParent(topLevel)) topLevel = parent;

  // The device's module must be there; the calls below are the program's own imports of it.
  HMODULE module = ::LoadLibraryW(u"D3D9.DLL");
  if (!module) return FALSE;
  ::FreeLibrary(module);
  ReleaseInterface(m_pD3D);
  m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_pD3D) return FALSE;

  D3DDISPLAYMODE mode{};
  if (FAILED(m_pD3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode))) return FALSE;
  if (FAILED(m_pD3D->CheckDeviceType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, m_backBufferFormat, TRUE)))
    return FALSE;
  if (FAILED(m_pD3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                       D3DRTYPE_SURFACE, D3DFMT_D16)))
    return FALSE;
  D3DCAPS9 caps{};
  if (FAILED(m_pD3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) return FALSE;

  const DWORD processing =
      caps.VertexProcessingCaps ? D3DCREATE_HARDWARE_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  D3DPRESENT_PARAMETERS presentation{};
  presentation.BackBufferWidth = m_nWidth;
  presentation.BackBufferHeight = m_nHeight;
  presentation.BackBufferFormat = m_backBufferFormat;
  presentation.BackBufferCount = 1;
  presentation.MultiSampleType = D3DMULTISAMPLE_NONE;
  presentation.SwapEffect = D3DSWAPEFFECT_DISCARD;
  presentation.hDeviceWindow = m_hHost;
  presentation.Windowed = TRUE;
  presentation.EnableAutoDepthStencil = TRUE;
  presentation.AutoDepthStencilFormat = D3DFMT_D16;
  presentation.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  presentation.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  // The top-level ancestor is the focus window, while hDeviceWindow ties the back buffer to the
  // host itself.
  if (FAILED(m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, topLevel, processing, &presentation, &m_pDevice)))
    return FALSE;

  if (FAILED(m_pDevice->GetDeviceCaps(&caps))) return FALSE;
  // Textures take the page's exact size, say 200 by 100, so a device limited to square ones cannot
  // hold them. One that wants powers of two passes only if it allows other sizes conditionally.
  if (caps.MaxTextureWidth < m_nWidth || !(caps.Caps3 & D3DCAPS3_COPY_TO_VIDMEM) ||
      (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY))
    return FALSE;
  if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL))
    return FALSE;

  // Half sizes in pixels match the orthographic projection in RenderFrame, where one unit is one
  // pixel. At z = 1 the flat page lies on that projection's far plane.
  if (!CreateQuad(static_cast<float>(m_nWidth) / 2, static_cast<float>(m_nHeight) / 2, 1.0f, &m_pBackgroundQuad))
    return FALSE;
  if (!CreateQuad(kPageHalfWidth, 1.0f, 0.0f, &m_pPageQuad)) return FALSE;

  // The vertices carry normals but no colour, so brightness comes from the one light set up here.
  // It falls straight on a page at 0 degrees and more aslant as the page turns, which darkens it.
  // The normals need renormalising because the world matrix also scales.
  m_pDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
  m_pDevice->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
  light.Direction = D3DVECTOR{0.0f, 0.0f, -1.0f};
  m_pDevice->SetLight(0, &light);
  m_pDevice->LightEnable(0, TRUE);
  D3DMATERIAL9 material{};
  material.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
  m_pDevice->SetMaterial(&material);
  m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  m_pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  m_pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Texture times light gives the colour. The material's alpha is 1, so the alpha product is the
  // page's own alpha.
  m_pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  m_pDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  m_pDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  m_pDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  m_pDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);

  if (!m_pFrame) {
    m_pFrame = new Gdiplus::Bitmap(static_cast<INT>(m_nWidth), static_cast<INT>(m_nHeight), Gdiplus::PixelFormat32bppARGB);
    if (m_pFrame->GetLastStatus() != Gdiplus::Ok) return FALSE;
  }
  m_pHostDialog = dynamic_cast<CLayerDialog*>(m_pFlippingPage->GetHostLayer());
  if (!m_pHostDialog) return FALSE;
  // Overall opacity from the dialog's percentage, applied on top of each pixel's alpha:
  // transparency 20 gives 80 * 255 / 100 = 204. It is worked out here and not again for each
  // frame.
  m_blend = BLENDFUNCTION{AC_SRC_OVER, 0, static_cast<BYTE>((100 - m_pHostDialog->GetTransparency()) * 255 / 100),
                          AC_SRC_ALPHA};

  // Each page is painted once, here, and the frames reuse the picture. Without a flat page the
  // other one turns over the cleared, fully transparent target.
  if (!CreatePageTexture(m_pFlippingPage, &m_pFlippingTexture)) return FALSE;
  if (m_pFlatPage && !CreatePageTexture(m_pFlatPage, &m_pFlatTexture)) return FALSE;
  if (FAILED(m_pDevice->CreateOffscreenPlainSurface(m_nWidth, m_nHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &m_pReadBackSurface, nullptr)))
    return FALSE;
  // This takes a reference of its own, which Release has to drop before the device goes.
  if (FAILED(m_pDevice->GetRenderTarget(0, &m_pRenderTarget))) return FALSE;
  m_bResourcesReady = TRUE;
  m_bInitialised = TRUE;
  return TRUE;
}

// Runs all twelve frames within the call, with no wait between them, so the pace is that of
// rendering and presenting. Without a successful Init nothing is drawn.
void CD3DTransition::Play(BOOL bForward) {
  for (float angle : bForward ? kForwardAngles : kBackwardAngles) RenderFrame(angle);
}

void CD3DTransition::RenderFrame(float angle) {
  if (!m_bResourcesReady || !m_bInitialised) return;
  m_pDevice->SetRenderTarget(0, m_pRenderTarget);
  // Alpha is cleared to 0, so uncovered pixels stay transparent. Depth is cleared to 1, and the
  // flat page, also at depth 1, still passes the default less-or-equal test.
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
  m_pDevice->BeginScene();
  const float width = static_cast<float>(m_nWidth);
  const float height = static_cast<float>(m_nHeight);

  // Without blending, so that every frame draws the flat page alike (the last frame left it off, Init on).
  m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  if (m_pFlatTexture) {
    D3DXMATRIX projection, identity;
    D3DXMatrixOrthoLH(&projection, width, height, 0.0f, 1.0f);
    D3DXMatrixIdentity(&identity);
    m_pDevice->SetTransform(D3DTS_PROJECTION, &projection);
    m_pDevice->SetTransform(D3DTS_WORLD, &identity);
    m_pDevice->SetTransform(D3DTS_VIEW, &identity);
    // Ending the scene on failure keeps BeginScene paired; this frame is dropped and nothing new
    // is presented.
    if (FAILED(m_pDevice->SetTexture(0, m_pFlatTexture))) {
      m_pDevice->EndScene();
      return;
    }
    m_pDevice->SetStreamSource(0, m_pBackgroundQuad, 0, sizeof(QuadVertex));
    m_pDevice->SetFVF(kQuadFvf);
    m_pDevice->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
  }

  m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  if (m_pFlippingTexture) {
    const D3DVIEWPORT9 viewport{0, 0, m_nWidth, m_nHeight, 0.0f, 1.0f};
    m_pDevice->SetViewport(&viewport);
    // The eye stands where a quad of half height 1 exactly fills the 12 degree view: 1 / tan(6
    // degrees) is about 9.51, so eye is about -9.51.
    const float eye = -1.0f / std::tan(kFieldOfView / 2.0f);
    D3DXMATRIX projection, rotation, scaling, world, view;
    // The far plane follows the page's height: at 100 pixels it is 100 * 9.51 / 2, about 476, well
    // behind a turning page, which lies between about 8.5 and 10.5 from the eye.
    D3DXMatrixPerspectiveFovLH(&projection, kFieldOfView, width / height, 1.0f, height * eye * -0.5f);
    D3DXMatrixRotationX(&rotation, angle * kDegreesToRadians);
    // The page shrinks as it turns: 1 at 0 degrees, 0.9 at 45, 0.8 at 90.
    const float scale = 1.0f - angle * 0.2f / 90.0f;
    D3DXMatrixScaling(&scaling, scale, scale, 1.0f);
    // Row vectors meet the left matrix first, so the page is turned and then shrunk in x and y;
    // its depth is not scaled.
    D3DXMatrixMultiply(&world, &rotation, &scaling);
    const D3DXVECTOR3 eyePoint(0.0f, 0.0f, eye), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&view, &eyePoint, &at, &up);
    m_pDevice->SetTransform(D3DTS_PROJECTION, &projection);
    m_pDevice->SetTransform(D3DTS_WORLD, &world);
    m_pDevice->SetTransform(D3DTS_VIEW, &view);
    if (FAILED(m_pDevice->SetTexture(0, m_pFlippingTexture))) {
      m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      m_pDevice->EndScene();
      return;
    }
    m_pDevice->SetStreamSource(0, m_pPageQuad, 0, sizeof(QuadVertex));
    m_pDevice->SetFVF(kQuadFvf);
    m_pDevice->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
  }
  m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  m_pDevice->EndScene();

  // Present paints m_pFrame, so ReadBack must fill it first, and only once the scene has ended.
  ReadBack();
  Present();
}

void CD3DTransition::ReadBack() {
  // GetRenderTargetData needs a system-memory surface of the target's size and format, so
  // m_backBufferFormat has to agree with m_pReadBackSurface. On failure m_pFrame keeps its
  // previous picture, which Present then shows again.
  if (FAILED(m_pDevice->GetRenderTargetData(m_pRenderTarget, m_pReadBackSurface))) return;
  D3DSURFACE_DESC desc{};
  m_pReadBackSurface->GetDesc(&desc);
  if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) return;
  D3DLOCKED_RECT locked{};
  if (FAILED(m_pReadBackSurface->LockRect(&locked, nullptr, 0))) return;
  const Gdiplus::Rect all(0, 0, static_cast<INT>(m_nWidth), static_cast<INT>(m_nHeight));
  Gdiplus::BitmapData frame;
  if (m_pFrame->LockBits(&all, Gdiplus::ImageLockModeWrite, Gdiplus::PixelFormat32bppARGB, &frame) == Gdiplus::Ok) {
    for (UINT y = 0; y < m_nHeight; ++y) {
      // Each side's rows are found through its own pitch, which may exceed width * 4.
      const auto* in = static_cast<const BYTE*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
      auto* out = reinterpret_cast<DWORD*>(static_cast<BYTE*>(frame.Scan0) + static_cast<size_t>(y) * frame.Stride);
      // The bytes lie as blue, green, red, alpha: 10 20 30 FF in hexadecimal becomes 0xFF302010.
      for (UINT x = 0; x < m_nWidth; ++x, in += 4)
        out[x] = static_cast<DWORD>(in[3]) << 24 | static_cast<DWORD>(in[2]) << 16 | static_cast<DWORD>(in[1]) << 8 | in[0];
    }
    m_pFrame->UnlockBits(&frame);
  }
  m_pReadBackSurface->UnlockRect();
}

// When given, source is copied in place of m_pFrame, from its top-left corner and at the page's
// size. The host dialog comes from Init; without it nothing happens.
void CD3DTransition::Present(HDC source) {
  if (!m_pHostDialog || (!source && !m_pFrame)) return;
  CCritSec* lock = m_pHostDialog->GetLock();
  // Held until the window is updated, so that a thread taking the same lock cannot paint the
  // memory DC half way through. A return added in between would have to unlock first.
  lock->Lock();
  std::vector<CLayerWnd*> animated;
  m_pHostDialog->CollectFrameElements(animated);
  for (CLayerWnd* element : animated) element->Invalidate(FALSE);

  HDC back = m_pHostDialog->GetMemoryDC();
  RECT place = m_rcPage;
  m_pFlippingPage->GetHostRect(&place);
  if (source) {
    ::BitBlt(back, place.left, place.top, static_cast<int>(m_nWidth), static_cast<int>(m_nHeight), source, 0, 0,
             SRCCOPY);
  } else {
    // The block ends this Graphics before the overlay paints on the same DC.
    Gdiplus::Graphics graphics(back);
    graphics.DrawImage(m_pFrame, static_cast<INT>(place.left), static_cast<INT>(place.top), static_cast<INT>(m_nWidth),
                       static_cast<INT>(m_nHeight));
  }
  // Painted after the frame, so the overlay stays on top of the turning page.
  if (m_pOverlay) m_pOverlay->PaintAtHostOrigin(back);

  RECT windowRect{};
  ::GetWindowRect(m_hHost, &windowRect);
  HDC windowDc = ::GetDC(m_hHost);
  // The window's current place and size are passed back unchanged; only its content is replaced.
  POINT position{windowRect.left, windowRect.top};
  SIZE size{windowRect.right - windowRect.left, windowRect.bottom - windowRect.top};
  POINT origin{0, 0};
  ::UpdateLayeredWindow(m_hHost, windowDc, &position, &size, back, &origin, 0, &m_blend, ULW_ALPHA);
  ::ReleaseDC(m_hHost, windowDc);
  lock->Unlock();
}

// What the device created goes before the device, and the device before m_pD3D. Null members are
// skipped, so this may run twice or after a partial Init. The pages stay set, so Init can follow.
void CD3DTransition::Release() {
  ReleaseInterface(m_pPageSurface);
  ReleaseInterface(m_pReadBackSurface);
  ReleaseInterface(m_pBackgroundQuad);
  ReleaseInterface(m_pPageQuad);
  ReleaseInterface(m_pFlippingTexture);
  ReleaseInterface(m_pFlatTexture);
  ReleaseInterface(m_pRenderTarget);
  delete m_pFrame;
  m_pFrame = nullptr;
  ReleaseInterface(m_pDevice);
  ReleaseInterface(m_pD3D);
  m_bResourcesReady = FALSE;
  m_bInitialised = FALSE;
}
