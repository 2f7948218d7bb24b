// GDI+ geometry: Matrix, GraphicsPath and Region.
//
// Matrices use row vectors as GDI+ does: x' = x m11 + y m21 + dx, y' = x m12 + y m22 + dy. Angles are in
// degrees, clockwise on screen (y grows downwards).
#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "platform/gui/gdiplus/gdiplus_types.h"

namespace Gdiplus {

class FontFamily;
class StringFormat;
class Graphics;
class Pen;

class Matrix {
 public:
  Matrix() = default;
  Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
  Matrix* Clone() const { return new Matrix(*this); }

  Status GetElements(REAL* m) const;
  Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
  REAL OffsetX() const { return static_cast<REAL>(m_[4]); }
  REAL OffsetY() const { return static_cast<REAL>(m_[5]); }
  Status Reset();
  Status Multiply(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend);
  Status Translate(REAL offsetX, REAL offsetY, MatrixOrder order = MatrixOrderPrepend);
  Status Scale(REAL scaleX, REAL scaleY, MatrixOrder order = MatrixOrderPrepend);
  Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend);
  Status RotateAt(REAL angle, const PointF& center, MatrixOrder order = MatrixOrderPrepend);
  Status Shear(REAL shearX, REAL shearY, MatrixOrder order = MatrixOrderPrepend);
  Status Invert();
  BOOL IsInvertible() const;
  BOOL IsIdentity() const;
  BOOL Equals(const Matrix* matrix) const;
  Status TransformPoints(PointF* points, INT count = 1) const;
  // Integer points are rounded to the nearest.
  Status TransformPoints(Point* points, INT count = 1) const;
  Status TransformVectors(PointF* points, INT count = 1) const;
  Status GetLastStatus() const;

  // The layer's own: the same transform as cairo's matrix, and back.
  cairo_matrix_t ToCairo() const;
  static Matrix FromCairo(const cairo_matrix_t& m);
  void Apply(double& x, double& y) const;

 private:
  void Combine(const double other[6], MatrixOrder order);
  double m_[6] = {1, 0, 0, 1, 0, 0};
  mutable Status lastStatus_ = Ok;
};

class GraphicsPath {
 public:
  explicit GraphicsPath(FillMode fillMode = FillModeAlternate) : fillMode_(fillMode) {}
  GraphicsPath* Clone() const { return new GraphicsPath(*this); }

