/*
 * Implements affine transforms, paths of lines and curves, and regions built by set operations,
 * leaving flattening, filling and hit tests to cairo. A path is a list of move, line, curve and
 * close operations that is replayed into a cairo context whenever it is drawn, measured or tested.
 * A region stores no pixels: it is a starting state, everything or nothing, followed by ordered
 * steps that combine it with private copies of paths or other regions, and its queries walk those
 * steps again. Failures are noted in a status that stays until GetLastStatus reads it.
 */
#include "platform/gui/gdiplus/gdiplus_geometry.h"

#include <cmath>
#include <limits>

#include "platform/gui/gdiplus/gdiplus_graphics.h"

namespace Gdiplus {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A scratch cairo_t for geometric queries.
struct Scratch {
  // One pixel is enough: cairo's path extents and in-fill tests ignore the surface size and the
  // clip.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  ~Scratch() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// GDI+'s "infinite" region bounds.
constexpr double kInfinite = 4194304;

}  // namespace

// ---- Matrix ----------------------------------------------------------------------------------------------

Matrix::Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) : m_{m11, m12, m21, m22, dx, dy} {}

// Writes six values in the order m11, m12, m21, m22, dx, dy, so the caller's array must hold six.
// The doubles kept inside are narrowed to REAL here.
Status Matrix::GetElements(REAL* m) const {
  if (!m) return lastStatus_ = InvalidParameter;
  for (int i = 0; i < 6; ++i) m[i] = static_cast<REAL>(m_[i]);
  return Ok;
}

Status Matrix::SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  m_[0] = m11, m_[1] = m12, m_[2] = m21, m_[3] = m22, m_[4] = dx, m_[5] = dy;
  return Ok;
}

Status Matrix::Reset() { return SetElements(1, 0, 0, 1, 0, 0); }

