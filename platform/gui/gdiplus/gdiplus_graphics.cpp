/*
 * Implements a GDI+ drawing API on top of cairo: brushes and pens turn their settings into cairo
 * patterns, and a graphics object draws shapes, images and text onto a device context or an image
 * surface. Shape calls build a path and go through Fill or Stroke, while image and text calls
 * prepare a source or a layout; these routes end in Paint, which sets up clip, transform,
 * antialiasing and operator, runs a drawing callback and turns cairo's status into a GDI+ one. The
 * clip is held in page space and the world transform is applied apart from it. A process-wide
 * startup count must be above zero when a graphics object is constructed, or that object gets no
 * target. Scaled or recoloured images and some solid texts are first looked up in caches.
 */
#include "platform/gui/gdiplus/gdiplus_graphics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <string>

#include "platform/gui/gdi/device_context.h"
#include "platform/gui/gdiplus/drawn_image_cache.h"
#include "platform/gui/gdiplus/drawn_text_cache.h"

namespace Gdiplus {
namespace {

// Startups not yet matched by a shutdown. Atomic, because it is changed and read here without a
// lock.
std::atomic<int> g_startups{0};


// The caller owns the returned pattern and must destroy it. Colour components go from 0..255 to
// cairo's 0..1 and stay straight, as cairo premultiplies them itself.
cairo_pattern_t* SolidPattern(const Color& c) {
  return cairo_pattern_create_rgba(c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
}

void AddStop(cairo_pattern_t* p, double offset, const Color& c) {
  cairo_pattern_add_color_stop_rgba(p, offset, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0, c.GetA() / 255.0);
}

// Several modes share one filter, so the image cache key in DrawImage stores the filter and not
// the mode. Modes without a case of their own, bilinear among them, take the default.
cairo_filter_t FilterFor(InterpolationMode mode) {
  switch (mode) {
    case InterpolationModeNearestNeighbor: return CAIRO_FILTER_NEAREST;
    case InterpolationModeHighQualityBilinear: return CAIRO_FILTER_GOOD;
    case InterpolationModeHighQuality:
    case InterpolationModeBicubic:
    case InterpolationModeHighQualityBicubic: return CAIRO_FILTER_BEST;
    default: return CAIRO_FILTER_BILINEAR;
  }
}

// 0..1 to 0..255, rounded, clamped.
inline uint32_t ToByte(float v) {
  // Adding 0.5 before the cast rounds to nearest, since the cast cuts off: 0.5 gives 127.5 + 0.5 =
  // 128. Clamping first keeps the result in 8 bits, so the shifts that pack a pixel can't spill
  // into the next channel.
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  return static_cast<uint32_t>(v * 255.0f + 0.5f);
}

// The source rectangle with the colour matrix applied to its straight (not premultiplied) colours.
cairo_surface_t* ApplyColorMatrix(cairo_surface_t* source, int sx, int sy, int sw, int sh, const ColorMatrix& cm) {
  // Table of 1/alpha, built once on first use, so the pixel loop multiplies where it would
  // otherwise divide. Entry 0 stays 0 and isn't used, because pixels with zero alpha leave the
  // loop earlier.
  static const std::array<float, 256> kInverse = [] {
    std::array<float, 256> t{};
    for (int a = 1; a < 256; ++a) t[a] = 1.0f / a;
    return t;
  }();
  float m[5][4];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = cm.m[i][j];
  // What a transparent pixel (straight colour 0, alpha 0) becomes: the translation row.
  uint32_t clearOut = 0;
  {
    // The same sums as in the pixel loop with r, g, b and a all 0, so just row 4 of the matrix is
    // left. If its alpha entry is 0, fa is 0 and the whole pixel stays 0.
    const uint32_t oa = ToByte(m[4][3]);
    const float fa = oa / 255.0f;
    clearOut = (oa << 24) | (ToByte(m[4][0] * fa) << 16) | (ToByte(m[4][1] * fa) << 8) | ToByte(m[4][2] * fa);
  }
  // The result is exactly sw by sh with its origin at (sx, sy) of the source, so callers must
  // shift their source offset to match. The caller owns it.
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
  // Cairo may hold pending drawing for a surface; it has to be flushed before the pixels are read
  // directly.
  cairo_surface_flush(source);
  const int width = cairo_image_surface_get_width(source), height = cairo_image_surface_get_height(source);
  const int inStride = cairo_image_surface_get_stride(source), outStride = cairo_image_surface_get_stride(out);
  const unsigned char* in = cairo_image_surface_get_data(source);
  unsigned char* dst = cairo_image_surface_get_data(out);
  for (int y = 0; y < sh; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(dst + y * outStride);
    const int py = sy + y;
    // Rows and columns outside the source count as transparent pixels and are not read, so the
    // requested rectangle may reach past the image on any side.
    const auto* inRow = py >= 0 && py < height ? reinterpret_cast<const uint32_t*>(in + py * inStride) : nullptr;
    for (int x = 0; x < sw; ++x) {
      const int px = sx + x;
      const uint32_t p = inRow && px >= 0 && px < width ? inRow[px] : 0;
      // ARGB32 pixels are native-endian 32-bit words with alpha in the top byte and premultiplied
      // colours below it.
      const uint32_t a8 = p >> 24;
      if (a8 == 0) {
        row[x] = clearOut;
        continue;
      }
      // For example 0x80400000 has alpha 128 and red 64, so the straight red is 64 / 128 = 0.5.
      // The min below guards against a colour byte larger than its alpha.
      const float unit = kInverse[a8];  // premultiplied / alpha = straight
      const float r = std::min(1.0f, ((p >> 16) & 0xFF) * unit), g = std::min(1.0f, ((p >> 8) & 0xFF) * unit),
                  b = std::min(1.0f, (p & 0xFF) * unit), a = a8 / 255.0f;
      float o[4];
      // A row vector (r, g, b, a, 1) times the 5x4 matrix: column j gives output channel j and row
      // 4 is added as a constant.
      for (int j = 0; j < 4; ++j) o[j] = r * m[0][j] + g * m[1][j] + b * m[2][j] + a * m[3][j] + m[4][j];
      // Alpha is rounded to its byte first and the colours are premultiplied with that rounded
      // value, so an output alpha of 0 also gives zero colours. With an identity matrix the
      // 0x80400000 pixel comes back unchanged: 0.5 * 128 / 255 is again 64 of 255.
      const uint32_t oa = ToByte(o[3]);
      const float fa = oa / 255.0f;
      row[x] = (oa << 24) | (ToByte(o[0] * fa) << 16) | (ToByte(o[1] * fa) << 8) | ToByte(o[2] * fa);
    }
  }
  // Tells cairo that the pixels were written behind its back, so it drops anything it has cached
  // for the surface.
  cairo_surface_mark_dirty(out);
  return out;
}

}  // namespace

// Checks its arguments before touching the count, so a failed call needs no shutdown. The token is
// the count after this startup: the first one gets 1, and it can't be 0, the value GdiplusShutdown
// ignores.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  if (input->SuppressBackgroundThread && !output) return InvalidParameter;
  if (output) *output = GdiplusStartupOutput{};
  *token = static_cast<ULONG_PTR>(g_startups.fetch_add(1) + 1);
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  if (token == 0) return;
  // Decrements by compare and swap so that the count can't fall below zero, even with surplus or
  // concurrent shutdowns. A failed exchange reloads n, and the loop then tests it against zero
  // again.
  int n = g_startups.load();
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
}

// ---- Brushes and pens ------------------------------------------------------------------------------------

Status Brush::GetLastStatus() const {
  // Reading the status also resets it: after one failure the first call returns the error and the
  // next returns Ok.
  const Status s = lastStatus_;
  lastStatus_ = Ok;
  return s;
}

Status SolidBrush::GetColor(Color* color) const {
  if (!color) return lastStatus_ = InvalidParameter;
  *color = color_;
  return Ok;
}

Status SolidBrush::SetColor(const Color& color) {
  color_ = color;
  return Ok;
}

cairo_pattern_t* SolidBrush::CreatePattern() const { return SolidPattern(color_); }

LinearGradientBrush::LinearGradientBrush(const RectF& rect, const Color& color1, const Color& color2,
                                         LinearGradientMode mode)
    : Brush(BrushTypeLinearGradient), rect_(rect), stops_{{0.0f, color1}, {1.0f, color2}} {
  // The gradient runs from from_ to to_. Three of the modes start at the top left corner; the
  // backward diagonal replaces this start with the top right one.
  from_ = PointF(rect.X, rect.Y);
  switch (mode) {
    case LinearGradientModeHorizontal: to_ = PointF(rect.GetRight(), rect.Y); break;
    case LinearGradientModeVertical: to_ = PointF(rect.X, rect.GetBottom()); break;
    case LinearGradientModeForwardDiagonal: to_ = PointF(rect.GetRight(), rect.GetBottom()); break;
    case LinearGradientModeBackwardDiagonal:
      from_ = PointF(rect.GetRight(), rect.Y);
      to_ = PointF(rect.X, rect.GetBottom());
      break;
    // An unknown mode still gets a usable horizontal axis, with the error left for GetLastStatus.
    default: lastStatus_ = InvalidParameter; to_ = PointF(rect.GetRight(), rect.Y);
  }
  if (rect.Width <= 0 || rect.Height <= 0) lastStatus_ = InvalidParameter;
}

LinearGradientBrush::LinearGradientBrush(const Rect& rect, const Color& color1, const Color& color2,
                                         LinearGradientMode mode)
    : LinearGradientBrush(RectF(rect), color1, color2, mode) {}

LinearGradientBrush::LinearGradientBrush(const PointF& point1, const PointF& point2, const Color& color1,
                                         const Color& color2)
    : Brush(BrushTypeLinearGradient), from_(point1), to_(point2), stops_{{0.0f, color1}, {1.0f, color2}} {
  // The rectangle spanned by the two points in either order: (10, 40) and (30, 20) give X 10, Y
  // 20, width 20, height 20. GetRectangle returns it, while the gradient itself uses the points.
  rect_ = RectF(std::min(point1.X, point2.X), std::min(point1.Y, point2.Y), std::fabs(point2.X - point1.X),
                std::fabs(point2.Y - point1.Y));
  // Coinciding points leave the gradient without a direction; this is reported as OutOfMemory, not
  // as InvalidParameter.
  if (point1.X == point2.X && point1.Y == point2.Y) lastStatus_ = OutOfMemory;
}

LinearGradientBrush::LinearGradientBrush(const Point& point1, const Point& point2, const Color& color1,
                                         const Color& color2)
    : LinearGradientBrush(PointF(point1), PointF(point2), color1, color2) {}

Status LinearGradientBrush::SetWrapMode(WrapMode mode) {
  // A range check, which relies on the wrap modes being consecutive enum values from tile to
  // clamp.
  if (mode < WrapModeTile || mode > WrapModeClamp) return lastStatus_ = InvalidParameter;
  wrap_ = mode;
  return Ok;
}

Status LinearGradientBrush::GetLinearColors(Color* colors) const {
  if (!colors) return lastStatus_ = InvalidParameter;
  // The caller must provide room for two colours. The constructors and both colour setters leave
  // at least two stops, so front and back exist; with more stops the ones in between are not
  // reported.
  colors[0] = stops_.front().second;
  colors[1] = stops_.back().second;
  return Ok;
}

Status LinearGradientBrush::SetLinearColors(const Color& color1, const Color& color2) {
  // Replaces the whole list, so stops set earlier through SetInterpolationColors are lost.
  stops_ = {{0.0f, color1}, {1.0f, color2}};
  return Ok;
}

Status LinearGradientBrush::SetInterpolationColors(const Color* colors, const REAL* positions, INT count) {
  // Positions must start at exactly 0, end at exactly 1 and not decrease in between, which also
  // keeps them all within 0..1. Equal neighbours are accepted and give a hard colour change, as in
  // 0, 0.5, 0.5, 1.
  if (!colors || !positions || count < 2 || positions[0] != 0 || positions[count - 1] != 1)
    return lastStatus_ = InvalidParameter;
  for (INT i = 1; i < count; ++i)
    if (positions[i] < positions[i - 1]) return lastStatus_ = InvalidParameter;
  // Reached only after every position has passed, so a rejected call leaves the old stops in
  // place.
  stops_.clear();
  for (INT i = 0; i < count; ++i) stops_.emplace_back(positions[i], colors[i]);
  return Ok;
}

Status LinearGradientBrush::GetRectangle(RectF* rect) const {
  if (!rect) return lastStatus_ = InvalidParameter;
  *rect = rect_;
  return Ok;
}

// Builds a new pattern on each call, which the caller must destroy. The axis is in the user space
// current when the pattern is set as source, so the gradient moves and scales with the world
// transform.
cairo_pattern_t* LinearGradientBrush::CreatePattern() const {
  cairo_pattern_t* p = cairo_pattern_create_linear(from_.X, from_.Y, to_.X, to_.Y);
  for (const auto& [position, color] : stops_) AddStop(p, position, color);
  // Beyond the axis, clamp continues the end colours and tile repeats the gradient; the flipping
  // modes all become a mirrored repeat.
  cairo_pattern_set_extend(p, wrap_ == WrapModeClamp ? CAIRO_EXTEND_PAD
                              : wrap_ == WrapModeTile ? CAIRO_EXTEND_REPEAT
                                                      : CAIRO_EXTEND_REFLECT);
  return p;
}

Pen::Pen(const Color& color, REAL width, Unit unit) : color_(color), width_(width), unit_(unit) {}

Pen::Pen(const Brush* brush, REAL width, Unit unit) : width_(width), unit_(unit) {
  // The pen keeps its own clone, so the caller may change or delete the brush afterwards.
  if (brush) brush_ = brush->Clone();
  else lastStatus_ = InvalidParameter;
}

// Clones the brush, since two pens sharing one pointer would both delete it. The status is not
// taken over from the other pen.
Pen::Pen(const Pen& other) : color_(other.color_), width_(other.width_), unit_(other.unit_) {
  if (other.brush_) brush_ = other.brush_->Clone();
}

Pen::~Pen() { delete brush_; }

Status Pen::SetColor(const Color& color) {
  // Drops the brush because CreatePattern prefers it to the colour; with the brush kept, the new
  // colour wouldn't show. The pointer must become null, as the destructor deletes it too.
  delete brush_;
  brush_ = nullptr;
  color_ = color;
  return Ok;
}

Status Pen::GetColor(Color* color) const {
  if (!color) return lastStatus_ = InvalidParameter;
  *color = color_;
  return Ok;
}

Status Pen::SetWidth(REAL width) {
  width_ = width;
  return Ok;
}

Status Pen::SetBrush(const Brush* brush) {
  if (!brush) return lastStatus_ = InvalidParameter;
  // Clone first, delete after: if the argument is the pen's own brush, it is still alive while
  // being copied.
  Brush* copy = brush->Clone();
  delete brush_;
  brush_ = copy;
  return Ok;
}

Status Pen::GetLastStatus() const {
  const Status s = lastStatus_;
  lastStatus_ = Ok;
  return s;
}

// As with a brush's pattern, the caller destroys the result.
cairo_pattern_t* Pen::CreatePattern() const { return brush_ ? brush_->CreatePattern() : SolidPattern(color_); }

// ---- Graphics --------------------------------------------------------------------------------------------

Graphics::Graphics(HDC hdc) {
  // Without a running startup neither target is set, and Paint then refuses to draw. The status
  // tells this apart from a bad handle.
  if (sim::gdiplus::ActiveStartups() == 0) {
    lastStatus_ = GdiplusNotInitialized;
    return;
  }
  // Held while the handle is looked up. The lock ends with the constructor, and Paint takes it
  // again for each drawing.
  auto lock = sim::gdi::GdiLock();
  if (!hdc || !sim::gdi::FindDC(hdc)) lastStatus_ = InvalidParameter;
  else hdc_ = hdc;
}

Graphics::Graphics(Image* image) {
  if (sim::gdiplus::ActiveStartups() == 0) lastStatus_ = GdiplusNotInitialized;
  else if (!image || !image->Surface()) lastStatus_ = InvalidParameter;
  else surface_ = cairo_surface_reference(image->Surface());
}

Graphics::~Graphics() {
  if (surface_) cairo_surface_destroy(surface_);
}

Status Graphics::GetLastStatus() const {
  const Status s = lastStatus_;
  lastStatus_ = Ok;
  return s;
}

Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  if (mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) return Fail(InvalidParameter);
  // Default and quality names are resolved on entry, so interpolation_ holds a concrete mode: low
  // quality becomes bilinear and high quality becomes high quality bicubic.
  interpolation_ = mode == InterpolationModeDefault || mode == InterpolationModeLowQuality ? InterpolationModeBilinear
                   : mode == InterpolationModeHighQuality ? InterpolationModeHighQualityBicubic
                                                          : mode;
  return Ok;
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  if (mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias) return Fail(InvalidParameter);
  // Reduced in the same way to either no smoothing or antialiasing, which is why Antialias needs
  // to test for just one value.
  smoothing_ = mode == SmoothingModeDefault || mode == SmoothingModeHighSpeed ? SmoothingModeNone
               : mode == SmoothingModeHighQuality ? SmoothingModeAntiAlias
                                                  : mode;
  return Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint hint) {
  if (hint < TextRenderingHintSystemDefault || hint > TextRenderingHintClearTypeGridFit) return Fail(InvalidParameter);
  textHint_ = hint;
  return Ok;
}

