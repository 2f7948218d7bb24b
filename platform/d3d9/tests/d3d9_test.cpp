// The 3D device: the module's presence, the matrix helpers, and what the rasteriser draws: pixel centres,
// bilinear sampling, lighting through the inverse transpose, the depth test, blending and read-back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3dx9.h"
#include "platform/gui/gdi/gdi.h"
#include "platform/gui/tests/gui_test_support.h"
#include "platform/win32/error.h"
#include "platform/win32/module.h"

namespace {

// The flags fix the order and size of what the device reads per vertex: position, normal, then one
// texture coordinate pair, 3 + 3 + 2 floats or 32 bytes. Vertex must keep that layout.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Copied raw into the vertex buffer, with sizeof(Vertex) as the stream's stride, so a reordered or
// added member would shift what the device reads.
struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};

// Shift 24 gives alpha, 16 red, 8 green and 0 blue. The result is signed so that sums and
// differences of channels don't wrap.
int Channel(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

// A device of width x height on a test window, set up for textured, lit and blended quads.
class D3d9Test : public gui_test::GuiTest {
 protected:
  // Has to run before the other helpers, which use the device and size it sets. A failed ASSERT
  // here returns from Open only, not from the test that called it.
  void Open(UINT width, UINT height) {
    width_ = width;
    height_ = height;
    window_ = gui_test::MakeWindow(WS_POPUP, 0, {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)});
    ASSERT_NE(window_, nullptr);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window_;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_), S_OK);
    // With lighting off and no colour in the vertex format, the diffuse colour is opaque white, so
    // MODULATE passes the texel through unchanged.
    device_->SetRenderState(D3DRS_LIGHTING, FALSE);
    // Without culling a quad is drawn whichever side faces the eye; the lighting test looks at its
    // quad from behind the normal.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device_->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // Linear filtering makes the exact sampling position visible: a sample at a texel's centre
    // returns that texel, any other a mix.
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    // Only the factors are chosen here; they have no effect until a test switches on
    // D3DRS_ALPHABLENDENABLE.
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Room for exactly one quad, which the last case of MisusedCallsAreRefused depends on.
    ASSERT_EQ(device_->CreateVertexBuffer(4 * sizeof(Vertex), 0, kFvf, D3DPOOL_MANAGED, &quad_, nullptr), S_OK);
  }
  // The null checks cover tests that never call Open and an Open that stopped halfway. Everything
  // made from the device goes before the device, and the count of live objects is taken after the
  // last Release, so a reference leaked by any test of the fixture fails here. The window outlives
  // the device that presents to it.
  void TearDown() override {
    for (IDirect3DTexture9* t : textures_) t->Release();
    if (quad_) quad_->Release();
    if (device_) device_->Release();
    if (d3d_) d3d_->Release();
    EXPECT_EQ(sim::d3d9::LiveObjects(), 0);
    if (window_) DestroyWindow(window_);
    GuiTest::TearDown();
  }

  // A W x H texture whose texel (x, y) is pattern(x, y), uploaded from a system-memory surface.
  IDirect3DTexture9* Texture(const std::function<std::uint32_t(int, int)>& pattern) {
    // A texture in the default pool can't be locked, so the texels are written to a system-memory
    // surface and copied over by UpdateSurface.
    IDirect3DSurface9* staging = nullptr;
    EXPECT_EQ(device_->CreateOffscreenPlainSurface(width_, height_, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), S_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(staging->LockRect(&locked, nullptr, 0), S_OK);
    // Pitch counts bytes and may exceed width * 4, so the row is found through a byte pointer
    // before the cast to pixels.
    for (UINT y = 0; y < height_; ++y)
      for (UINT x = 0; x < width_; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = pattern(x, y);
    staging->UnlockRect();
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device_->CreateTexture(width_, height_, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), S_OK);
    IDirect3DSurface9* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    const RECT all{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    const POINT origin{0, 0};
    EXPECT_EQ(device_->UpdateSurface(staging, &all, level, &origin), S_OK);
    // GetSurfaceLevel handed out a reference of its own; unreleased, it would show up in
    // TearDown's count. The texture's reference is kept in textures_ instead, so callers must not
    // release it.
    level->Release();
    staging->Release();
    textures_.push_back(texture);
    return texture;
  }

  // A quad of corners TL, TR, BR, BL drawn as a fan; uOffset and vOffset are added to 0..1.
  void Quad(float left, float top, float right, float bottom, float z, float uOffset, float vOffset) {
    // All four normals point along +z, which only matters once lighting is on. Adding an offset to
    // both ends of a coordinate range shifts the image without scaling it.
    const Vertex v[4] = {{left, top, z, 0, 0, 1, uOffset, vOffset},
                         {right, top, z, 0, 0, 1, 1 + uOffset, vOffset},
                         {right, bottom, z, 0, 0, 1, 1 + uOffset, 1 + vOffset},
                         {left, bottom, z, 0, 0, 1, uOffset, 1 + vOffset}};
    void* data = nullptr;
    // Each call overwrites the same four vertices, so two quads in one scene rely on the first
    // draw being done with its data before the second Lock.
    ASSERT_EQ(quad_->Lock(0, sizeof v, &data, 0), S_OK);
    std::memcpy(data, v, sizeof v);
    quad_->Unlock();
    device_->SetStreamSource(0, quad_, 0, sizeof(Vertex));
    device_->SetFVF(kFvf);
    // The count is of triangles, not vertices: the fan gives (0, 1, 2) and (0, 2, 3). The caller
    // must have begun a scene, or the draw is refused.
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), S_OK);
  }

  // The pixels of W x H screen space: projection OrthoLH(W, H, 0, 1), the full quad at depth z.
  void FlatQuad(IDirect3DTexture9* texture, float z, float uOffset, float vOffset) {
    D3DXMATRIX identity, projection;
    D3DXMatrixIdentity(&identity);
    // One world unit becomes one pixel, and a depth range of 0 to 1 leaves z as it is, so a quad
    // at z = 0.25 is tested and stored at depth 0.25.
    D3DXMatrixOrthoLH(&projection, static_cast<float>(width_), static_cast<float>(height_), 0, 1);
    device_->SetTransform(D3DTS_WORLD, &identity);
    device_->SetTransform(D3DTS_VIEW, &identity);
    device_->SetTransform(D3DTS_PROJECTION, &projection);
    device_->SetTexture(0, texture);
    // The float divisor keeps the half of an odd size: 61 gives 30.5, where integer division would
    // give 30 and leave the quad a pixel short.
    const float w = width_ / 2.0f, h = height_ / 2.0f;
    Quad(-w, h, w, -h, z, uOffset, vOffset);
  }

  // Copies the render target into a lockable system-memory surface, then packs the rows without
  // padding, so pixel (x, y) is at y * width_ + x. Both surfaces carry a reference that must be
  // released here.
  std::vector<std::uint32_t> ReadBack() {
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* copy = nullptr;
    device_->GetRenderTarget(0, &target);
    device_->CreateOffscreenPlainSurface(width_, height_, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    EXPECT_EQ(device_->GetRenderTargetData(target, copy), S_OK);
    D3DLOCKED_RECT locked{};
    copy->LockRect(&locked, nullptr, 0);
    std::vector<std::uint32_t> pixels(width_ * height_);
    for (UINT y = 0; y < height_; ++y)
      std::memcpy(&pixels[y * width_], static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, width_ * 4);
    copy->UnlockRect();
    copy->Release();
    target->Release();
    return pixels;
  }

  // Textures and read-back copies take this size too, so texels and target pixels correspond one
  // to one.
  UINT width_ = 0, height_ = 0;
  HWND window_ = nullptr;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DVertexBuffer9* quad_ = nullptr;
  // Holds one reference to each texture made by Texture(), released in TearDown.
  std::vector<IDirect3DTexture9*> textures_;
};

