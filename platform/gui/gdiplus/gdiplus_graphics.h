// GDI+ drawing: brushes, pens and Graphics.
//
// Pixel edges lie at integer coordinates (the half-pixel offset mode), so an integer rectangle covers
// whole pixels and an image drawn 1:1 at an identity transform copies its pixels exactly. A Graphics on
// a DC draws into the DC's bitmap through the DC's viewport origin and clip region.
#pragma once

#include <cairo.h>

#include <functional>
#include <vector>

#include "platform/gui/gdiplus/gdiplus_geometry.h"
#include "platform/gui/gdiplus/gdiplus_image.h"
#include "platform/gui/gdiplus/gdiplus_text.h"

namespace Gdiplus {

// Abstract base that lets a pen or a fill use a solid or gradient source without knowing which. A
// derived class passes its type tag to the protected constructor and supplies a polymorphic copy
// and a Cairo pattern.
class Brush {
 public:
  virtual ~Brush() = default;
  // Returns a new heap object that the caller must delete. Copying through the base pointer this
  // way keeps the derived part, which a plain copy of a Brush would lose.
  virtual Brush* Clone() const = 0;
  BrushType GetType() const { return type_; }
  Status GetLastStatus() const;

  // The layer's own: a pattern in world coordinates.
  virtual cairo_pattern_t* CreatePattern() const = 0;

 protected:
  explicit Brush(BrushType type) : type_(type) {}
  BrushType type_;
  // Mutable so that const members can record or reset a status.
  mutable Status lastStatus_ = Ok;
};

class SolidBrush : public Brush {
 public:
  // Explicit, so a Color does not silently turn into a temporary brush.
  explicit SolidBrush(const Color& color) : Brush(BrushTypeSolidColor), color_(color) {}
  // The implicit copy constructor does the work, so the copy takes over the colour, the type tag
  // and also the current status.
  Brush* Clone() const override { return new SolidBrush(*this); }
  Status GetColor(Color* color) const;
  Status SetColor(const Color& color);
  cairo_pattern_t* CreatePattern() const override;

 private:
  Color color_;
};

class LinearGradientBrush : public Brush {
 public:
  // The axis comes either from a rectangle and a mode, as here, or from two end points, as in the
  // last two constructors; all of them describe a gradient between two colours.
  LinearGradientBrush(const RectF& rect, const Color& color1, const Color& color2, LinearGradientMode mode);
  LinearGradientBrush(const Rect& rect, const Color& color1, const Color& color2, LinearGradientMode mode);
  LinearGradientBrush(const PointF& point1, const PointF& point2, const Color& color1, const Color& color2);
  LinearGradientBrush(const Point& point1, const Point& point2, const Color& color1, const Color& color2);
  // A memberwise copy is enough: the points, rectangle and stops are held by value and no Cairo
  // pattern is cached, so the two brushes share nothing.
  Brush* Clone() const override { return new LinearGradientBrush(*this); }

  Status SetWrapMode(WrapMode mode);
  WrapMode GetWrapMode() const { return wrap_; }
  Status GetLinearColors(Color* colors) const;
  Status SetLinearColors(const Color& color1, const Color& color2);
  // Colours at increasing positions from 0 to 1 along the gradient.
  Status SetInterpolationColors(const Color* colors, const REAL* positions, INT count);
  Status GetRectangle(RectF* rect) const;
  cairo_pattern_t* CreatePattern() const override;

 private:
  PointF from_, to_;
  RectF rect_;
  // Pairs of position and colour, with the position first. Positions run from 0 to 1, as
  // SetInterpolationColors takes them.
  std::vector<std::pair<REAL, Color>> stops_;
  WrapMode wrap_ = WrapModeTile;
};

// Describes a stroke by its width, unit and a source that is either a plain colour or a brush. It
// keeps its own copy of the brush, so the caller's brush may be changed or deleted after the pen
// is made.
class Pen {
 public:
  Pen(const Color& color, REAL width = 1.0f, Unit unit = UnitWorld);
  Pen(const Brush* brush, REAL width = 1.0f, Unit unit = UnitWorld);
  // Written by hand because brush_ is an owning raw pointer: a memberwise copy would leave two
  // pens deleting the same brush.
  Pen(const Pen& other);
  // Deleted for the same ownership reason; a default assignment would lose the old brush and share
  // the new one. Use Clone to get another pen.
  Pen& operator=(const Pen&) = delete;
  ~Pen();
  // Goes through the copy constructor; the caller owns the returned pen.
  Pen* Clone() const { return new Pen(*this); }