Status Graphics::SetPixelOffsetMode(PixelOffsetMode mode) {
  if (mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf) return Fail(InvalidParameter);
  pixelOffset_ = mode;
  return Ok;
}

Status Graphics::SetCompositingMode(CompositingMode mode) {
  if (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy) return Fail(InvalidParameter);
  compositing_ = mode;
  return Ok;
}

Status Graphics::SetCompositingQuality(CompositingQuality quality) {
  compositingQuality_ = quality;
  return Ok;
}

Status Graphics::SetTransform(const Matrix* matrix) {
  if (!matrix) return Fail(InvalidParameter);
  world_ = *matrix;
  return Ok;
}

Status Graphics::GetTransform(Matrix* matrix) const {
  if (!matrix) return Fail(InvalidParameter);
  *matrix = world_;
  return Ok;
}

Status Graphics::ResetTransform() { return world_.Reset(); }

Status Graphics::MultiplyTransform(const Matrix* matrix, MatrixOrder order) {
  if (!matrix) return Fail(InvalidParameter);
  return world_.Multiply(matrix, order);
}

Status Graphics::TranslateTransform(REAL dx, REAL dy, MatrixOrder order) { return world_.Translate(dx, dy, order); }
Status Graphics::ScaleTransform(REAL sx, REAL sy, MatrixOrder order) { return world_.Scale(sx, sy, order); }
Status Graphics::RotateTransform(REAL angle, MatrixOrder order) { return world_.Rotate(angle, order); }