// Prepend: the other transform acts first (other x this); append: after (this x other).
void Matrix::Combine(const double o[6], MatrixOrder order) {
  // With row vectors the left factor acts first. After Translate(10, 0), a prepended Scale(2, 2)
  // takes x = 1 to 2 and then 12; an appended one takes it to 11 and then 22.
  const double* a = order == MatrixOrderPrepend ? o : m_;
  const double* b = order == MatrixOrderPrepend ? m_ : o;
  const double r[6] = {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
                       a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
                       a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
  // Stored only after the whole product is computed, since a or b is m_ itself.
  for (int i = 0; i < 6; ++i) m_[i] = r[i];
}

Status Matrix::Multiply(const Matrix* matrix, MatrixOrder order) {
  if (!matrix) return lastStatus_ = InvalidParameter;
  const Matrix copy = *matrix;  // the argument may be this matrix
  Combine(copy.m_, order);
  return Ok;
}

Status Matrix::Translate(REAL offsetX, REAL offsetY, MatrixOrder order) {
  const double t[6] = {1, 0, 0, 1, offsetX, offsetY};
  Combine(t, order);
  return Ok;
}

Status Matrix::Scale(REAL scaleX, REAL scaleY, MatrixOrder order) {
  const double s[6] = {scaleX, 0, 0, scaleY, 0, 0};
  Combine(s, order);
  return Ok;
}

Status Matrix::Rotate(REAL angle, MatrixOrder order) {
  const double radians = angle * kPi / 180;
  double c = std::cos(radians), s = std::sin(radians);
  // Exact quarter turns, so that Rotate(90) maps integer points onto integer points.
  if (std::fabs(c) < 1e-12) c = 0;
  if (std::fabs(s) < 1e-12) s = 0;
  // For 90 degrees this is {0, 1, -1, 0}, which takes (1, 0) to (0, 1): clockwise on a screen
  // whose y grows downwards.
  const double r[6] = {c, s, -s, c, 0, 0};
  Combine(r, order);
  return Ok;
}

// The calls prepend, so the last one acts first: the centre moves to the origin, the turn follows,
// then the move back. Turning (11, 0) by 90 degrees about (10, 0) goes through (1, 0) and (0, 1)
// to (10, 1). A separate matrix is used so that `order` applies to the turn as a whole.
Status Matrix::RotateAt(REAL angle, const PointF& center, MatrixOrder order) {
  Matrix r;
  r.Translate(center.X, center.Y);
  r.Rotate(angle);
  r.Translate(-center.X, -center.Y);
  Combine(r.m_, order);
  return Ok;
}

// Gives x' = x + shearX y and y' = y + shearY x.
Status Matrix::Shear(REAL shearX, REAL shearY, MatrixOrder order) {
  const double s[6] = {1, shearY, shearX, 1, 0, 0};
  Combine(s, order);
  return Ok;
}

Status Matrix::Invert() {
  const double det = m_[0] * m_[3] - m_[1] * m_[2];
  // A nearly singular or non-finite matrix is refused and left unchanged. The limit is absolute,
  // so scaling both axes by 1e-7 (determinant 1e-14) already counts as singular.
  if (std::fabs(det) < 1e-12 || !std::isfinite(det)) return lastStatus_ = InvalidParameter;
  // Scaling by 2 with dx = 10 has determinant 4 and inverts to scaling by 0.5 with dx = -20 / 4 =
  // -5.
  const double r[6] = {m_[3] / det,
                       -m_[1] / det,
                       -m_[2] / det,
                       m_[0] / det,
                       (m_[2] * m_[5] - m_[3] * m_[4]) / det,
                       (m_[1] * m_[4] - m_[0] * m_[5]) / det};
  for (int i = 0; i < 6; ++i) m_[i] = r[i];
  return Ok;
}

// The same limits as in Invert, so TRUE here means that Invert will succeed; keep the two in step.
BOOL Matrix::IsInvertible() const {
  const double det = m_[0] * m_[3] - m_[1] * m_[2];
  return std::fabs(det) >= 1e-12 && std::isfinite(det);
}

// Compares exactly, unlike Equals, so a matrix that rounding moved slightly off identity gives
// FALSE.
BOOL Matrix::IsIdentity() const {
  return m_[0] == 1 && m_[1] == 0 && m_[2] == 0 && m_[3] == 1 && m_[4] == 0 && m_[5] == 0;
}

// Allows a difference of 1e-6 in each element. Null is simply unequal and records no failure.
BOOL Matrix::Equals(const Matrix* matrix) const {
  if (!matrix) return FALSE;
  for (int i = 0; i < 6; ++i)
    if (std::fabs(m_[i] - matrix->m_[i]) > 1e-6) return FALSE;
  return TRUE;
}

void Matrix::Apply(double& x, double& y) const {
  // The new x waits in nx because the formula for y still needs the old one.
  const double nx = x * m_[0] + y * m_[2] + m_[4];
  y = x * m_[1] + y * m_[3] + m_[5];
  x = nx;
}

// A count of 0 is accepted and changes nothing, but the pointer must still not be null.
Status Matrix::TransformPoints(PointF* points, INT count) const {
  if (!points || count < 0) return lastStatus_ = InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    double x = points[i].X, y = points[i].Y;
    Apply(x, y);
    points[i] = PointF(static_cast<REAL>(x), static_cast<REAL>(y));
  }
  return Ok;
}

Status Matrix::TransformPoints(Point* points, INT count) const {
  if (!points || count < 0) return lastStatus_ = InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    double x = points[i].X, y = points[i].Y;
    Apply(x, y);
    // lround takes halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    points[i] = Point(static_cast<INT>(std::lround(x)), static_cast<INT>(std::lround(y)));
  }
  return Ok;
}

Status Matrix::TransformVectors(PointF* points, INT count) const {
  if (!points || count < 0) return lastStatus_ = InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    const double x = points[i].X, y = points[i].Y;
    // The offsets are left out: a vector is a direction and a length, which moving the origin
    // doesn't change.
    points[i] = PointF(static_cast<REAL>(x * m_[0] + y * m_[2]), static_cast<REAL>(x * m_[1] + y * m_[3]));
  }
  return Ok;
}

// Reading clears the status, hence the mutable member. Successful calls don't reset it, so an
// earlier failure remains visible until it is read here.
Status Matrix::GetLastStatus() const {
  const Status s = lastStatus_;
  lastStatus_ = Ok;
  return s;
}

cairo_matrix_t Matrix::ToCairo() const {
  cairo_matrix_t m;
  // Cairo's xx, yx, xy, yy are m11, m12, m21, m22 in this order, so nothing is transposed;
  // FromCairo relies on the same match.
  cairo_matrix_init(&m, m_[0], m_[1], m_[2], m_[3], m_[4], m_[5]);
  return m;
}