// Red depends on x alone, green on y alone and blue on both, so a shifted, swapped or mirrored
// copy shows. Pattern(10, 4) has red 370 & 255 = 114, green 212 and blue 440 & 255 = 184, which
// makes 0xFF72D4B8.
std::uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<std::uint32_t>((x * 37) & 0xFF) << 16 | static_cast<std::uint32_t>((y * 53) & 0xFF) << 8 |
         static_cast<std::uint32_t>((x * y * 11) & 0xFF);
}

// The three spellings of the name check that the lookup ignores case and supplies a missing
// extension.
TEST_F(D3d9Test, TheModuleIsFoundUntilItIsHidden) {
  HMODULE module = LoadLibraryW(u"D3D9.DLL");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "Direct3DCreate9")), reinterpret_cast<void*>(&Direct3DCreate9));
  EXPECT_TRUE(FreeLibrary(module));
  // Any version but D3D_SDK_VERSION gets no object.
  EXPECT_EQ(Direct3DCreate9(31), nullptr);

  // Hiding must stop both routes, the load by name and the directly linked function. It is undone
  // before the test ends because the setting isn't tied to the fixture.
  sim::d3d9::SetModuleHidden(true);
  EXPECT_EQ(LoadLibraryW(u"d3d9.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
  sim::d3d9::SetModuleHidden(false);
  module = LoadLibraryW(u"d3d9");
  EXPECT_NE(module, nullptr);
  FreeLibrary(module);
}

TEST(D3dxMatrices, MapPointsAsTheLeftHandedRowVectorConventionDoes) {
  // Multiplies a row vector by the matrix, so translation sits in row 3, and divides by w, which
  // only the perspective matrix makes other than 1.
  auto apply = [](const D3DXMATRIX& m, float x, float y, float z) {
    const float in[4] = {x, y, z, 1};
    float out[4];
    for (int c = 0; c < 4; ++c) out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
    return std::vector<float>{out[0] / out[3], out[1] / out[3], out[2] / out[3]};
  };
  D3DXMATRIX ortho, perspective, rotation, scaling, product, look;
  D3DXMatrixOrthoLH(&ortho, 200, 100, 0, 1);
  D3DXMatrixPerspectiveFovLH(&perspective, 0.5f, 2.0f, 1.0f, 10.0f);
  D3DXMatrixRotationX(&rotation, 3.14159265f / 2);
  D3DXMatrixScaling(&scaling, 2, 3, 4);
  // The left factor acts first: y = 1 turns into z = 1 and is then scaled by 4. The other order
  // would scale y by 3 first and give z = 3.
  D3DXMatrixMultiply(&product, &rotation, &scaling);
  const D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&look, &eye, &at, &up);
  // The field of view of 0.5 is the full vertical angle, so the top edge at distance 1 is
  // tan(0.25). The right edge is twice as far out because of the aspect of 2, and ten times that
  // at the far plane.
  const float t = std::tan(0.25f);
  struct Case {
    const char* what;
    std::vector<float> got, want;
  } cases[] = {
      {"ortho corner", apply(ortho, 100, -50, 1), {1, -1, 1}},
      {"perspective near top", apply(perspective, 0, t, 1), {0, 1, 0}},
      {"perspective far right", apply(perspective, 10 * t * 2, 0, 10), {1, 0, 1}},
      {"rotation turns y into z", apply(rotation, 0, 1, 0), {0, 0, 1}},
      {"rotation first, then scale", apply(product, 0, 1, 0), {0, 0, 4}},
      {"look-at moves the eye to the origin", apply(look, 1, 2, 0), {1, 2, 5}},
  };
  for (const Case& c : cases)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.got[k], c.want[k], 1e-5) << c.what << " component " << k;
}