Status Graphics::SetClip(const GraphicsPath* path, CombineMode mode) {
  if (!path) return Fail(InvalidParameter);
  // The path is copied and moved into page space with the transform in force now. Later changes to
  // the world transform therefore don't move a clip that is already set.
  GraphicsPath page = *path;
  page.TransformBy(world_.ToCairo());
  // Replacing is done as intersecting with an infinite clip, which leaves just the new path.
  if (mode == CombineModeReplace) clip_.MakeInfinite(), mode = CombineModeIntersect;
  return clip_.Combine(mode, &page);
}

Status Graphics::SetClip(const RectF& rect, CombineMode mode) {
  GraphicsPath path;
  path.AddRectangle(rect);
  return SetClip(&path, mode);
}

Status Graphics::SetClip(const Region* region, CombineMode mode) {
  if (!region) return Fail(InvalidParameter);
  Region page = *region;
  page.TransformBy(world_.ToCairo());
  // A region can be assigned as it is, so replacing needs no detour through an infinite clip.
  if (mode == CombineModeReplace) {
    clip_ = page;
    return Ok;
  }
  return clip_.Combine(mode, &page);
}

Status Graphics::GetClip(Region* region) const {
  if (!region) return Fail(InvalidParameter);
  *region = clip_;
  // The clip is stored in page space, so the inverse world transform brings it back to the
  // caller's coordinates. If the transform can't be inverted, the region stays in page coordinates
  // and the call still returns Ok.
  Matrix inverse = world_;
  if (inverse.Invert() == Ok) region->TransformBy(inverse.ToCairo());
  return Ok;
}