Matrix Matrix::FromCairo(const cairo_matrix_t& m) {
  Matrix out;
  out.m_[0] = m.xx, out.m_[1] = m.yx, out.m_[2] = m.xy, out.m_[3] = m.yy, out.m_[4] = m.x0, out.m_[5] = m.y0;
  return out;
}

// ---- GraphicsPath ----------------------------------------------------------------------------------------

Status GraphicsPath::Fail(Status s) const { return lastStatus_ = s; }

Status GraphicsPath::GetLastStatus() const {
  const Status s = lastStatus_;
  lastStatus_ = Ok;
  return s;
}

// Also puts the fill mode back to alternate, whatever the constructor was given.
Status GraphicsPath::Reset() {
  ops_.clear();
  fillMode_ = FillModeAlternate;
  figureOpen_ = false;
  return Ok;
}

// Adds no operation; it only makes the next point begin with a Move instead of a connecting line.
// The figure before it stays unclosed.
Status GraphicsPath::StartFigure() {
  figureOpen_ = false;
  return Ok;
}

Status GraphicsPath::CloseFigure() {
  // Without an open figure nothing is added, so calling this twice doesn't leave two Close
  // operations.
  if (figureOpen_) ops_.push_back({Kind::Close, {}});
  figureOpen_ = false;
  return Ok;
}

Status GraphicsPath::CloseAllFigures() {
  std::vector<Op> closed;
  bool open = false;
  for (const Op& op : ops_) {
    // A Move while a figure is open ends that figure, so its Close goes in first: Move Line Move
    // Line becomes Move Line Close Move Line Close.
    if (op.kind == Kind::Move && open) closed.push_back({Kind::Close, {}});
    closed.push_back(op);
    open = op.kind != Kind::Close;
  }
  if (open) closed.push_back({Kind::Close, {}});
  ops_ = std::move(closed);
  figureOpen_ = false;
  return Ok;
}

Status GraphicsPath::SetFillMode(FillMode fillMode) {
  if (fillMode != FillModeAlternate && fillMode != FillModeWinding) return Fail(InvalidParameter);
  fillMode_ = fillMode;
  return Ok;
}

// Brings the path to p, the start of the next piece. It opens a figure there if none is open, and
// otherwise draws a line from the last point. The line is left out when p is that point, so that
// joined pieces get no zero-length segment.
void GraphicsPath::ConnectTo(const PointF& p) {
  if (!figureOpen_) {
    ops_.push_back({Kind::Move, {p}});
    figureOpen_ = true;
    return;
  }
  PointF last;
  // Cannot fail here: an open figure has at least its Move.
  GetLastPoint(&last);
  if (last.X != p.X || last.Y != p.Y) LineTo(p);
}

void GraphicsPath::LineTo(const PointF& p) { ops_.push_back({Kind::Line, {p}}); }

Status GraphicsPath::AddLine(REAL x1, REAL y1, REAL x2, REAL y2) {
  ConnectTo(PointF(x1, y1));
  LineTo(PointF(x2, y2));
  return Ok;
}

Status GraphicsPath::AddLine(INT x1, INT y1, INT x2, INT y2) {
  return AddLine(static_cast<REAL>(x1), static_cast<REAL>(y1), static_cast<REAL>(x2), static_cast<REAL>(y2));
}

// A single point is accepted and only starts or extends the figure.
Status GraphicsPath::AddLines(const PointF* points, INT count) {
  if (!points || count < 1) return Fail(InvalidParameter);
  ConnectTo(points[0]);
  for (INT i = 1; i < count; ++i) LineTo(points[i]);
  return Ok;
}

Status GraphicsPath::AddLines(const Point* points, INT count) {
  if (!points || count < 1) return Fail(InvalidParameter);
  std::vector<PointF> f(points, points + count);
  return AddLines(f.data(), count);
}

