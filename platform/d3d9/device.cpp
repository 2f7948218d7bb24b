// The objects of "d3d9.dll": the Direct3D object, its device, surfaces, textures and vertex buffers.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/rasterizer.h"
#include "platform/gui/gdi/gdi.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/user.h"
#include "platform/win32/system_modules.h"

namespace sim::d3d9 {
namespace {

// Raised and lowered by the constructor and destructor of Object. Atomic, so objects may be made
// and released on different threads.
std::atomic<int> g_live{0};
// Read when a Direct3D object is requested; objects that already exist keep working after it is
// set.
std::atomic<bool> g_hidden{false};

// Reference counting shared by every object; the count of live objects lets tests find leaks.
template <typename Interface>
class Object : public Interface {
 public:
  Object() { ++g_live; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // IID_IUnknown is the one identifier answered. Any other, even that of the object's own
  // interface, gives E_NOINTERFACE and a null pointer. A successful answer carries a new reference
  // that the caller must release.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown) {
      AddRef();
      *object = static_cast<IUnknown*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // Kept in a local because the object may be gone after `delete this`; no member may be touched
    // from there on.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual, so that `delete this` in Release runs the derived destructor, and protected, so that
  // outside code must end an object through Release. Objects therefore have to be created with
  // new.
  virtual ~Object() { --g_live; }

 private:
  // Starts at 1: whoever creates the object owns the first reference, so the Create methods hand
  // out new objects without calling AddRef.
  std::atomic<ULONG> references_{1};
};

// An image of one 32-bit value per pixel, rows stored top to bottom without padding and zero at
// first. Its pixels are reached from outside either through a lock or through a device context,
// never both at once: locked_ and dc_ exclude each other, and the device asks Busy before it
// copies or samples.
class Surface final : public Object<IDirect3DSurface9> {
 public:
  Surface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage, D3DRESOURCETYPE type)
      : width_(width), height_(height), format_(format), pool_(pool), usage_(usage), type_(type),
        pixels_(static_cast<size_t>(width) * height, 0u) {}
  ~Surface() override {
    // A context still out when the last reference goes is closed here, which frees its GDI
    // objects. The members are still alive while the destructor body runs, so the copy back into
    // pixels_ is valid.
    if (dc_) ReleaseDC(dc_);
  }