Status Graphics::GetClipBounds(RectF* rect) const {
  if (!rect) return Fail(InvalidParameter);
  Region r;
  // Goes through GetClip so that the bounds come out in world coordinates like the region itself.
  GetClip(&r);
  return r.GetBounds(rect, this);
}

Status Graphics::ResetClip() { return clip_.MakeInfinite(); }

BOOL Graphics::IsClipEmpty() const { return clip_.IsEmpty(this); }

cairo_antialias_t Graphics::Antialias() const {
  return smoothing_ == SmoothingModeAntiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE;
}

// Runs draw with a context prepared for the current target, in world coordinates. Whatever the
// callback changes in the context's state is undone afterwards. The callback may not run at all,
// so callers can't rely on its side effects.
Status Graphics::Paint(const std::function<void(cairo_t*)>& draw) {
  // With no target the stored error is returned, such as a missing startup; if GetLastStatus has
  // already cleared it, InvalidParameter stands in.
  if (!hdc_ && !surface_) return Fail(lastStatus_ != Ok ? lastStatus_ : InvalidParameter);
  // Declared outside the branch so that the lock lasts until Paint returns, covering the callback
  // and EndDrawing.
  std::unique_lock<std::recursive_mutex> lock;
  cairo_t* cr = nullptr;
  if (hdc_) {
    lock = sim::gdi::GdiLock();
    cr = sim::gdi::BeginDrawing(hdc_);
    if (!cr) return Ok;  // nothing to draw on (the screen)
  } else {
    cr = cairo_create(surface_);
  }
  // A context from BeginDrawing is handed back to EndDrawing, so clip, matrix, source and operator
  // have to be put back by the matching restore.
  cairo_save(cr);
  cairo_matrix_t device;  // page to device: the DC's mapping
  cairo_get_matrix(cr, &device);
  const bool infinite = clip_.IsInfinite(this);
  // There are three kinds of clip: an infinite one needs nothing, an intersection of paths maps
  // onto cairo's own clip, and any other combination is drawn through a mask, since cairo clips
  // can only be narrowed by intersection.
  const bool masked = !infinite && !clip_.IsIntersectionOfPaths();
  if (!infinite && !masked) {
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);  // clip regions have whole pixels
    // Must come before the world matrix is set: the clip is in page space and needs the device
    // matrix alone.
    clip_.ClipTo(cr);
    // The drawing has to start with an empty path, or leftovers of the clip would be filled or
    // stroked with it.
    cairo_new_path(cr);
  }
  const cairo_matrix_t world = world_.ToCairo();
  cairo_matrix_t user;
  // Cairo applies the first factor first: world, then device. With a world scale of 2 and a device
  // shift of 10, x = 3 goes to 6 and then to 16.
  cairo_matrix_multiply(&user, &world, &device);
  cairo_set_matrix(cr, &user);
  cairo_set_antialias(cr, Antialias());
  cairo_set_operator(cr, compositing_ == CompositingModeSourceCopy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  // Redirects the callback into a temporary group, so that the finished drawing can be put through
  // the mask in one step.
  if (masked) cairo_push_group(cr);
  draw(cr);
  if (masked) {
    cairo_pop_group_to_source(cr);
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, cairo_image_surface_get_width(target),
                                                       cairo_image_surface_get_height(target));
    // The mask is as large as the target and is rasterized with the device matrix only, again
    // because the clip is in page space.
    clip_.Rasterize(mask, device);
    // Mask pixels match target pixels one to one, so no transform may apply here. The group
    // already set as source keeps its place, since cairo fixes a source to the matrix in force
    // when it was set.
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_mask_surface(cr, mask, 0, 0);
    cairo_surface_destroy(mask);
  }
  cairo_restore(cr);
  // Cairo errors stick to the context, so one check after all the drawing is enough. It has to be
  // read before the context is ended or destroyed.
  const cairo_status_t status = cairo_status(cr);
  if (hdc_) {
    sim::gdi::EndDrawing(hdc_, cr);
  } else {
    cairo_destroy(cr);
    // Finishes pending drawing so that code reading the pixels directly, such as ApplyColorMatrix,
    // sees it.
    cairo_surface_flush(surface_);
  }
  if (status == CAIRO_STATUS_NO_MEMORY) return Fail(OutOfMemory);
  if (status != CAIRO_STATUS_SUCCESS) return Fail(InvalidParameter);
  return Ok;
}