Status GraphicsPath::AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
  if (width <= 0 || height <= 0) return Fail(InvalidParameter);
  const double rx = width / 2.0, ry = height / 2.0, cx = x + rx, cy = y + ry;
  const double sweep = std::clamp<double>(sweepAngle, -360, 360);
  // The angles lie on the ellipse; the curve is drawn on its parameter.
  auto parameter = [&](double degrees) {
    const double a = degrees * kPi / 180;
    double t = std::atan2(rx * std::sin(a), ry * std::cos(a));
    // Keep the parameter in the same turn as the angle.
    while (t < a - kPi) t += 2 * kPi;
    while (t > a + kPi) t -= 2 * kPi;
    return t;
  };
  // One cubic covers at most a quarter turn: 100 degrees gives 2 pieces of 50, and 360 gives 4.
  // The small subtraction keeps rounding from adding a piece at exact multiples of 90, and a sweep
  // of 0 still gives one.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / 90 - 1e-9)));
  double t0 = parameter(startAngle);
  ConnectTo(PointF(static_cast<REAL>(cx + rx * std::cos(t0)), static_cast<REAL>(cy + ry * std::sin(t0))));
  for (int i = 1; i <= pieces; ++i) {
    const double t1 = parameter(startAngle + sweep * i / pieces);
    // The usual control distance for a cubic that follows an arc, about 0.5523 of the radius for a
    // quarter turn. It turns negative with a negative sweep, which points the controls the other
    // way.
    const double k = 4.0 / 3.0 * std::tan((t1 - t0) / 4);
    const double x0 = std::cos(t0), y0 = std::sin(t0), x1 = std::cos(t1), y1 = std::sin(t1);
    Op op{Kind::Curve, {}};
    op.p[0] = PointF(static_cast<REAL>(cx + rx * (x0 - k * y0)), static_cast<REAL>(cy + ry * (y0 + k * x0)));
    op.p[1] = PointF(static_cast<REAL>(cx + rx * (x1 + k * y1)), static_cast<REAL>(cy + ry * (y1 - k * x1)));
    op.p[2] = PointF(static_cast<REAL>(cx + rx * x1), static_cast<REAL>(cy + ry * y1));
    ops_.push_back(op);
    // Each piece starts at the exact parameter where the last one ended, so they join without a
    // gap.
    t0 = t1;
  }
  return Ok;
}