TEST_F(D3d9Test, HalfTexelOffsetsCopyATexture1To1AndWithoutThemPixelsBlendNeighbours) {
  // Odd sizes that differ from each other put the quad's edges on half units and expose a mix-up
  // of width and height.
  Open(61, 17);
  IDirect3DTexture9* texture = Texture(Pattern);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  device_->BeginScene();
  // Pixel centres lie on whole coordinates here, so pixel x would sample at u = x / width, the
  // edge between two texels. Half a texel more lands on the centre of texel x, where the filter
  // gives the neighbours no weight; hence the exact comparison below.
  FlatQuad(texture, 1.0f, 0.5f / width_, 0.5f / height_);  // at the cleared depth: LESSEQUAL lets it through
  device_->EndScene();
  std::vector<std::uint32_t> copy = ReadBack();
  for (UINT y = 0; y < height_; ++y)
    for (UINT x = 0; x < width_; ++x) ASSERT_EQ(copy[y * width_ + x], Pattern(x, y)) << x << "," << y;

  // Without the offsets every pixel centre lies between texels: half of its left neighbour is mixed in.
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  device_->BeginScene();
  FlatQuad(texture, 0.5f, 0, 0);
  device_->EndScene();
  copy = ReadBack();
  // Pixel (10, 5) samples the corner shared by four texels. Red varies with x only, so the
  // expected value is (77 + 114) / 2 = 95.5, and the tolerance of 1 allows either rounding.
  const int mixed = Channel(copy[5 * width_ + 10], 16);
  EXPECT_NEAR(mixed, (Channel(Pattern(9, 4), 16) + Channel(Pattern(10, 4), 16) + Channel(Pattern(9, 5), 16) +
                      Channel(Pattern(10, 5), 16)) / 4.0, 1.0);
}