Status Graphics::Clear(const Color& color) {
  return Paint([&](cairo_t* cr) {
    cairo_pattern_t* p = SolidPattern(color);
    cairo_set_source(cr, p);
    // Overrides the operator Paint chose, because blending a colour with zero alpha over the old
    // content would change nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
  });
}

Status Graphics::Fill(const Brush* brush, const std::function<void(cairo_t*)>& path, cairo_fill_rule_t rule) {
  if (!brush) return Fail(InvalidParameter);
  return Paint([&](cairo_t* cr) {
    // Runs after Paint has set the matrix, so both the path and the brush pattern are taken in
    // world coordinates.
    path(cr);
    cairo_set_fill_rule(cr, rule);
    cairo_pattern_t* p = brush->CreatePattern();
    cairo_set_source(cr, p);
    cairo_fill(cr);
    // The context holds its own reference to the source, so this only gives up the one from
    // CreatePattern.
    cairo_pattern_destroy(p);
  });
}

Status Graphics::Stroke(const Pen* pen, const std::function<void(cairo_t*)>& path) {
  if (!pen) return Fail(InvalidParameter);
  return Paint([&](cairo_t* cr) {
    path(cr);
    cairo_pattern_t* p = pen->CreatePattern();
    cairo_set_source(cr, p);
    if (pen->GetWidth() > 0) {
      // The width is in user space, so the world transform scales the line along with the shape.
      cairo_set_line_width(cr, pen->GetWidth());
    } else {  // a zero-width pen draws one device pixel wide
      double w = 1, h = 0;
      // Turns one device pixel into user units, so that the matrix cancels out: under a scale of
      // 4, w is 0.25 and the stroked line is again one pixel wide. The hypot covers rotation,
      // where the vector has two components.
      cairo_device_to_user_distance(cr, &w, &h);
      cairo_set_line_width(cr, std::hypot(w, h));
    }
    cairo_set_miter_limit(cr, 10);
    cairo_stroke(cr);
    cairo_pattern_destroy(p);
  });
}

Status Graphics::FillRectangle(const Brush* brush, const RectF& r) {
  // Only a negative size is an error; an empty rectangle goes through and fills nothing.
  // FillEllipse instead returns Ok for both.
  if (r.Width < 0 || r.Height < 0) return Fail(InvalidParameter);
  return Fill(brush, [&](cairo_t* cr) { cairo_rectangle(cr, r.X, r.Y, r.Width, r.Height); }, CAIRO_FILL_RULE_WINDING);
}

Status Graphics::FillEllipse(const Brush* brush, const RectF& rect) {
  GraphicsPath path;
  if (rect.Width <= 0 || rect.Height <= 0) return Ok;
  path.AddEllipse(rect);
  return FillPath(brush, &path);
}

Status Graphics::FillPolygon(const Brush* brush, const PointF* points, INT count, FillMode fillMode) {
  if (!points || count < 3) return Fail(InvalidParameter);
  GraphicsPath path(fillMode);
  path.AddPolygon(points, count);
  return FillPath(brush, &path);
}

Status Graphics::FillPolygon(const Brush* brush, const Point* points, INT count, FillMode fillMode) {
  // Checked here as well as in the overload it calls, because building the vector already reads
  // the points.
  if (!points || count < 3) return Fail(InvalidParameter);
  std::vector<PointF> f(points, points + count);
  return FillPolygon(brush, f.data(), count, fillMode);
}

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path) {
  if (!path) return Fail(InvalidParameter);
  return Fill(brush, [&](cairo_t* cr) { path->AppendTo(cr); }, path->FillRule());
}

Status Graphics::FillRegion(const Brush* brush, const Region* region) {
  if (!brush || !region) return Fail(InvalidParameter);
  // The region is a clip of a fill over everything.
  Region saved = clip_;
  // The region follows the current world transform and is then cut with the clip in page space,
  // the space in which clip_ is kept.
  Region page = *region;
  page.TransformBy(world_.ToCairo());
  clip_.Combine(CombineModeIntersect, &page);
  const Status s = Paint([&](cairo_t* cr) {
    cairo_pattern_t* p = brush->CreatePattern();
    cairo_set_source(cr, p);
    // Painting has no bounds of its own, so the narrowed clip alone gives the shape.
    cairo_paint(cr);
    cairo_pattern_destroy(p);
  });
  // The caller's clip is put back whether or not the painting worked.
  clip_ = std::move(saved);
  return s;
}

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  return Stroke(pen, [&](cairo_t* cr) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
  });
}