  HRESULT GetDesc(D3DSURFACE_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{format_, type_, usage_, pool_, width_, height_};
    return S_OK;
  }
  // Hands out a pointer straight into pixels_, so writes take effect at once and UnlockRect has
  // nothing to copy. The flags are ignored. A given rect must be non-empty and lie inside the
  // surface; it is refused rather than clipped.
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override {
    if (!locked || locked_ || dc_) return D3DERR_INVALIDCALL;
    RECT area{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    if (rect) {
      if (rect->left < 0 || rect->top < 0 || rect->right > area.right || rect->bottom > area.bottom ||
          rect->left >= rect->right || rect->top >= rect->bottom)
        return D3DERR_INVALIDCALL;
      area = *rect;
    }
    // The pitch is that of a full row even for a partial rect. On a surface 100 pixels wide, a
    // rect starting at left 10, top 2 gives a pitch of 400 bytes and a pointer to pixel 2 x 100 +
    // 10 = 210.
    locked->Pitch = static_cast<INT>(width_ * 4);
    locked->pBits = pixels_.data() + static_cast<size_t>(area.top) * width_ + area.left;
    locked_ = true;
    return S_OK;
  }
  HRESULT UnlockRect() override {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return S_OK;
  }
  // Works on a copy: the pixels go into a new DIB section selected into a memory context, and
  // ReleaseDC brings them back. The members are set only after both GDI objects exist, so a
  // failure leaves the surface as it was.
  HRESULT GetDC(HDC* dc) override {
    if (!dc) return D3DERR_INVALIDCALL;
    *dc = nullptr;
    if (locked_ || dc_ || format_ != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(width_);
    // A negative height makes the bitmap top-down, with row 0 first as in pixels_. Rows of 32-bit
    // pixels need no padding either, so one memcpy moves the whole image in each direction.
    info.bmiHeader.biHeight = -static_cast<LONG>(height_);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return D3DERR_INVALIDCALL;
    HDC memory = ::CreateCompatibleDC(nullptr);
    if (!memory) {
      ::DeleteObject(bitmap);
      return D3DERR_INVALIDCALL;
    }
    std::memcpy(bits, pixels_.data(), pixels_.size() * 4);
    // The context's original bitmap is remembered because ours must be selected out again before
    // it can be deleted.
    previous_ = ::SelectObject(memory, bitmap);
    dc_ = memory;
    bitmap_ = bitmap;
    bits_ = bits;
    *dc = memory;
    return S_OK;
  }
  HRESULT ReleaseDC(HDC dc) override {
    if (!dc_ || dc != dc_) return D3DERR_INVALIDCALL;
    // This copy has to come first, as deleting the bitmap frees the memory behind bits_. Then the
    // old bitmap is selected back, and the context and our bitmap are deleted.
    std::memcpy(pixels_.data(), bits_, pixels_.size() * 4);
    ::SelectObject(dc_, previous_);
    ::DeleteDC(dc_);
    ::DeleteObject(bitmap_);
    // Clearing dc_ makes the surface available again and causes a second release of the same
    // context to be refused.
    dc_ = nullptr;
    bitmap_ = nullptr;
    bits_ = nullptr;
    return S_OK;
  }

  UINT Width() const { return width_; }
  UINT Height() const { return height_; }
  D3DFORMAT Format() const { return format_; }
  D3DPOOL Pool() const { return pool_; }
  bool Busy() const { return locked_ || dc_; }
  std::uint32_t* Pixels() { return pixels_.data(); }
  // Carries the address of the surface's own pixels, so it must not be used after the surface is
  // destroyed.
  Image32 AsImage() { return Image32{pixels_.data(), static_cast<int>(width_), static_cast<int>(height_), static_cast<int>(width_)}; }

 private:
  UINT width_, height_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  DWORD usage_;
  D3DRESOURCETYPE type_;
  std::vector<std::uint32_t> pixels_;
  bool locked_ = false;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
};

// An unchecked downcast: the pointer must come from this module. Null stays null, which callers
// rely on when they test the result.
Surface* AsSurface(IDirect3DSurface9* surface) { return static_cast<Surface*>(surface); }

// A texture is a thin owner of one Surface, its only level. That surface has its own reference
// count, so one obtained through GetSurfaceLevel can outlive the texture.
class Texture final : public Object<IDirect3DTexture9> {
 public:
  Texture(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage)
      : level_(new Surface(width, height, format, pool, usage, D3DRTYPE_TEXTURE)) {}
  ~Texture() override { level_->Release(); }

  DWORD GetLevelCount() override { return 1; }
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (level != 0) return D3DERR_INVALIDCALL;
    // The caller gets a reference of its own and must release it.
    level_->AddRef();
    *surface = level_;
    return S_OK;
  }
  Surface* Level() { return level_; }

 private:
  Surface* level_;
};

// Raw vertex bytes, zero at first, with no knowledge of their layout; the device interprets them
// using its own FVF, offset and stride.
class VertexBuffer final : public Object<IDirect3DVertexBuffer9> {
 public:
  explicit VertexBuffer(UINT length) : bytes_(length, 0) {}