TEST_F(D3d9Test, TheDepthTestKeepsTheNearerQuadAndLessRefusesTheClearedDepth) {
  Open(16, 16);
  IDirect3DTexture9* red = Texture([](int, int) { return 0xFFFF0000u; });
  IDirect3DTexture9* blue = Texture([](int, int) { return 0xFF0000FFu; });
  device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
  device_->BeginScene();
  // Writes depth 0.25, so the blue quad fails 0.75 <= 0.25 although it is drawn later.
  FlatQuad(red, 0.25f, 0.5f / 16, 0.5f / 16);
  FlatQuad(blue, 0.75f, 0.5f / 16, 0.5f / 16);  // behind: hidden
  device_->EndScene();
  EXPECT_EQ(ReadBack()[8 * 16 + 8], 0xFFFF0000u);

  // At the cleared depth 1.0 < 1.0 is false, so nothing is drawn and the pixel keeps the clear
  // colour.
  device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
  device_->BeginScene();
  FlatQuad(red, 1.0f, 0.5f / 16, 0.5f / 16);
  device_->EndScene();
  EXPECT_EQ(ReadBack()[8 * 16 + 8], 0x00000000u);
}

TEST_F(D3d9Test, SourceAlphaBlendingMixesEveryChannelWithWhatIsThere) {
  Open(8, 8);
  IDirect3DTexture9* opaque = Texture([](int, int) { return 0xFF204060u; });
  IDirect3DTexture9* half = Texture([](int, int) { return 0x80FFFFFFu; });
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  device_->BeginScene();
  // Drawn before blending is enabled, so it replaces the cleared pixels and gives the second quad
  // a known background. The second lies nearer and passes the depth test.
  FlatQuad(opaque, 0.5f, 0.5f / 8, 0.5f / 8);
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  FlatQuad(half, 0.25f, 0.5f / 8, 0.5f / 8);
  device_->EndScene();
  const std::uint32_t p = ReadBack()[3 * 8 + 3];
  // An alpha of 0x80 is 128 / 255, about 0.502. Red comes to 128 + 15.9 = 143.9; alpha is blended
  // by the same factors, 64.25 + 127 = 191.25.
  const double a = 128 / 255.0;
  EXPECT_NEAR(Channel(p, 16), 255 * a + 0x20 * (1 - a), 1);
  EXPECT_NEAR(Channel(p, 8), 255 * a + 0x40 * (1 - a), 1);
  EXPECT_NEAR(Channel(p, 0), 255 * a + 0x60 * (1 - a), 1);
  EXPECT_NEAR(Channel(p, 24), 128 * a + 255 * (1 - a), 1);
}

// A page turned about x and shrunk is lit by its normal through the inverse transpose of world x view,
// normalised: a scale that differs between the axes turns the normal further than the page.
TEST_F(D3d9Test, TheLightFollowsTheNormalThroughTheInverseTranspose) {
  Open(64, 64);
  IDirect3DTexture9* grey = Texture([](int, int) { return 0xFFC8C8C8u; });
  device_->SetRenderState(D3DRS_LIGHTING, TRUE);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  // The direction is the way the light travels, so a normal along +z faces it fully and the
  // brightness is the z component of the transformed normal.
  light.Direction = D3DVECTOR{0, 0, -1};
  device_->SetLight(0, &light);
  device_->LightEnable(0, TRUE);
  D3DMATERIAL9 material{};
  material.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  device_->SetMaterial(&material);
  // At 60 degrees the normal is (0, -0.866, 0.5), which gives 0.5. A scale of 0.8667 in x and y
  // divides the middle component, giving (0, -0.999, 0.5) of length 1.117, and normalising leaves
  // 0.5 / 1.117 = 0.4475.
  struct Case {
    float degrees, scale;
    BOOL normalise;
    double brightness;
  } cases[] = {
      {0, 1, TRUE, 1.0},
      {60, 1, TRUE, 0.5},
      {60, 0.8667f, TRUE, 0.4475},
      {60, 0.5f, FALSE, 0.5},  // unnormalised: (0, -sin/s, cos) keeps its z
  };
  for (const Case& c : cases) {
    device_->SetRenderState(D3DRS_NORMALIZENORMALS, c.normalise);
    D3DXMATRIX rotation, scaling, world, view, projection;
    D3DXMatrixRotationX(&rotation, c.degrees * 0.017453292f);
    D3DXMatrixScaling(&scaling, c.scale, c.scale, 1);
    // Rotation has to come first. Scaling x and y before it would leave the normal along z
    // unchanged, and the third case would give 0.5.
    D3DXMatrixMultiply(&world, &rotation, &scaling);
    const D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1, 1, 20);
    device_->SetTransform(D3DTS_WORLD, &world);
    device_->SetTransform(D3DTS_VIEW, &view);
    device_->SetTransform(D3DTS_PROJECTION, &projection);
    device_->SetTexture(0, grey);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device_->BeginScene();
    Quad(-1, 1, 1, -1, 0, 0, 0);
    device_->EndScene();
    // The centre pixel lies on the axis of rotation, which neither the turn nor the scale moves,
    // so the page covers it in each case.
    const std::uint32_t centre = ReadBack()[32 * 64 + 32];
    // 200 is the texture's 0xC8; the third case expects about 89.5.
    EXPECT_NEAR(Channel(centre, 16), 200 * c.brightness, 1.0) << c.degrees << " degrees, scale " << c.scale;
    // Alpha is the material's times the texture's, and the angle of the light must not dim it.
    EXPECT_EQ(Channel(centre, 24), 255);
  }
}