Status GraphicsPath::AddArc(const RectF& r, REAL startAngle, REAL sweepAngle) {
  return AddArc(r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
}

Status GraphicsPath::AddArc(const Rect& r, REAL startAngle, REAL sweepAngle) {
  return AddArc(RectF(r), startAngle, sweepAngle);
}

Status GraphicsPath::AddArc(INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle) {
  return AddArc(RectF(Rect(x, y, width, height)), startAngle, sweepAngle);
}

Status GraphicsPath::AddBezier(const PointF& pt1, const PointF& pt2, const PointF& pt3, const PointF& pt4) {
  ConnectTo(pt1);
  ops_.push_back({Kind::Curve, {pt2, pt3, pt4}});
  return Ok;
}

Status GraphicsPath::AddRectangle(const RectF& r) {
  // A width or height of 0 is accepted here, while AddEllipse and AddArc refuse it.
  if (r.Width < 0 || r.Height < 0) return Fail(InvalidParameter);
  const PointF corners[4] = {{r.X, r.Y}, {r.X + r.Width, r.Y}, {r.X + r.Width, r.Y + r.Height}, {r.X, r.Y + r.Height}};
  return AddPolygon(corners, 4);
}

Status GraphicsPath::AddRectangle(const Rect& rect) { return AddRectangle(RectF(rect)); }

Status GraphicsPath::AddEllipse(const RectF& r) {
  if (r.Width <= 0 || r.Height <= 0) return Fail(InvalidParameter);
  // Keeps ConnectTo in AddArc from drawing a line from an open figure to the ellipse.
  StartFigure();
  AddArc(r, 0, 360);
  return CloseFigure();
}

// Makes a closed figure of its own: an open figure before it is neither joined to it nor closed.
Status GraphicsPath::AddPolygon(const PointF* points, INT count) {
  if (!points || count < 2) return Fail(InvalidParameter);
  StartFigure();
  ConnectTo(points[0]);
  for (INT i = 1; i < count; ++i) LineTo(points[i]);
  return CloseFigure();
}

Status GraphicsPath::AddPolygon(const Point* points, INT count) {
  if (!points || count < 2) return Fail(InvalidParameter);
  std::vector<PointF> f(points, points + count);
  return AddPolygon(f.data(), count);
}

Status GraphicsPath::AddPath(const GraphicsPath* path, BOOL connect) {
  if (!path) return Fail(InvalidParameter);
  const std::vector<Op> other = path->ops_;  // the argument may be this path
  bool first = true;
  for (const Op& op : other) {
    // Only the very first Move can be joined on; ConnectTo turns it into a line, or into nothing
    // when the points coincide. Later figures keep their own Move.
    if (op.kind == Kind::Move && first && connect && figureOpen_) {
      ConnectTo(op.p[0]);
    } else if (op.kind == Kind::Move) {
      ops_.push_back(op);
      figureOpen_ = true;
    } else {
      ops_.push_back(op);
      // Tracks the copied operations, so that a later AddLine continues the last figure if it was
      // left open.
      figureOpen_ = op.kind != Kind::Close;
    }
    first = false;
  }
  return Ok;
}

// Changes the stored points, so a later transform acts on the result of this one. Point slots that
// an operation doesn't use are transformed too, but they aren't read.
void GraphicsPath::TransformBy(const cairo_matrix_t& m) {
  for (Op& op : ops_)
    for (PointF& p : op.p) {
      double x = p.X, y = p.Y;
      cairo_matrix_transform_point(&m, &x, &y);
      p = PointF(static_cast<REAL>(x), static_cast<REAL>(y));
    }
}

Status GraphicsPath::Transform(const Matrix* matrix) {
  if (!matrix) return Fail(InvalidParameter);
  TransformBy(matrix->ToCairo());
  return Ok;
}

// Adds to the path cr already has and doesn't set the fill rule; callers clear the path and set
// the rule themselves.
void GraphicsPath::AppendTo(cairo_t* cr) const {
  for (const Op& op : ops_) {
    switch (op.kind) {
      case Kind::Move: cairo_move_to(cr, op.p[0].X, op.p[0].Y); break;
      case Kind::Line: cairo_line_to(cr, op.p[0].X, op.p[0].Y); break;
      case Kind::Curve:
        cairo_curve_to(cr, op.p[0].X, op.p[0].Y, op.p[1].X, op.p[1].Y, op.p[2].X, op.p[2].Y);
        break;
      case Kind::Close: cairo_close_path(cr); break;
    }
  }
}

cairo_fill_rule_t GraphicsPath::FillRule() const {
  return fillMode_ == FillModeWinding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
}

Status GraphicsPath::GetBounds(RectF* bounds, const Matrix* matrix, const Pen* pen) const {
  if (!bounds) return Fail(InvalidParameter);
  if (ops_.empty()) {
    *bounds = RectF();
    return Ok;
  }
  // Works on a copy, so measuring under a matrix leaves this path as it is.
  GraphicsPath copy = *this;
  if (matrix) copy.TransformBy(matrix->ToCairo());
  Scratch s;
  copy.AppendTo(s.cr);
  double x0, y0, x1, y1;
  // Measures the curve itself rather than its control points, which may lie well outside it.
  cairo_path_extents(s.cr, &x0, &y0, &x1, &y1);
  // Half the pen's width goes on each side: a box 10 wide with a pen of 4 comes out 14 wide.
  const double grow = pen ? pen->GetWidth() / 2.0 : 0;
  *bounds = RectF(static_cast<REAL>(x0 - grow), static_cast<REAL>(y0 - grow), static_cast<REAL>(x1 - x0 + 2 * grow),
                  static_cast<REAL>(y1 - y0 + 2 * grow));
  return Ok;
}

Status GraphicsPath::GetBounds(Rect* bounds, const Matrix* matrix, const Pen* pen) const {
  if (!bounds) return Fail(InvalidParameter);
  RectF f;
  const Status s = GetBounds(&f, matrix, pen);
  // Rounded outwards so that the integer box covers the exact one: 1.2 to 4.5 becomes X = 1 and
  // Width = 4.
  const INT x0 = static_cast<INT>(std::floor(f.X)), y0 = static_cast<INT>(std::floor(f.Y));
  *bounds = Rect(x0, y0, static_cast<INT>(std::ceil(f.GetRight())) - x0, static_cast<INT>(std::ceil(f.GetBottom())) - y0);
  return s;
}

INT GraphicsPath::GetPointCount() const {
  INT n = 0;
  // Close has no point of its own, so an ellipse counts 13: its Move and 4 curves of 3.
  for (const Op& op : ops_) n += op.kind == Kind::Curve ? 3 : op.kind == Kind::Close ? 0 : 1;
  return n;
}

Status GraphicsPath::GetPathPoints(PointF* points, INT count) const {
  if (!points || count < 0) return Fail(InvalidParameter);
  INT at = 0;
  for (const Op& op : ops_) {
    const INT n = op.kind == Kind::Curve ? 3 : op.kind == Kind::Close ? 0 : 1;
    // Stops at `count`; if the path has fewer points, the rest of the array is left untouched.
    for (INT i = 0; i < n && at < count; ++i) points[at++] = op.p[i];
  }
  return Ok;
}

Status GraphicsPath::GetLastPoint(PointF* lastPoint) const {
  if (!lastPoint) return Fail(InvalidParameter);
  for (auto it = ops_.rbegin(); it != ops_.rend(); ++it) {
    // After a closed figure this gives the last point before the Close, not the figure's start.
    if (it->kind == Kind::Close) continue;
    *lastPoint = it->p[it->kind == Kind::Curve ? 2 : 0];
    return Ok;
  }
  // An empty path has no last point, which is recorded as a failure.
  return Fail(InvalidParameter);
}

BOOL GraphicsPath::IsVisible(REAL x, REAL y, const Graphics*) const {
  Scratch s;
  AppendTo(s.cr);
  cairo_set_fill_rule(s.cr, FillRule());
  return cairo_in_fill(s.cr, x, y) ? TRUE : FALSE;
}

// ---- Region ----------------------------------------------------------------------------------------------

Region::Region() = default;

// A shape is held as everything intersected with it, which clips without a mask.
Region::Region(const RectF& rect) { CombineRect(CombineModeIntersect, rect); }

Region::Region(const Rect& rect) : Region(RectF(rect)) {}

Region::Region(const GraphicsPath* path) {
  if (!path) {
    // A null path gives an empty region, not the infinite one a new region starts as.
    lastStatus_ = InvalidParameter;
    MakeEmpty();
    return;
  }
  Combine(CombineModeIntersect, path);
}

Status Region::GetLastStatus() const {
  const Status s = lastStatus_;
  lastStatus_ = Ok;
  return s;
}

Status Region::MakeInfinite() {
  infiniteBase_ = true;
  steps_.clear();
  return Ok;
}

Status Region::MakeEmpty() {
  infiniteBase_ = false;
  steps_.clear();
  return Ok;
}

// AddRectangle refuses a negative size and leaves the path empty, so intersecting with such a
// rectangle gives an empty region.
Status Region::CombineRect(CombineMode mode, const RectF& rect) {
  GraphicsPath path;
  path.AddRectangle(rect);
  return Combine(mode, &path);
}

Status Region::Combine(CombineMode mode, const GraphicsPath* path) {
  if (!path) return lastStatus_ = InvalidParameter;
  // Replacing is stored as everything intersected with the path, so no step holds
  // CombineModeReplace and IsIntersectionOfPaths can still be true afterwards.
  if (mode == CombineModeReplace) {
    MakeInfinite();
    mode = CombineModeIntersect;
  }
  steps_.push_back({mode, std::make_shared<const GraphicsPath>(*path), nullptr});
  return Ok;
}

Status Region::Combine(CombineMode mode, const Region* region) {
  if (!region) return lastStatus_ = InvalidParameter;
  // A snapshot, so later changes to the argument don't reach this region, and the argument may be
  // this region itself.
  auto copy = std::make_shared<const Region>(*region);
  if (mode == CombineModeReplace) {
    *this = *copy;
    return Ok;
  }
  steps_.push_back({mode, nullptr, std::move(copy)});
  return Ok;
}

void Region::TransformBy(const cairo_matrix_t& m) {
  for (Step& step : steps_) {
    if (step.path) {
      // Copies of a region share their steps' paths and regions, so a changed copy replaces the
      // pointer here; changing the object in place would move the other regions too.
      auto path = std::make_shared<GraphicsPath>(*step.path);
      path->TransformBy(m);
      step.path = std::move(path);
    } else {
      auto region = std::make_shared<Region>(*step.region);
      region->TransformBy(m);
      step.region = std::move(region);
    }
  }
}

Status Region::Translate(REAL dx, REAL dy) {
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, dx, dy);
  TransformBy(m);
  return Ok;
}