  HRESULT Lock(UINT offset, UINT size, void** data, DWORD) override {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    // The offset is tested before it is subtracted, so the subtraction cannot wrap. In a buffer of
    // 96 bytes, offset 64 with size 32 passes and size 33 fails; size 0 passes for any offset up
    // to 96.
    if (locked_ || offset > bytes_.size() || size > bytes_.size() - offset) return D3DERR_INVALIDCALL;
    locked_ = true;
    *data = bytes_.data() + offset;
    return S_OK;
  }
  HRESULT Unlock() override {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return S_OK;
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  bool Locked() const { return locked_; }

 private:
  std::vector<std::uint8_t> bytes_;
  bool locked_ = false;
};

// DrawPrimitive compares the current FVF with this for equality, so a format with more or fewer
// parts is refused there.
constexpr DWORD kDrawnFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// Limits textures in CreateTexture and the back buffer in CreateDevice, and is the size reported
// in the capabilities.
constexpr UINT kMaxTextureSize = 4096;

// Shared by the Direct3D object and the device, so a program gets the same answer before and after
// creating a device. Fields not set here stay zero.
D3DCAPS9 DeviceCaps() {
  D3DCAPS9 caps{};
  caps.DeviceType = D3DDEVTYPE_HAL;
  caps.AdapterOrdinal = 0;
  caps.Caps3 = D3DCAPS3_COPY_TO_VIDMEM;
  caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE;
  caps.TextureCaps = 0;  // any size, square or not
  caps.TextureFilterCaps = 0x01000000 | 0x02000000 | 0x00000100 | 0x00000200;  // point and linear, min and mag
  caps.MaxTextureWidth = kMaxTextureSize;
  caps.MaxTextureHeight = kMaxTextureSize;
  caps.VertexProcessingCaps = D3DVTXPCAPS_DIRECTIONALLIGHTS;
  caps.MaxActiveLights = 1;
  return caps;
}

class Direct3D;

// The Set methods only collect state in state_ and the stream members; DrawPrimitive checks the
// combination and passes it to the rasteriser. Each object pointer held here (owner_, target_,
// current_, and texture_ and stream_ when not null) stands for one counted reference.
class Device final : public Object<IDirect3DDevice9> {
 public:
  Device(IDirect3D9* owner, UINT width, UINT height)
      : owner_(owner), target_(new Surface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                                           D3DRTYPE_SURFACE)),
        depth_(static_cast<size_t>(width) * height, 0xFFFF) {
    // Keeps the Direct3D object alive as long as the device, even if the program releases it
    // first.
    owner_->AddRef();
    target_->AddRef();  // the back buffer, and render target 0
    // target_ and current_ now own one reference each, although they point to the same surface.
    // SetRenderTarget can thus release current_ without destroying the back buffer.
    current_ = target_;
    D3DXMatrixIdentity(&state_.world);
    D3DXMatrixIdentity(&state_.view);
    D3DXMatrixIdentity(&state_.projection);
    state_.viewport = D3DVIEWPORT9{0, 0, width, height, 0.0f, 1.0f};
    state_.material.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    state_.material.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
  }
  ~Device() override {
    if (texture_) texture_->Release();
    if (stream_) stream_->Release();
    // Both releases are needed even when the two pointers are equal, matching the two references
    // taken in the constructor.
    current_->Release();
    target_->Release();
    owner_->Release();
  }