Status Graphics::DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
  return DrawLine(pen, static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}

Status Graphics::DrawLines(const Pen* pen, const PointF* points, INT count) {
  if (!points || count < 2) return Fail(InvalidParameter);
  GraphicsPath path;
  path.AddLines(points, count);
  return DrawPath(pen, &path);
}

Status Graphics::DrawRectangle(const Pen* pen, const RectF& r) {
  return Stroke(pen, [&](cairo_t* cr) { cairo_rectangle(cr, r.X, r.Y, r.Width, r.Height); });
}

Status Graphics::DrawEllipse(const Pen* pen, const RectF& rect) {
  GraphicsPath path;
  if (rect.Width <= 0 || rect.Height <= 0) return Ok;
  path.AddEllipse(rect);
  return DrawPath(pen, &path);
}

Status Graphics::DrawArc(const Pen* pen, const RectF& rect, REAL startAngle, REAL sweepAngle) {
  GraphicsPath path;
  // Unlike an empty ellipse, an arc that the path rejects is reported as an error.
  if (path.AddArc(rect, startAngle, sweepAngle) != Ok) return Fail(InvalidParameter);
  return DrawPath(pen, &path);
}

Status Graphics::DrawPolygon(const Pen* pen, const PointF* points, INT count) {
  if (!points || count < 2) return Fail(InvalidParameter);
  GraphicsPath path;
  path.AddPolygon(points, count);
  return DrawPath(pen, &path);
}

Status Graphics::DrawPolygon(const Pen* pen, const Point* points, INT count) {
  if (!points || count < 2) return Fail(InvalidParameter);
  std::vector<PointF> f(points, points + count);
  return DrawPolygon(pen, f.data(), count);
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path) {
  if (!path) return Fail(InvalidParameter);
  return Stroke(pen, [&](cairo_t* cr) { path->AppendTo(cr); });
}

Status Graphics::DrawImage(Image* image, INT x, INT y) { return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y)); }

Status Graphics::DrawImage(Image* image, REAL x, REAL y) {
  if (!image || !image->Surface()) return Fail(InvalidParameter);
  // The image's size in pixels is used as its size in world units, so the world transform still
  // scales it.
  return DrawImage(image, RectF(x, y, static_cast<REAL>(image->GetWidth()), static_cast<REAL>(image->GetHeight())));
}

Status Graphics::DrawImage(Image* image, const RectF& destRect) {
  if (!image || !image->Surface()) return Fail(InvalidParameter);
  return DrawImage(image, destRect, 0, 0, static_cast<REAL>(image->GetWidth()), static_cast<REAL>(image->GetHeight()),
                   UnitPixel);
}

Status Graphics::DrawImage(Image* image, const Rect& destRect, INT srcX, INT srcY, INT srcWidth, INT srcHeight,
                           Unit srcUnit, const ImageAttributes* attributes, DrawImageAbort callback, void* data) {
  return DrawImage(image, RectF(destRect), static_cast<REAL>(srcX), static_cast<REAL>(srcY),
                   static_cast<REAL>(srcWidth), static_cast<REAL>(srcHeight), srcUnit, attributes, callback, data);
}