Status Region::Transform(const Matrix* matrix) {
  if (!matrix) return lastStatus_ = InvalidParameter;
  TransformBy(matrix->ToCairo());
  return Ok;
}

// Folds the steps in order, starting from everything or nothing. The order matters: a union
// followed by an exclude differs from the reverse.
bool Region::Contains(double x, double y) const {
  bool inside = infiniteBase_;
  for (const Step& step : steps_) {
    const bool in = step.path ? step.path->IsVisible(static_cast<REAL>(x), static_cast<REAL>(y)) != FALSE
                              : step.region->Contains(x, y);
    switch (step.mode) {
      case CombineModeIntersect: inside = inside && in; break;
      case CombineModeUnion: inside = inside || in; break;
      case CombineModeXor: inside = inside != in; break;
      case CombineModeExclude: inside = inside && !in; break;
      // Complement keeps what lies in the step but not in the region so far, the mirror image of
      // exclude.
      case CombineModeComplement: inside = in && !inside; break;
      case CombineModeReplace: inside = in; break;
    }
  }
  return inside;
}

BOOL Region::IsVisible(REAL x, REAL y, const Graphics*) const { return Contains(x, y) ? TRUE : FALSE; }

// Works with boxes only, so the result may be larger than the region's exact extent.
bool Region::Bounds(double& x0, double& y0, double& x1, double& y1) const {
  bool bounded = !infiniteBase_;
  x0 = y0 = 0;
  x1 = y1 = 0;
  // The zero box of an empty start must not enter a union: nothing united with 5 to 8 is 5 to 8,
  // not 0 to 8.
  bool empty = !infiniteBase_;
  for (const Step& step : steps_) {
    double a0, b0, a1, b1;
    bool stepBounded = true;
    if (step.path) {
      RectF r;
      step.path->GetBounds(&r);
      a0 = r.X, b0 = r.Y, a1 = r.GetRight(), b1 = r.GetBottom();
    } else {
      stepBounded = step.region->Bounds(a0, b0, a1, b1);
    }
    auto unite = [&] {
      if (!stepBounded) {
        bounded = false;
      } else if (empty) {
        x0 = a0, y0 = b0, x1 = a1, y1 = b1;
      } else {
        x0 = std::min(x0, a0), y0 = std::min(y0, b0), x1 = std::max(x1, a1), y1 = std::max(y1, b1);
      }
      empty = false;
    };
    switch (step.mode) {
      case CombineModeIntersect:
        // An unbounded step can't narrow the box. A bounded one becomes the box if there was none,
        // else the two overlap: 0 to 10 with 5 to 20 gives 5 to 10.
        if (!stepBounded) break;
        if (!bounded) {
          x0 = a0, y0 = b0, x1 = a1, y1 = b1;
          bounded = true;
        } else {
          x0 = std::max(x0, a0), y0 = std::max(y0, b0), x1 = std::min(x1, a1), y1 = std::min(y1, b1);
        }
        break;
      case CombineModeUnion:
      // Xor only drops the overlap, so the box of the union still holds it. An unbounded region
      // stays unbounded.
      case CombineModeXor:
        if (bounded) unite();
        break;
      // Taking points away can't enlarge the region, so the old box still holds it: 0 to 10
      // without 5 to 10 keeps 0 to 10.
      case CombineModeExclude: break;
      case CombineModeComplement:
        bounded = stepBounded;
        x0 = a0, y0 = b0, x1 = a1, y1 = b1;
        break;
      case CombineModeReplace: break;
    }
  }
  // Disjoint boxes leave crossed edges: 0 to 10 with 20 to 30 gives x0 = 20 and x1 = 10. They
  // collapse to size 0 so that no negative size gets out.
  if (bounded && (x1 < x0 || y1 < y0)) x1 = x0, y1 = y0;
  return bounded;
}