  HRESULT GetDeviceCaps(D3DCAPS9* caps) override {
    if (!caps) return D3DERR_INVALIDCALL;
    *caps = DeviceCaps();
    return S_OK;
  }
  // Usage and FVF are ignored, since the layout is taken from SetFVF when drawing. Shared handles
  // are not supported, so a non-null one is refused.
  HRESULT CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             HANDLE* shared) override {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || shared || pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    *buffer = new VertexBuffer(length);
    return S_OK;
  }
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* shared) override {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // Bad arguments are reported as D3DERR_INVALIDCALL before the format is looked at, which gives
    // D3DERR_NOTAVAILABLE.
    if (width == 0 || height == 0 || shared || pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
    *surface = new Surface(width, height, format, pool, 0, D3DRTYPE_SURFACE);
    return S_OK;
  }
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (width == 0 || height == 0 || shared) return D3DERR_INVALIDCALL;
    if (width > kMaxTextureSize || height > kMaxTextureSize) return D3DERR_INVALIDCALL;
    // Both 0 and 1 are accepted and give a single level.
    if (levels > 1) return D3DERR_NOTAVAILABLE;  // no mip chains
    if (format != D3DFMT_A8R8G8B8) return D3DERR_NOTAVAILABLE;
    *texture = new Texture(width, height, format, pool, usage);
    return S_OK;
  }
  HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                        const POINT* destinationPoint) override {
    Surface* from = AsSurface(source);
    Surface* to = AsSurface(destination);
    // The null tests come first because the later ones dereference both surfaces. Busy is checked
    // on both sides, as a surface with an open context would have the copied pixels overwritten at
    // ReleaseDC.
    if (!from || !to || from->Pool() != D3DPOOL_SYSTEMMEM || to->Pool() != D3DPOOL_DEFAULT ||
        from->Format() != to->Format() || from->Busy() || to->Busy())
      return D3DERR_INVALIDCALL;
    RECT area{0, 0, static_cast<LONG>(from->Width()), static_cast<LONG>(from->Height())};
    if (sourceRect) area = *sourceRect;
    // Without a destination point the block keeps its source position: the rect 16, 8, 48, 40 is
    // written as 32 x 32 pixels at (16, 8).
    const POINT at = destinationPoint ? *destinationPoint : POINT{area.left, area.top};
    const LONG w = area.right - area.left, h = area.bottom - area.top;
    // Nothing is clipped; a block that leaves either surface is refused, so the copy below needs
    // no further bounds checks.
    if (area.left < 0 || area.top < 0 || w <= 0 || h <= 0 || area.right > static_cast<LONG>(from->Width()) ||
        area.bottom > static_cast<LONG>(from->Height()) || at.x < 0 || at.y < 0 ||
        at.x + w > static_cast<LONG>(to->Width()) || at.y + h > static_cast<LONG>(to->Height()))
      return D3DERR_INVALIDCALL;
    // Copied row by row because the two surfaces may differ in width and the block may be narrower
    // than both.
    for (LONG y = 0; y < h; ++y)
      std::memcpy(to->Pixels() + static_cast<size_t>(at.y + y) * to->Width() + at.x,
                  from->Pixels() + static_cast<size_t>(area.top + y) * from->Width() + area.left,
                  static_cast<size_t>(w) * 4);
    return S_OK;
  }
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** target) override {
    if (!target) return D3DERR_INVALIDCALL;
    *target = nullptr;
    if (index != 0) return D3DERR_NOTAVAILABLE;
    // The caller receives its own reference, so the surface stays valid after another target is
    // set.
    current_->AddRef();
    *target = current_;
    return S_OK;
  }
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* target) override {
    Surface* surface = AsSurface(target);
    // The size must equal the back buffer's, because depth_ was allocated for that size and is
    // indexed with the target's width.
    if (index != 0 || !surface || surface->Width() != target_->Width() || surface->Height() != target_->Height() ||
        surface->Format() != D3DFMT_A8R8G8B8)
      return D3DERR_INVALIDCALL;
    // Taken before the old target is released, so that setting the current target again cannot
    // drop its count to zero.
    surface->AddRef();
    current_->Release();
    current_ = surface;
    // A new target resets the viewport to the full surface; a smaller viewport has to be set again
    // afterwards.
    state_.viewport = D3DVIEWPORT9{0, 0, surface->Width(), surface->Height(), 0.0f, 1.0f};
    return S_OK;
  }
  HRESULT GetRenderTargetData(IDirect3DSurface9* target, IDirect3DSurface9* destination) override {
    Surface* from = AsSurface(target);
    Surface* to = AsSurface(destination);
    if (!from || !to || to->Pool() != D3DPOOL_SYSTEMMEM || from->Width() != to->Width() ||
        from->Height() != to->Height() || to->Busy())
      return D3DERR_INVALIDCALL;
    // Equal width and height mean equal row layout, so the whole image moves in one copy.
    std::memcpy(to->Pixels(), from->Pixels(), static_cast<size_t>(from->Width()) * from->Height() * 4);
    return S_OK;
  }
  // On/off states take any non-zero value as on. The others are stored as given, without checking
  // the value; a state not listed here is refused and changes nothing.
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    switch (state) {
      case D3DRS_ZENABLE: state_.zEnable = value != D3DZB_FALSE; break;
      case D3DRS_ZWRITEENABLE: state_.zWrite = value != 0; break;
      case D3DRS_SRCBLEND: state_.sourceBlend = value; break;
      case D3DRS_DESTBLEND: state_.destinationBlend = value; break;
      case D3DRS_CULLMODE: state_.cull = value; break;
      case D3DRS_ZFUNC: state_.zFunc = value; break;
      case D3DRS_ALPHABLENDENABLE: state_.blend = value != 0; break;
      case D3DRS_LIGHTING: state_.lighting = value != 0; break;
      case D3DRS_AMBIENT: state_.ambient = value; break;
      case D3DRS_NORMALIZENORMALS: state_.normalizeNormals = value != 0; break;
      default: return D3DERR_INVALIDCALL;
    }
    return S_OK;
  }
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    // There is a single texture stage; settings for any other are refused, not ignored.
    if (stage != 0) return D3DERR_INVALIDCALL;
    switch (type) {
      case D3DTSS_COLOROP: state_.colourOp = value; break;
      case D3DTSS_COLORARG1: state_.colourArg1 = value; break;
      case D3DTSS_COLORARG2: state_.colourArg2 = value; break;
      case D3DTSS_ALPHAOP: state_.alphaOp = value; break;
      case D3DTSS_ALPHAARG1: state_.alphaArg1 = value; break;
      case D3DTSS_ALPHAARG2: state_.alphaArg2 = value; break;
      default: return D3DERR_INVALIDCALL;
    }
    return S_OK;
  }
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
    if (sampler != 0) return D3DERR_INVALIDCALL;
    switch (type) {
      case D3DSAMP_ADDRESSU: state_.addressU = value; break;
      case D3DSAMP_ADDRESSV: state_.addressV = value; break;
      case D3DSAMP_MAGFILTER: state_.magFilter = value; break;
      case D3DSAMP_MINFILTER: state_.minFilter = value; break;
      case D3DSAMP_MIPFILTER: break;  // one level: nothing to choose between
      default: return D3DERR_INVALIDCALL;
    }
    return S_OK;
  }
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override { return shader ? D3DERR_INVALIDCALL : S_OK; }
  // Stores a copy of the light without switching it on. LightEnable does that separately, and the
  // two may be called in either order.
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override {
    if (index != 0 || !light || light->Type != D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    state_.light = *light;
    return S_OK;
  }
  HRESULT LightEnable(DWORD index, BOOL enable) override {
    if (index != 0) return D3DERR_INVALIDCALL;
    state_.lightEnabled = enable != FALSE;
    return S_OK;
  }
  HRESULT SetMaterial(const D3DMATERIAL9* material) override {
    if (!material) return D3DERR_INVALIDCALL;
    state_.material = *material;
    return S_OK;
  }
  // May be called outside a scene. Count and rects must agree: either both are given or neither
  // is. The stencil value is ignored, as there is no stencil buffer.
  HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD) override {
    if ((count == 0) != (rects == nullptr)) return D3DERR_INVALIDCALL;
    const D3DVIEWPORT9& vp = state_.viewport;
    std::vector<RECT> areas;
    const RECT whole{static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y), static_cast<LONG>(vp.X + vp.Width),
                     static_cast<LONG>(vp.Y + vp.Height)};
    // Each rect is cut down to the viewport, which lies inside the target, so the fills below stay
    // within both buffers.
    if (rects)
      for (DWORD i = 0; i < count; ++i)
        areas.push_back(RECT{std::max(rects[i].left, whole.left), std::max(rects[i].top, whole.top),
                             std::min(rects[i].right, whole.right), std::min(rects[i].bottom, whole.bottom)});
    else
      areas.push_back(whole);
    // Clamps, scales to 16 bits and rounds to the nearest step: 0.5 gives 32767.5 + 0.5 = 32768,
    // and 1.0 gives 65535.5, cut to 65535.
    const auto depth = static_cast<std::uint16_t>(std::clamp(z, 0.0f, 1.0f) * 65535.0f + 0.5f);
    const UINT width = current_->Width();
    // A rect outside the viewport ends up inverted after the cut: 150 to 200 against a viewport of
    // 0 to 100 becomes left 150, right 100. The loop condition skips it, as its negative width
    // would turn into a huge count.
    for (const RECT& r : areas)
      for (LONG y = r.top; y < r.bottom && r.left < r.right; ++y) {
        const size_t at = static_cast<size_t>(y) * width + r.left;
        const size_t count = static_cast<size_t>(r.right - r.left);
        if (flags & D3DCLEAR_TARGET) std::fill_n(current_->Pixels() + at, count, colour);
        if (flags & D3DCLEAR_ZBUFFER) std::fill_n(depth_.data() + at, count, depth);
      }
    return S_OK;
  }
  HRESULT BeginScene() override {
    // Scenes do not nest. Of the device's methods only DrawPrimitive requires an open one.
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return S_OK;
  }
  HRESULT EndScene() override {
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return S_OK;
  }
  HRESULT SetFVF(DWORD fvf) override {
    // Any value is accepted here; an unsupported format shows up as a failure of DrawPrimitive.
    fvf_ = fvf;
    return S_OK;
  }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override {
    if (!matrix) return D3DERR_INVALIDCALL;
    D3DXMATRIX value;
    // Assigned through the base part, since D3DXMATRIX has no constructor from a plain D3DMATRIX.
    static_cast<D3DMATRIX&>(value) = *matrix;
    switch (state) {
      case D3DTS_WORLD: state_.world = value; break;
      case D3DTS_VIEW: state_.view = value; break;
      case D3DTS_PROJECTION: state_.projection = value; break;
      default: return D3DERR_INVALIDCALL;
    }
    return S_OK;
  }
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override {
    // Clear depends on the viewport staying inside the target, as it indexes pixels and depth
    // without further checks.
    if (!viewport || viewport->Width == 0 || viewport->Height == 0 ||
        viewport->X + viewport->Width > current_->Width() || viewport->Y + viewport->Height > current_->Height() ||
        viewport->MinZ < 0 || viewport->MaxZ > 1 || viewport->MinZ > viewport->MaxZ)
      return D3DERR_INVALIDCALL;
    state_.viewport = *viewport;
    return S_OK;
  }
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
    if (stage != 0) return D3DERR_INVALIDCALL;
    // Like AsSurface, an unchecked downcast that keeps null as null; a null texture unbinds the
    // current one.
    auto* t = static_cast<Texture*>(static_cast<IDirect3DTexture9*>(texture));
    if (t && t->Level()->Pool() != D3DPOOL_DEFAULT && t->Level()->Pool() != D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    // The new texture gains its reference before the old one loses its own, so binding the same
    // texture twice is harmless.
    if (t) t->AddRef();
    if (texture_) texture_->Release();
    texture_ = t;
    return S_OK;
  }
  // A null buffer unbinds the stream. Offset and stride are byte counts stored unchecked;
  // DrawPrimitive tests them against the buffer, which may be refilled in between.
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override {
    if (stream != 0) return D3DERR_INVALIDCALL;
    auto* b = static_cast<VertexBuffer*>(buffer);
    if (b) b->AddRef();
    if (stream_) stream_->Release();
    stream_ = b;
    offset_ = offset;
    stride_ = stride;
    return S_OK;
  }
  // Checks the collected state, copies the needed vertices out of the stream, turns the primitive
  // type into a plain list of index triples and hands everything to DrawTriangles. Each check
  // comes before any pixel is touched, so a refused call draws nothing.
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override {
    if (!inScene_ || !stream_ || stream_->Locked() || fvf_ != kDrawnFvf || stride_ < sizeof(FvfVertex))
      return D3DERR_INVALIDCALL;
    if (texture_ && texture_->Level()->Busy()) return D3DERR_INVALIDCALL;
    UINT vertexCount;
    switch (type) {
      // Four triangles need 12 vertices as a list but 6 as a strip or fan, where each triangle
      // after the first adds one vertex.
      case D3DPT_TRIANGLELIST: vertexCount = primitiveCount * 3; break;
      case D3DPT_TRIANGLESTRIP:
      case D3DPT_TRIANGLEFAN: vertexCount = primitiveCount + 2; break;
      default: return D3DERR_INVALIDCALL;
    }
    // Must precede the bounds check: an empty list has vertexCount 0, and vertexCount - 1 would
    // wrap.
    if (primitiveCount == 0) return S_OK;
    const std::vector<std::uint8_t>& bytes = stream_->Bytes();
    const size_t first = offset_ + static_cast<size_t>(startVertex) * stride_;
    // Written with subtraction and division so that large values do not overflow. The last vertex
    // needs only its own bytes, not a full stride: three vertices at stride 40 from byte 0 need 80
    // + sizeof(FvfVertex) bytes, not 120. The stride test above rules out division by zero.
    if (first > bytes.size() || (bytes.size() - first) / stride_ < vertexCount - 1 ||
        bytes.size() - first - static_cast<size_t>(vertexCount - 1) * stride_ < sizeof(FvfVertex))
      return D3DERR_INVALIDCALL;
    std::vector<FvfVertex> vertices(vertexCount);
    // memcpy is used because offset and stride may place a vertex at an address not aligned for
    // its floats.
    for (UINT i = 0; i < vertexCount; ++i)
      std::memcpy(&vertices[i], bytes.data() + first + static_cast<size_t>(i) * stride_, sizeof(FvfVertex));
    std::vector<unsigned> triangles;
    for (UINT p = 0; p < primitiveCount; ++p) {
      if (type == D3DPT_TRIANGLELIST) {
        triangles.insert(triangles.end(), {p * 3, p * 3 + 1, p * 3 + 2});
      } else if (type == D3DPT_TRIANGLEFAN) {
        // Every triangle shares vertex 0; p = 2 gives 0, 3, 4.
        triangles.insert(triangles.end(), {0u, p + 1, p + 2});
      } else if (p % 2 == 0) {
        triangles.insert(triangles.end(), {p, p + 1, p + 2});
      } else {
        // Every second strip triangle would wind the other way and be culled wrongly, so its first
        // two vertices are swapped: p = 1 gives 2, 1, 3 instead of 1, 2, 3.
        triangles.insert(triangles.end(), {p + 1, p, p + 2});
      }
    }
    // The texture image is put into a copy, so state_ never keeps a pixel pointer that could
    // outlive the texture.
    PipelineState state = state_;
    state.texture = texture_ ? texture_->Level()->AsImage() : Image32{};
    // Every render target has the back buffer's size, so the one depth buffer serves them all.
    DrawTriangles(state, vertices, triangles, current_->AsImage(), depth_.data());
    return S_OK;
  }

 private:
  IDirect3D9* owner_;
  // The back buffer, kept for the device's whole life; its size is the one SetRenderTarget
  // demands.
  Surface* target_;
  Surface* current_;
  // One 16-bit depth per pixel of the back buffer, 0xFFFF being the farthest. Changing the render
  // target does not clear it.
  std::vector<std::uint16_t> depth_;
  PipelineState state_;
  Texture* texture_ = nullptr;
  VertexBuffer* stream_ = nullptr;
  UINT offset_ = 0;
  UINT stride_ = 0;
  DWORD fvf_ = 0;
  bool inScene_ = false;
};