// The other DrawImage overloads end here. It cuts the source rectangle to the image, picks a
// source surface, and draws through the image cache or directly. The abort callback and its data
// are not used.
Status Graphics::DrawImage(Image* image, const RectF& dest, REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight,
                           Unit srcUnit, const ImageAttributes* attributes, DrawImageAbort, void*) {
  if (!image || !image->Surface()) return Fail(InvalidParameter);
  if (srcUnit != UnitPixel) return Fail(NotImplemented);
  // Nothing to draw counts as success. This also protects the divisions by the source and
  // destination sizes further down. A negative destination size passes and mirrors the image
  // through the negative scale.
  if (srcWidth <= 0 || srcHeight <= 0 || dest.Width == 0 || dest.Height == 0) return Ok;
  // A source rectangle reaching past the image draws only its part within the image, where that part
  // falls in the destination; outside the image there is nothing to draw.
  const REAL imageWidth = static_cast<REAL>(image->GetWidth()), imageHeight = static_cast<REAL>(image->GetHeight());
  if (srcX < 0 || srcY < 0 || srcX + srcWidth > imageWidth || srcY + srcHeight > imageHeight) {
    const REAL x0 = std::max<REAL>(srcX, 0), y0 = std::max<REAL>(srcY, 0);
    const REAL x1 = std::min(srcX + srcWidth, imageWidth), y1 = std::min(srcY + srcHeight, imageHeight);
    if (!(x1 > x0 && y1 > y0)) return Ok;
    // Example: source X -10 and width 40 on an image 20 wide, drawn to X 0 with width 80. The
    // scale is 2 and the part within the image is 0..20, so it lands at X 20 with width 40.
    const REAL scaleX = dest.Width / srcWidth, scaleY = dest.Height / srcHeight;
    const RectF part(dest.X + (x0 - srcX) * scaleX, dest.Y + (y0 - srcY) * scaleY, (x1 - x0) * scaleX,
                     (y1 - y0) * scaleY);
    return DrawImage(image, part, x0, y0, x1 - x0, y1 - y0, srcUnit, attributes, nullptr, nullptr);
  }
  // Only a source rectangle on whole pixels can be cut out as a surface of its own.
  const bool whole = srcX == std::floor(srcX) && srcY == std::floor(srcY) && srcWidth == std::floor(srcWidth) &&
                     srcHeight == std::floor(srcHeight);
  const ColorMatrix* colorMatrix = attributes ? attributes->Matrix() : nullptr;
  // The source: the colour-adjusted rectangle, the whole-pixel rectangle or the image, and its offset.
  cairo_surface_t* source = nullptr;
  double sx = srcX, sy = srcY;
  // The image pixels this draw reads, passed to the image cache. It starts as the whole image,
  // which remains right for a fractional rectangle without a colour matrix, since that one samples
  // the full surface.
  sim::gdiplus::SampledArea sampled{0, 0, static_cast<int>(image->GetWidth()), static_cast<int>(image->GetHeight())};
  // Uses the current width and height of sampled as limits and then overwrites them, so it works
  // only once, while sampled still spans the whole image.
  auto clampSampled = [&](int x0, int y0, int x1, int y1) {
    x0 = std::clamp(x0, 0, sampled.width), x1 = std::clamp(x1, 0, sampled.width);
    y0 = std::clamp(y0, 0, sampled.height), y1 = std::clamp(y1, 0, sampled.height);
    sampled = {x0, y0, x1 - x0, y1 - y0};
  };
  // Deferred until a source is really needed, so a cache hit skips the costly colour pass. It must
  // run at most once, because it shifts sx and sy in place; callers test source for null first.
  auto makeSource = [&] {
    if (colorMatrix) {
      const int x0 = static_cast<int>(std::floor(srcX)), y0 = static_cast<int>(std::floor(srcY));
      // Rounds outwards so that partly covered pixels are included: X 2.5 with width 4 gives x0 =
      // 2, w = 7 - 2 = 5, and sx becomes 0.5.
      const int w = static_cast<int>(std::ceil(srcX + srcWidth)) - x0, h = static_cast<int>(std::ceil(srcY + srcHeight)) - y0;
      source = ApplyColorMatrix(image->Surface(), x0, y0, w, h, *colorMatrix);
      sx -= x0, sy -= y0;
    } else if (whole) {
      // Samples beyond the source rectangle repeat its edge, not the neighbouring pixels.
      source = cairo_surface_create_for_rectangle(image->Surface(), srcX, srcY, srcWidth, srcHeight);
      // The cut-out surface has its origin at the source corner, so no offset is left.
      sx = sy = 0;
    } else {
      source = cairo_surface_reference(image->Surface());
    }
  };
  if (colorMatrix) {
    const int x0 = static_cast<int>(std::floor(srcX)), y0 = static_cast<int>(std::floor(srcY));
    clampSampled(x0, y0, static_cast<int>(std::ceil(srcX + srcWidth)), static_cast<int>(std::ceil(srcY + srcHeight)));
  } else if (whole) {
    clampSampled(static_cast<int>(srcX), static_cast<int>(srcY), static_cast<int>(srcX + srcWidth),
                 static_cast<int>(srcY + srcHeight));
  }
  auto setSource = [&](cairo_t* cr) {
    cairo_pattern_t* p = cairo_pattern_create_for_surface(source);
    cairo_matrix_t m;
    // A pattern matrix maps from user space to source pixels, and the step added last applies
    // first: subtract the destination corner, scale, then add the source offset. With destination
    // X 100, width 200, source width 50 and sx 0, x = 150 gives 50 and then 12.5.
    cairo_matrix_init_translate(&m, sx, sy);
    cairo_matrix_scale(&m, srcWidth / dest.Width, srcHeight / dest.Height);
    cairo_matrix_translate(&m, -dest.X, -dest.Y);
    cairo_pattern_set_matrix(p, &m);
    cairo_pattern_set_filter(p, FilterFor(interpolation_));
    // Filters reach beyond the edge pixels; padding repeats the edge there instead of blending in
    // transparency.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
  };
  // Scaled and colour-adjusted draws are kept: sampling them costs far more than composing the result.
  const bool kept = colorMatrix || srcWidth != dest.Width || srcHeight != dest.Height;
  std::string key;
  if (kept) {
    // The key holds the raw bytes of everything that shapes the samples, apart from the image, the
    // sampled area and the destination, which are passed to the cache separately. A new setting
    // that affects sampling has to be added here.
    for (REAL v : {srcX, srcY, srcWidth, srcHeight}) key.append(reinterpret_cast<const char*>(&v), sizeof v);
    const int filter = FilterFor(interpolation_);
    key.append(reinterpret_cast<const char*>(&filter), sizeof filter);
    // Separates the two kinds of edge handling: cut out at the rectangle, or sampled from the full
    // image.
    key += whole ? 'w' : 'p';
    if (colorMatrix) key.append(reinterpret_cast<const char*>(colorMatrix->m), sizeof colorMatrix->m);
  }
  const Status s = Paint([&](cairo_t* cr) {
    // A true result means the cache has done the drawing. Otherwise the direct draw follows and
    // reuses the source if the callback has already made one.
    if (kept && sampled.width > 0 && sampled.height > 0 &&
        sim::gdiplus::FillFromDrawnImageCache(cr, key, image->Surface(), sampled, dest.X, dest.Y, dest.Width,
                                              dest.Height, [&](cairo_t* target) {
                                                if (!source) makeSource();
                                                setSource(target);
                                              }))
      return;
    if (!source) makeSource();
    setSource(cr);
    cairo_rectangle(cr, dest.X, dest.Y, dest.Width, dest.Height);
    // Independent of the smoothing mode, so destination edges between pixels get partial coverage.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_fill(cr);
  });
  // Released only after Paint, whose callback uses it. It is still null if the cache had the
  // result or the callback didn't run.
  if (source) cairo_surface_destroy(source);
  return s;
}