  Status Reset();
  Status StartFigure();
  Status CloseFigure();
  Status CloseAllFigures();
  Status SetFillMode(FillMode fillMode);
  FillMode GetFillMode() const { return fillMode_; }

  Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2);
  Status AddLine(const PointF& pt1, const PointF& pt2) { return AddLine(pt1.X, pt1.Y, pt2.X, pt2.Y); }
  Status AddLine(INT x1, INT y1, INT x2, INT y2);
  Status AddLines(const PointF* points, INT count);
  Status AddLines(const Point* points, INT count);
  // Angles in degrees clockwise from the x axis, measured on the ellipse.
  Status AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
  Status AddArc(const RectF& rect, REAL startAngle, REAL sweepAngle);
  Status AddArc(const Rect& rect, REAL startAngle, REAL sweepAngle);
  Status AddArc(INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle);
  Status AddBezier(const PointF& pt1, const PointF& pt2, const PointF& pt3, const PointF& pt4);
  Status AddRectangle(const RectF& rect);
  Status AddRectangle(const Rect& rect);
  Status AddEllipse(const RectF& rect);
  Status AddEllipse(REAL x, REAL y, REAL width, REAL height) { return AddEllipse(RectF(x, y, width, height)); }
  Status AddEllipse(const Rect& rect) { return AddEllipse(RectF(rect)); }
  Status AddPolygon(const PointF* points, INT count);
  Status AddPolygon(const Point* points, INT count);
  // emSize is in world units; a null format is the default one.
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const RectF& layoutRect, const StringFormat* format);
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const PointF& origin, const StringFormat* format);
  Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                   const Rect& layoutRect, const StringFormat* format);
  // With connect, the first figure of `path` continues the open figure of this one.
  Status AddPath(const GraphicsPath* path, BOOL connect);
  Status Transform(const Matrix* matrix);

  Status GetBounds(RectF* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const;
  Status GetBounds(Rect* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const;
  INT GetPointCount() const;
  // The first `count` points in path order (a curve gives its two control points and its end).
  Status GetPathPoints(PointF* points, INT count) const;
  Status GetLastPoint(PointF* lastPoint) const;
  BOOL IsVisible(REAL x, REAL y, const Graphics* g = nullptr) const;
  BOOL IsVisible(const PointF& point, const Graphics* g = nullptr) const { return IsVisible(point.X, point.Y, g); }
  Status GetLastStatus() const;

  // The layer's own: the path as cairo path operations in the current user space.
  void AppendTo(cairo_t* cr) const;
  cairo_fill_rule_t FillRule() const;
  void TransformBy(const cairo_matrix_t& m);

 private:
  enum class Kind { Move, Line, Curve, Close };
  struct Op {
    Kind kind;
    PointF p[3];
  };
  void ConnectTo(const PointF& p);
  void LineTo(const PointF& p);
  Status Fail(Status s) const;
  std::vector<Op> ops_;
  FillMode fillMode_;
  bool figureOpen_ = false;
  mutable Status lastStatus_ = Ok;
};

class Region {
 public:
  Region();  // infinite
  explicit Region(const RectF& rect);
  explicit Region(const Rect& rect);
  explicit Region(const GraphicsPath* path);
  Region* Clone() const { return new Region(*this); }

  Status MakeInfinite();
  Status MakeEmpty();
  Status Intersect(const RectF& rect) { return CombineRect(CombineModeIntersect, rect); }
  Status Intersect(const Rect& rect) { return Intersect(RectF(rect)); }
  Status Intersect(const GraphicsPath* path) { return Combine(CombineModeIntersect, path); }
  Status Intersect(const Region* region) { return Combine(CombineModeIntersect, region); }
  Status Union(const RectF& rect) { return CombineRect(CombineModeUnion, rect); }
  Status Union(const Rect& rect) { return Union(RectF(rect)); }
  Status Union(const GraphicsPath* path) { return Combine(CombineModeUnion, path); }
  Status Union(const Region* region) { return Combine(CombineModeUnion, region); }
  Status Xor(const RectF& rect) { return CombineRect(CombineModeXor, rect); }
  Status Xor(const GraphicsPath* path) { return Combine(CombineModeXor, path); }
  Status Xor(const Region* region) { return Combine(CombineModeXor, region); }
  Status Exclude(const RectF& rect) { return CombineRect(CombineModeExclude, rect); }
  Status Exclude(const Rect& rect) { return Exclude(RectF(rect)); }
  Status Exclude(const GraphicsPath* path) { return Combine(CombineModeExclude, path); }
  Status Exclude(const Region* region) { return Combine(CombineModeExclude, region); }
  Status Complement(const RectF& rect) { return CombineRect(CombineModeComplement, rect); }
  Status Complement(const GraphicsPath* path) { return Combine(CombineModeComplement, path); }
  Status Complement(const Region* region) { return Combine(CombineModeComplement, region); }
  Status Translate(REAL dx, REAL dy);
  Status Transform(const Matrix* matrix);

  Status GetBounds(RectF* rect, const Graphics* g) const;
  Status GetBounds(Rect* rect, const Graphics* g) const;
  BOOL IsEmpty(const Graphics* g) const;
  BOOL IsInfinite(const Graphics* g) const;
  BOOL IsVisible(REAL x, REAL y, const Graphics* g = nullptr) const;
  BOOL IsVisible(const PointF& point, const Graphics* g = nullptr) const { return IsVisible(point.X, point.Y, g); }
  BOOL IsVisible(INT x, INT y, const Graphics* g = nullptr) const {
    return IsVisible(static_cast<REAL>(x) + 0.5f, static_cast<REAL>(y) + 0.5f, g);
  }
  Status GetLastStatus() const;

  // The layer's own.
  Status Combine(CombineMode mode, const GraphicsPath* path);
  Status Combine(CombineMode mode, const Region* region);
  Status CombineRect(CombineMode mode, const RectF& rect);
  void TransformBy(const cairo_matrix_t& m);
  // Whether the region is everything, or everything intersected with paths (clips cairo can do itself).
  bool IsIntersectionOfPaths() const;
  // Clips the cairo_t to the region (only for IsIntersectionOfPaths), in its current user space.
  void ClipTo(cairo_t* cr) const;
  // Fills the region into an A8 surface of the given size (1 inside, 0 outside), in device space.
  void Rasterize(cairo_surface_t* mask, const cairo_matrix_t& toDevice) const;

 private:
  // A step combines the region so far with a path or with another region.
  struct Step {
    CombineMode mode;
    std::shared_ptr<const GraphicsPath> path;
    std::shared_ptr<const Region> region;
  };
  bool Contains(double x, double y) const;
  bool Bounds(double& x0, double& y0, double& x1, double& y1) const;  // false: unbounded
  bool infiniteBase_ = true;
  std::vector<Step> steps_;
  mutable Status lastStatus_ = Ok;
};

}  // namespace Gdiplus