Status Region::GetBounds(RectF* rect, const Graphics*) const {
  if (!rect) return lastStatus_ = InvalidParameter;
  double x0, y0, x1, y1;
  // Without bounds the rectangle runs from -4194304 with a size of 8388608, both exact as REAL.
  if (!Bounds(x0, y0, x1, y1)) {
    *rect = RectF(static_cast<REAL>(-kInfinite), static_cast<REAL>(-kInfinite), static_cast<REAL>(2 * kInfinite),
                  static_cast<REAL>(2 * kInfinite));
  } else {
    *rect = RectF(static_cast<REAL>(x0), static_cast<REAL>(y0), static_cast<REAL>(x1 - x0), static_cast<REAL>(y1 - y0));
  }
  return Ok;
}

Status Region::GetBounds(Rect* rect, const Graphics* g) const {
  if (!rect) return lastStatus_ = InvalidParameter;
  RectF f;
  GetBounds(&f, g);
  const INT x0 = static_cast<INT>(std::floor(f.X)), y0 = static_cast<INT>(std::floor(f.Y));
  *rect = Rect(x0, y0, static_cast<INT>(std::ceil(f.GetRight())) - x0, static_cast<INT>(std::ceil(f.GetBottom())) - y0);
  return Ok;
}

BOOL Region::IsInfinite(const Graphics*) const {
  if (!infiniteBase_) return FALSE;
  // Adding to everything changes nothing; other steps count as a limit without their shapes being
  // examined.
  for (const Step& step : steps_)
    if (step.mode != CombineModeUnion) return FALSE;
  return TRUE;
}