  Status SetColor(const Color& color);
  Status GetColor(Color* color) const;
  Status SetWidth(REAL width);
  REAL GetWidth() const { return width_; }
  Unit GetUnit() const { return unit_; }
  Status SetBrush(const Brush* brush);
  Status GetLastStatus() const;

  cairo_pattern_t* CreatePattern() const;

 private:
  Color color_;
  // Null unless a brush has been given, so code that uses it has to allow for a pen that has just
  // a colour.
  Brush* brush_ = nullptr;  // owned copy
  REAL width_;
  Unit unit_;
  mutable Status lastStatus_ = Ok;
};

using DrawImageAbort = BOOL (*)(void* data);

// Holds the target, the transform, the clip and the quality settings for a series of drawing
// calls. The public overloads narrow down to a few worker methods, and the private Paint, Fill and
// Stroke take the shape as a callback that issues Cairo calls.
class Graphics {
 public:
  explicit Graphics(HDC hdc);
  explicit Graphics(Image* image);
  ~Graphics();
  // Not copyable: the object holds raw handles to its target, and a second copy would act on the
  // same ones.
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  // Returns a heap object that the caller must delete. Since new does not return null, a non-null
  // result says nothing about success; ask GetLastStatus.
  static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
  static Graphics* FromImage(Image* image) { return new Graphics(image); }

  Status GetLastStatus() const;
  // Has no effect on the target, the state or the status.
  void Flush() {}

  Status SetInterpolationMode(InterpolationMode mode);
  InterpolationMode GetInterpolationMode() const { return interpolation_; }
  Status SetSmoothingMode(SmoothingMode mode);
  SmoothingMode GetSmoothingMode() const { return smoothing_; }
  Status SetTextRenderingHint(TextRenderingHint hint);
  TextRenderingHint GetTextRenderingHint() const { return textHint_; }
  Status SetPixelOffsetMode(PixelOffsetMode mode);
  PixelOffsetMode GetPixelOffsetMode() const { return pixelOffset_; }
  Status SetCompositingMode(CompositingMode mode);
  CompositingMode GetCompositingMode() const { return compositing_; }
  Status SetCompositingQuality(CompositingQuality quality);
  CompositingQuality GetCompositingQuality() const { return compositingQuality_; }
  // A fixed 96 dots per inch whatever the target is, so one inch is 96 pixels and a 12 point size
  // is 12 * 96 / 72 = 16 pixels.
  REAL GetDpiX() const { return 96.0f; }
  REAL GetDpiY() const { return 96.0f; }