TEST_F(D3d9Test, ASurfaceDcDrawsIntoThePixelsAndExcludesLocking) {
  Open(8, 8);
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr), S_OK);
  HDC dc = nullptr;
  ASSERT_EQ(surface->GetDC(&dc), S_OK);
  D3DLOCKED_RECT locked{};
  // While the DC is out the pixels belong to GDI; the same lock succeeds after ReleaseDC.
  EXPECT_EQ(surface->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL);
  HBRUSH brush = CreateSolidBrush(RGB(0x10, 0x20, 0x30));
  // Right and bottom are exclusive, so the box covers pixels 2 and 3 each way and (3, 3) is its
  // last one.
  const RECT box{2, 2, 4, 4};
  FillRect(dc, &box, brush);
  DeleteObject(brush);
  ASSERT_EQ(surface->ReleaseDC(dc), S_OK);
  ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), S_OK);
  const auto* pixels = static_cast<const std::uint32_t*>(locked.pBits);
  // RGB() keeps red in the low byte and the surface keeps blue there, so this checks the
  // conversion as well. The top byte is masked out because a GDI fill carries no alpha.
  EXPECT_EQ(pixels[3 * 8 + 3] & 0x00FFFFFF, 0x00102030u);
  EXPECT_EQ(pixels[0], 0u);
  surface->UnlockRect();
  surface->Release();
}

TEST_F(D3d9Test, MisusedCallsAreRefused) {
  Open(8, 8);
  IDirect3DTexture9* texture = nullptr;
  IDirect3DSurface9* surface = nullptr;
  // The calls run in order while the array is built, before any scene has begun, which the first
  // case needs. The refused creations must leave no object behind, since nothing here releases
  // one.
  struct Case {
    const char* what;
    HRESULT got, want;
  } cases[] = {
      {"draw outside a scene", device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3DERR_INVALIDCALL},
      {"mip chain", device_->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3DERR_NOTAVAILABLE},
      {"depth format as colour", device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_D16, D3DPOOL_SYSTEMMEM, &surface, nullptr), D3DERR_NOTAVAILABLE},
      {"a vertex shader", device_->SetVertexShader(reinterpret_cast<IDirect3DVertexShader9*>(8)), D3DERR_INVALIDCALL},
      {"second light", device_->LightEnable(1, TRUE), D3DERR_INVALIDCALL},
      {"depth-stencil check", d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16), S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  device_->BeginScene();
  // The refused second call leaves the first scene open, so the draws below fail for their own
  // reasons and not for want of a scene.
  EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
  device_->SetFVF(kFvf);
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3DERR_INVALIDCALL) << "no stream";
  device_->SetStreamSource(0, quad_, 0, sizeof(Vertex));
  // Two fan triangles from vertex 1 need vertices 1 to 4, and the buffer ends at 3.
  EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 1, 2), D3DERR_INVALIDCALL) << "past the buffer's end";
  device_->EndScene();
}

}  // namespace