BOOL Region::IsEmpty(const Graphics*) const {
  double x0, y0, x1, y1;
  if (!Bounds(x0, y0, x1, y1)) return FALSE;
  return x1 <= x0 || y1 <= y0 ? TRUE : FALSE;
}

// Also true without steps, in which case ClipTo leaves the clip as it is.
bool Region::IsIntersectionOfPaths() const {
  if (!infiniteBase_) return false;
  for (const Step& step : steps_)
    if (step.mode != CombineModeIntersect || !step.path) return false;
  return true;
}

// Every step is taken as an intersection with a path: modes aren't looked at, and a step holding a
// region has a null path here. Check IsIntersectionOfPaths first.
void Region::ClipTo(cairo_t* cr) const {
  for (const Step& step : steps_) {
    // Drops whatever path the caller had in cr, which would otherwise join the clip.
    cairo_new_path(cr);
    step.path->AppendTo(cr);
    cairo_set_fill_rule(cr, step.path->FillRule());
    // cairo_clip narrows the current clip and clears the path, so successive calls give the
    // intersection.
    cairo_clip(cr);
  }
}

void Region::Rasterize(cairo_surface_t* mask, const cairo_matrix_t& toDevice) const {
  cairo_t* cr = cairo_create(mask);
  // Pixels are either in or out; partial coverage would build up wrong edge values over several
  // steps.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // SOURCE replaces the mask's earlier content, even when the starting state is fully transparent.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, infiniteBase_ ? 1 : 0);
  cairo_paint(cr);
  for (const Step& step : steps_) {
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    switch (step.mode) {
      // IN, and OUT below, also clear the pixels outside the drawn shape, which intersect and
      // complement need. The operators for union, xor and exclude leave those pixels alone.
      case CombineModeIntersect: op = CAIRO_OPERATOR_IN; break;
      case CombineModeUnion: op = CAIRO_OPERATOR_OVER; break;
      case CombineModeXor: op = CAIRO_OPERATOR_XOR; break;
      case CombineModeExclude: op = CAIRO_OPERATOR_DEST_OUT; break;
      case CombineModeComplement: op = CAIRO_OPERATOR_OUT; break;
      case CombineModeReplace: op = CAIRO_OPERATOR_SOURCE; break;
    }
    cairo_set_operator(cr, op);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    if (step.path) {
      cairo_set_matrix(cr, &toDevice);
      cairo_new_path(cr);
      step.path->AppendTo(cr);
      cairo_set_fill_rule(cr, step.path->FillRule());
      // The path is already held in device space, so resetting the matrix doesn't move it. It also
      // lets a later nested mask land pixel on pixel.
      cairo_identity_matrix(cr);
      cairo_fill(cr);
    } else {
      // A nested region gets a mask of the same size and the same toDevice, so its pixels line up
      // with this one at (0, 0).
      cairo_surface_t* inner = cairo_surface_create_similar_image(mask, CAIRO_FORMAT_A8,
                                                                  cairo_image_surface_get_width(mask),
                                                                  cairo_image_surface_get_height(mask));
      step.region->Rasterize(inner, toDevice);
      cairo_mask_surface(cr, inner, 0, 0);
      cairo_surface_destroy(inner);
    }
  }
  cairo_destroy(cr);
  // Lets the caller read the mask's memory directly.
  cairo_surface_flush(mask);
}

}  // namespace Gdiplus