  Status SetTransform(const Matrix* matrix);
  Status GetTransform(Matrix* matrix) const;
  Status ResetTransform();
  Status MultiplyTransform(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend);
  // With the default prepend order the new step acts on coordinates before the existing transform.
  // After TranslateTransform(10, 0) and ScaleTransform(2, 2), x = 1 becomes 1 * 2 + 10 = 12; with
  // append for the scale it becomes (1 + 10) * 2 = 22.
  Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend);
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
  Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend);

  // The default mode replaces the current clip, so pass a combine mode to narrow or extend it.
  Status SetClip(const GraphicsPath* path, CombineMode mode = CombineModeReplace);
  Status SetClip(const RectF& rect, CombineMode mode = CombineModeReplace);
  Status SetClip(const Rect& rect, CombineMode mode = CombineModeReplace) { return SetClip(RectF(rect), mode); }
  Status SetClip(const Region* region, CombineMode mode = CombineModeReplace);
  // The same call as SetClip with the mode fixed, so these helpers follow whatever SetClip does
  // with the transform and the status.
  Status IntersectClip(const RectF& rect) { return SetClip(rect, CombineModeIntersect); }
  Status IntersectClip(const Rect& rect) { return SetClip(RectF(rect), CombineModeIntersect); }
  Status ExcludeClip(const RectF& rect) { return SetClip(rect, CombineModeExclude); }
  Status GetClip(Region* region) const;
  Status GetClipBounds(RectF* rect) const;
  Status ResetClip();
  BOOL IsClipEmpty() const;

  Status Clear(const Color& color);
  // The floating point form is the one the other overloads forward to; a change to rectangle
  // filling belongs here.
  Status FillRectangle(const Brush* brush, const RectF& rect);
  Status FillRectangle(const Brush* brush, const Rect& rect) { return FillRectangle(brush, RectF(rect)); }
  // The four numbers should share one type. A call that mixes INT and REAL arguments matches this
  // overload and the INT one equally well and does not compile.
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
    return FillRectangle(brush, RectF(x, y, width, height));
  }
  // Passes through Rect and then RectF. Coordinates become floats, which hold whole numbers
  // exactly up to 16777216, far beyond the largest bitmap side of 32767.
  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
    return FillRectangle(brush, RectF(Rect(x, y, width, height)));
  }
  Status FillEllipse(const Brush* brush, const RectF& rect);
  Status FillEllipse(const Brush* brush, const Rect& rect) { return FillEllipse(brush, RectF(rect)); }
  Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height) {
    return FillEllipse(brush, RectF(x, y, width, height));
  }
  Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height) {
    return FillEllipse(brush, RectF(Rect(x, y, width, height)));
  }
  // The default alternate mode leaves areas covered an even number of times unfilled, so a
  // five-pointed star drawn in one stroke keeps a hole in its middle.
  Status FillPolygon(const Brush* brush, const PointF* points, INT count, FillMode fillMode = FillModeAlternate);
  Status FillPolygon(const Brush* brush, const Point* points, INT count, FillMode fillMode = FillModeAlternate);
  Status FillPath(const Brush* brush, const GraphicsPath* path);
  Status FillRegion(const Brush* brush, const Region* region);

  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2);
  // The member types pick the overload: PointF goes to the REAL version and Point below to the INT
  // version.
  Status DrawLine(const Pen* pen, const PointF& pt1, const PointF& pt2) { return DrawLine(pen, pt1.X, pt1.Y, pt2.X, pt2.Y); }
  Status DrawLine(const Pen* pen, const Point& pt1, const Point& pt2) { return DrawLine(pen, pt1.X, pt1.Y, pt2.X, pt2.Y); }
  Status DrawLines(const Pen* pen, const PointF* points, INT count);
  Status DrawRectangle(const Pen* pen, const RectF& rect);
  Status DrawRectangle(const Pen* pen, const Rect& rect) { return DrawRectangle(pen, RectF(rect)); }
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
    return DrawRectangle(pen, RectF(x, y, width, height));
  }
  Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height) {
    return DrawRectangle(pen, RectF(Rect(x, y, width, height)));
  }
  Status DrawEllipse(const Pen* pen, const RectF& rect);
  Status DrawEllipse(const Pen* pen, const Rect& rect) { return DrawEllipse(pen, RectF(rect)); }
  Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
    return DrawEllipse(pen, RectF(x, y, width, height));
  }
  Status DrawEllipse(const Pen* pen, INT x, INT y, INT width, INT height) {
    return DrawEllipse(pen, RectF(Rect(x, y, width, height)));
  }
  // In GDI+ both angles are in degrees, measured clockwise from the x axis: start 0 with sweep 90
  // covers the lower right quarter of the ellipse.
  Status DrawArc(const Pen* pen, const RectF& rect, REAL startAngle, REAL sweepAngle);
  Status DrawPolygon(const Pen* pen, const PointF* points, INT count);
  Status DrawPolygon(const Pen* pen, const Point* points, INT count);
  Status DrawPath(const Pen* pen, const GraphicsPath* path);

  Status DrawImage(Image* image, INT x, INT y);
  Status DrawImage(Image* image, REAL x, REAL y);
  Status DrawImage(Image* image, const PointF& point) { return DrawImage(image, point.X, point.Y); }
  Status DrawImage(Image* image, const Point& point) { return DrawImage(image, point.X, point.Y); }
  Status DrawImage(Image* image, const RectF& destRect);
  Status DrawImage(Image* image, const Rect& destRect) { return DrawImage(image, RectF(destRect)); }
  Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height) {
    return DrawImage(image, RectF(x, y, width, height));
  }
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height) {
    return DrawImage(image, RectF(Rect(x, y, width, height)));
  }
  // The destination comes first as a rectangle and the source follows as four numbers; a source
  // size that differs from the destination size means scaling.
  Status DrawImage(Image* image, const Rect& destRect, INT srcX, INT srcY, INT srcWidth, INT srcHeight, Unit srcUnit,
                   const ImageAttributes* attributes = nullptr, DrawImageAbort callback = nullptr,
                   void* callbackData = nullptr);
  Status DrawImage(Image* image, const RectF& destRect, REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight,
                   Unit srcUnit, const ImageAttributes* attributes = nullptr, DrawImageAbort callback = nullptr,
                   void* callbackData = nullptr);

  // In GDI+ the length counts WCHARs, and -1 stands for a string that ends with a null character.
  Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin, const Brush* brush);
  Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                    const StringFormat* format, const Brush* brush);
  Status DrawString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                    const StringFormat* format, const Brush* brush);
  // The two counts are optional outputs that default to null, so the implementation must test them
  // before writing. The method is const and still can report errors, because lastStatus_ is
  // mutable.
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                       const StringFormat* format, RectF* boundingBox, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const;
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const SizeF& layoutRectSize,
                       const StringFormat* format, SizeF* size, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const;
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* boundingBox) const;
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                       RectF* boundingBox) const;
  Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                       RectF* boundingBox) const;

 private:
  // Gives GraphicsPath access to the private state and helpers, so renaming or changing them can
  // affect that class too.
  friend class GraphicsPath;
  // Runs `draw` on a cairo_t whose user space is world space, clipped to the DC's and this clip.
  Status Paint(const std::function<void(cairo_t*)>& draw);
  // The callback supplies the outline and the rule decides which enclosed areas count as inside.
  // Stroke takes no rule because a line has no inside to choose.
  Status Fill(const Brush* brush, const std::function<void(cairo_t*)>& path, cairo_fill_rule_t rule);
  Status Stroke(const Pen* pen, const std::function<void(cairo_t*)>& path);
  Status DrawText(const WCHAR* string, INT length, const Font* font, const RectF& rect, bool bounded,
                  const StringFormat* format, const Brush* brush);
  // Takes the same text, rectangle, bounded flag and format as DrawText; keep the two in step, or
  // measured boxes stop matching the drawn text.
  Status MeasureText(const WCHAR* string, INT length, const Font* font, const RectF& rect, bool bounded,
                     const StringFormat* format, RectF* box, INT* fitted, INT* lines) const;
  cairo_antialias_t Antialias() const;
  // Stores the status and returns it, so an error path can be a single return statement. Passing
  // Ok overwrites an earlier error.
  Status Fail(Status s) const { return lastStatus_ = s; }

  HDC hdc_ = nullptr;                 // drawing on a DC: its bitmap, viewport origin and clip
  cairo_surface_t* surface_ = nullptr;  // drawing on an image
  Matrix world_;
  // Because the transform is already applied, later transform changes do not move the clip. A left
  // edge set at 10 under a translation of 5 is kept as 15 and stays there after ResetTransform.
  Region clip_;  // in page space (the world transform applied, not the DC's mapping)
  InterpolationMode interpolation_ = InterpolationModeBilinear;
  // Smoothing starts switched off, so a caller who wants soft edges has to ask for them.
  SmoothingMode smoothing_ = SmoothingModeNone;
  TextRenderingHint textHint_ = TextRenderingHintSystemDefault;
  PixelOffsetMode pixelOffset_ = PixelOffsetModeDefault;
  CompositingMode compositing_ = CompositingModeSourceOver;
  CompositingQuality compositingQuality_ = CompositingQualityDefault;
  mutable Status lastStatus_ = Ok;
};

}  // namespace Gdiplus