// Shared by the DrawString overloads. Tries the kept texts first, then lays the text out and
// paints it. With bounded false, rect only carries the origin.
Status Graphics::DrawText(const WCHAR* string, INT length, const Font* font, const RectF& rect, bool bounded,
                          const StringFormat* format, const Brush* brush) {
  if (!string || !font || !brush) return Fail(InvalidParameter);
  if (!font->IsAvailable()) return Fail(InvalidParameter);
  // A solid text onto a clear image without a clip is kept: what it gives depends only on this key.
  std::string key;
  // Each condition keeps the key complete: gradients and clips aren't part of it, and on a clear
  // image the surface holds nothing but the text afterwards, so it can be kept as the text's
  // result.
  const bool keep = surface_ && brush->GetType() == BrushTypeSolidColor && clip_.IsInfinite(this) &&
                    sim::gdiplus::IsClearImage(surface_);
  if (keep) {
    auto add = [&key](const auto& value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    // A negative length means the string ends at its null character.
    const std::u16string_view text = length < 0 ? std::u16string_view(string) : std::u16string_view(string, length);
    // Sizes go in front of the variable-length parts, so that different splits between text and
    // font name can't give the same bytes.
    add(text.size());
    key.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    const sim::text::FontSpec spec = font->Spec();
    add(spec.face.size());
    key.append(reinterpret_cast<const char*>(spec.face.data()), spec.face.size() * sizeof(char16_t));
    add(spec.pixelSize);
    // Records whether there is a format, so a text without one can't match a text whose format
    // fields follow in the key.
    for (bool flag : {spec.bold, spec.italic, spec.underline, spec.strikeOut, bounded, format != nullptr}) add(flag);
    for (REAL v : {rect.X, rect.Y, rect.Width, rect.Height}) add(v);
    if (format) {
      add(format->GetFormatFlags());
      add(format->GetAlignment());
      add(format->GetLineAlignment());
      add(format->GetTrimming());
      add(format->Typographic());
    }
    Color color;
    // The cast holds because keep requires a solid colour brush.
    static_cast<const SolidBrush*>(brush)->GetColor(&color);
    add(color.GetValue());
    // The state that affects the look of the text belongs in the key; leaving one setting out
    // would bring back a text drawn under another.
    add(world_.ToCairo());
    add(compositing_);
    add(smoothing_);
    add(textHint_);
    add(pixelOffset_);
    // A hit skips both layout and painting.
    if (sim::gdiplus::ComposeKeptText(surface_, key)) return Ok;
  }
  sim::gdiplus::PlacedText placed = sim::gdiplus::PlaceText(string, length, font->Spec(), rect, bounded, format);
  if (!placed.layout) return Ok;
  const Status s = Paint([&](cairo_t* cr) {
    if (placed.clip) {
      cairo_rectangle(cr, placed.clipRect.X, placed.clipRect.Y, placed.clipRect.Width, placed.clipRect.Height);
      // Cuts the text in world coordinates on top of the graphics clip. It ends with this Paint,
      // which restores the context's state.
      cairo_clip(cr);
    }
    cairo_pattern_t* p = brush->CreatePattern();
    cairo_set_source(cr, p);
    placed.layout->Draw(cr, placed.x, placed.y);
    cairo_pattern_destroy(p);
  });
  // Stored only after a successful paint, so a failed drawing isn't handed out later for the same
  // key.
  if (keep && s == Ok) sim::gdiplus::KeepText(surface_, key);
  return s;
}

Status Graphics::MeasureText(const WCHAR* string, INT length, const Font* font, const RectF& rect, bool bounded,
                             const StringFormat* format, RectF* box, INT* fitted, INT* lines) const {
  if (!string || !font || !box) return Fail(InvalidParameter);
  if (!font->IsAvailable()) return Fail(InvalidParameter);
  // The same placement as in DrawText, so measured and drawn text agree. It needs no target, and
  // works on a graphics object whose construction failed.
  sim::gdiplus::PlacedText placed = sim::gdiplus::PlaceText(string, length, font->Spec(), rect, bounded, format);
  *box = placed.box;
  if (fitted) *fitted = length < 0 ? static_cast<INT>(std::char_traits<char16_t>::length(string)) : length;
  // Without a layout there is nothing to count, so the line count is 0.
  if (lines) *lines = placed.layout ? placed.layout->LineCount() : 0;
  return Ok;
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin, const Brush* brush) {
  // A point becomes an empty rectangle with bounded false, which tells the layout that there is no
  // box to fit the text into.
  return DrawText(string, length, font, RectF(origin.X, origin.Y, 0, 0), false, nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
  return DrawText(string, length, font, RectF(origin.X, origin.Y, 0, 0), false, format, brush);
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                            const StringFormat* format, const Brush* brush) {
  return DrawText(string, length, font, layoutRect, true, format, brush);
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                               const StringFormat* format, RectF* boundingBox, INT* codepointsFitted,
                               INT* linesFilled) const {
  return MeasureText(string, length, font, layoutRect, true, format, boundingBox, codepointsFitted, linesFilled);
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const SizeF& layoutRectSize,
                               const StringFormat* format, SizeF* size, INT* codepointsFitted, INT* linesFilled) const {
  if (!size) return Fail(InvalidParameter);
  RectF box;
  // Lays the text out in a box at the origin, since the caller gives and wants only a size.
  const Status s = MeasureText(string, length, font, RectF(0, 0, layoutRectSize.Width, layoutRectSize.Height), true,
                               format, &box, codepointsFitted, linesFilled);
  *size = SizeF(box.Width, box.Height);
  return s;
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                               const StringFormat* format, RectF* boundingBox) const {
  return MeasureText(string, length, font, RectF(origin.X, origin.Y, 0, 0), false, format, boundingBox, nullptr, nullptr);
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                               RectF* boundingBox) const {
  return MeasureText(string, length, font, layoutRect, true, nullptr, boundingBox, nullptr, nullptr);
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                               RectF* boundingBox) const {
  return MeasureText(string, length, font, RectF(origin.X, origin.Y, 0, 0), false, nullptr, boundingBox, nullptr,
                     nullptr);
}

}  // namespace Gdiplus

namespace sim::gdiplus {
// Gives code outside the Gdiplus namespace access to the file-local counter; the Graphics
// constructors use it to reject work before startup.
int ActiveStartups() { return Gdiplus::g_startups.load(); }
}  // namespace sim::gdiplus