// Describes one adapter, number 0, and creates devices for it. It holds no state besides its
// reference count, so a program may create several.
class Direct3D final : public Object<IDirect3D9> {
 public:
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    // The mode follows the simulated screen's size. Its format is the one that CheckDeviceType and
    // CheckDeviceFormat require as the display format, so a program can pass it straight on.
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    *mode = D3DDISPLAYMODE{static_cast<UINT>(width), static_cast<UINT>(height), 60, D3DFMT_X8R8G8B8};
    return S_OK;
  }
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat, D3DFORMAT backBufferFormat,
                          BOOL) override {
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    if (displayFormat != D3DFMT_X8R8G8B8 ||
        (backBufferFormat != D3DFMT_A8R8G8B8 && backBufferFormat != D3DFMT_X8R8G8B8))
      return D3DERR_NOTAVAILABLE;
    return S_OK;
  }
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                            D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override {
    if (adapter != 0 || type != D3DDEVTYPE_HAL || adapterFormat != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
    // A depth request is decided here alone: D16 as a plain surface. Other usages fall through to
    // the colour formats, where the resource type plays no part.
    if (usage & D3DUSAGE_DEPTHSTENCIL) return resourceType == D3DRTYPE_SURFACE && checkFormat == D3DFMT_D16 ? S_OK : D3DERR_NOTAVAILABLE;
    return checkFormat == D3DFMT_A8R8G8B8 || checkFormat == D3DFMT_X8R8G8B8 ? S_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !caps) return D3DERR_INVALIDCALL;
    *caps = DeviceCaps();
    return S_OK;
  }
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
                       D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != 0 || type != D3DDEVTYPE_HAL || !parameters) return D3DERR_INVALIDCALL;
    const DWORD processing = behaviourFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING);
    // Exactly one of the two processing flags must be set; neither or both is refused. The choice
    // has no further effect on the device.
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING)
      return D3DERR_INVALIDCALL;
    // The device window takes precedence and the focus window is the fallback. It must exist, and
    // only windowed mode is accepted.
    const HWND window = parameters->hDeviceWindow ? parameters->hDeviceWindow : focusWindow;
    if (!window || !::IsWindow(window) || !parameters->Windowed) return D3DERR_INVALIDCALL;
    if (parameters->BackBufferFormat != D3DFMT_A8R8G8B8 || parameters->BackBufferCount > 1 ||
        parameters->MultiSampleType != D3DMULTISAMPLE_NONE)
      return D3DERR_NOTAVAILABLE;
    if (parameters->EnableAutoDepthStencil && parameters->AutoDepthStencilFormat != D3DFMT_D16)
      return D3DERR_NOTAVAILABLE;
    UINT width = parameters->BackBufferWidth, height = parameters->BackBufferHeight;
    // If either side is 0, both come from the client area: 640 x 0 on a client area of 800 x 600
    // gives 800 x 600. An empty client area leaves 0 and is refused below.
    if (width == 0 || height == 0) {
      RECT client{};
      ::GetClientRect(window, &client);
      width = static_cast<UINT>(client.right - client.left);
      height = static_cast<UINT>(client.bottom - client.top);
    }
    if (width == 0 || height == 0 || width > kMaxTextureSize || height > kMaxTextureSize)
      return D3DERR_INVALIDCALL;
    // The caller's structure is updated with the values in use, so a program that passed zeros can
    // read the real size; a back buffer count of 0 becomes 1.
    parameters->BackBufferWidth = width;
    parameters->BackBufferHeight = height;
    parameters->BackBufferCount = 1;
    *device = new Device(this, width, height);
    return S_OK;
  }
};

}  // namespace

void SetModuleHidden(bool hidden) {
  g_hidden = hidden;
  // The loader's flag has the opposite sense, hence the negation. Both must change together, or
  // LoadLibraryW and Direct3DCreate9 would disagree.
  sim::SetSystemModulePresent(kModuleName, !hidden);
}

bool IsModuleHidden() { return g_hidden; }

int LiveObjects() { return g_live; }

}  // namespace sim::d3d9

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION || sim::d3d9::IsModuleHidden()) return nullptr;
  // The new object already has one reference, which belongs to the caller.
  return new sim::d3d9::Direct3D;
}

namespace {

// The module is in the system folder from the start, while this library is part of the program.
const bool g_registered = [] {
  // Runs during static initialisation; the bool exists to give the call a place to run. The
  // function is registered as a generic FARPROC, so a program must cast it back to the signature
  // of Direct3DCreate9 before calling it.
  sim::AddSystemModule(sim::d3d9::kModuleName,
                       {{"Direct3DCreate9", reinterpret_cast<FARPROC>(&Direct3DCreate9)}});
  return true;
}();

}  // namespace
