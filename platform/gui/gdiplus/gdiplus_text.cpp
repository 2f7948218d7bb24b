/*
 * Turns strings into placed layouts or path outlines, and holds the family, font and format values
 * that steer them. A family or font is reduced to a `FontSpec` by `SpecFor`, which the text engine
 * measures or lays out. `PlaceText` combines such a spec with a rectangle and a format to get the
 * layout's origin, the measured box and the clip; `GraphicsPath::AddString` calls it and then
 * copies the glyph outlines into the path's operations. Family, font and format each keep a last
 * status that reading resets to Ok.
 */
#include "platform/gui/gdiplus/gdiplus_text.h"

#include <cmath>
#include <string>

#include "platform/gui/gdiplus/gdiplus_geometry.h"

namespace Gdiplus {
namespace {

// Faces are measured at this many pixels to the em, so a metric in pixels is already in design
// units. `GetEmHeight` answers the same number, which keeps ratios such as ascent to em right;
// change both together.
constexpr int kDesignEm = 2048;

// A negative length means zero-terminated text; any other length is taken as given, zeros inside
// included. Null gives an empty view whatever the length. The view does not own the characters, so
// the caller's buffer must outlive it.
std::u16string_view TextOf(const WCHAR* text, INT length) {
  if (!text) return {};
  return length < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<size_t>(length));
}

sim::text::FontSpec SpecFor(const std::u16string& face, double pixels, INT style) {
  sim::text::FontSpec spec;
  spec.face = face;
  spec.pixelSize = pixels;
  spec.bold = (style & FontStyleBold) != 0;
  spec.italic = (style & FontStyleItalic) != 0;
  spec.underline = (style & FontStyleUnderline) != 0;
  spec.strikeOut = (style & FontStyleStrikeout) != 0;
  return spec;
}

// Underline and strikeout are masked off, so they cannot influence the metrics: style 7 (bold,
// italic, underline) is measured as style 3.
sim::text::FontMetrics DesignMetrics(const std::u16string& face, INT style) {
  return sim::text::Metrics(SpecFor(face, kDesignEm, style & FontStyleBoldItalic));
}

}  // namespace

// ---- FontFamily ------------------------------------------------------------------------------------------

FontFamily::FontFamily() : lastStatus_(FontFamilyNotFound) {}

// The collection is ignored, and a non-empty name counts as found without a look at the installed
// faces.
FontFamily::FontFamily(const WCHAR* name, const FontCollection*) {
  if (name && *name) {
    name_ = name;
    found_ = true;
  } else {
    lastStatus_ = FontFamilyNotFound;
  }
}

const FontFamily* FontFamily::GenericSansSerif() {
  static const FontFamily family(u"DejaVu Sans");
  return &family;
}

const FontFamily* FontFamily::GenericSerif() {
  static const FontFamily family(u"DejaVu Serif");
  return &family;
}

const FontFamily* FontFamily::GenericMonospace() {
  static const FontFamily family(u"DejaVu Sans Mono");
  return &family;
}

Status FontFamily::GetFamilyName(WCHAR name[LF_FACESIZE], WORD) const {
  if (!name) return lastStatus_ = InvalidParameter;
  if (!found_) return lastStatus_ = FontFamilyNotFound;
  // One unit is left for the terminator, so a longer name is cut to LF_FACESIZE - 1 units and the
  // call still answers Ok.
  const size_t n = std::min<size_t>(name_.size(), LF_FACESIZE - 1);
  std::copy(name_.begin(), name_.begin() + static_cast<ptrdiff_t>(n), name);
  name[n] = 0;
  return Ok;
}

WORD FontFamily::GetEmHeight(INT) const { return found_ ? kDesignEm : 0; }

WORD FontFamily::GetCellAscent(INT style) const {
  return found_ ? static_cast<WORD>(std::lround(DesignMetrics(name_, style).ascent)) : 0;
}

WORD FontFamily::GetCellDescent(INT style) const {
  return found_ ? static_cast<WORD>(std::lround(DesignMetrics(name_, style).descent)) : 0;
}

WORD FontFamily::GetLineSpacing(INT style) const {
  return found_ ? static_cast<WORD>(GetCellAscent(style) + GetCellDescent(style)) : 0;
}

Status FontFamily::GetLastStatus() const {
  const Status s = lastStatus_;
  lastStatus_ = Ok;
  return s;
}

// ---- Font ------------------------------------------------------------------------------------------------

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit)
    : family_(family ? *family : FontFamily()), size_(emSize), style_(style), unit_(unit) {
  // A null family has been replaced by a not-found one in the initialiser, so the font is
  // unavailable but its members are valid. The two failures keep different codes, and the size is
  // looked at only when the family is usable.
  if (!family || !family->IsAvailable()) lastStatus_ = family ? FontFamilyNotFound : InvalidParameter;
  else if (emSize <= 0 || unit == UnitDisplay) lastStatus_ = InvalidParameter;
}

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit, const FontCollection* collection)
    : family_(familyName, collection), size_(emSize), style_(style), unit_(unit) {
  // A null name arrives here as a family that was not found, so it answers FontFamilyNotFound,
  // unlike a null family pointer in the other constructor.
  if (!family_.IsAvailable()) lastStatus_ = FontFamilyNotFound;
  else if (emSize <= 0 || unit == UnitDisplay) lastStatus_ = InvalidParameter;
}

Status Font::GetFamily(FontFamily* family) const {
  if (!family) return lastStatus_ = InvalidParameter;
  *family = family_;
  return Ok;
}

// Physical units go through inches at 96 pixels each: 12 points are 12 * 96 / 72 = 16 pixels, and
// 300 document units are 96. World and pixel sizes pass through unchanged.
double Font::EmPixels() const {
  switch (unit_) {
    case UnitPoint: return size_ * 96.0 / 72.0;
    case UnitInch: return size_ * 96.0;
    case UnitDocument: return size_ * 96.0 / 300.0;
    case UnitMillimeter: return size_ * 96.0 / 25.4;
    default: return size_;
  }
}

sim::text::FontSpec Font::Spec() const { return SpecFor(family_.Name(), EmPixels(), style_); }

REAL Font::GetHeight(REAL dpi) const {
  if (!IsAvailable()) return 0;
  const sim::text::FontMetrics m = sim::text::Metrics(Spec());
  // The metrics are for 96 DPI, so only sizes in physical units grow with the resolution: a 12
  // point font is twice as high at 192 DPI, while a 16 pixel font keeps its height.
  const double perPixel = unit_ == UnitPixel || unit_ == UnitWorld ? 1.0 : dpi / 96.0;
  return static_cast<REAL>((m.ascent + m.descent) * perPixel);
}

Status Font::GetLastStatus() const {
  const Status s = lastStatus_;
  lastStatus_ = Ok;
  return s;
}

// ---- StringFormat ----------------------------------------------------------------------------------------

StringFormat::StringFormat(const StringFormat* format) {
  // Copying takes over the source's pending status as well. A null source leaves the member
  // defaults in place.
  if (format) *this = *format;
  else lastStatus_ = InvalidParameter;
}

const StringFormat* StringFormat::GenericDefault() {
  static const StringFormat format;
  return &format;
}

const StringFormat* StringFormat::GenericTypographic() {
  // The lambda is needed because `typographic_` has no setter; formats copied from this one
  // inherit it. The object is built on the first call and shared by all callers, who must not
  // delete it.
  static const StringFormat format = [] {
    StringFormat f(StringFormatFlagsNoFitBlackBox | StringFormatFlagsLineLimit | StringFormatFlagsNoClip);
    f.trimming_ = StringTrimmingNone;
    f.typographic_ = true;
    return f;
  }();
  return &format;
}

Status StringFormat::SetFormatFlags(INT flags) {
  flags_ = flags;
  return Ok;
}

Status StringFormat::SetAlignment(StringAlignment align) {
  // An enum parameter can carry a cast integer, hence the range test. A refused value leaves the
  // old alignment in force.
  if (align < StringAlignmentNear || align > StringAlignmentFar) return lastStatus_ = InvalidParameter;
  align_ = align;
  return Ok;
}

Status StringFormat::SetLineAlignment(StringAlignment align) {
  if (align < StringAlignmentNear || align > StringAlignmentFar) return lastStatus_ = InvalidParameter;
  lineAlign_ = align;
  return Ok;
}

Status StringFormat::SetTrimming(StringTrimming trimming) {
  if (trimming < StringTrimmingNone || trimming > StringTrimmingEllipsisPath) return lastStatus_ = InvalidParameter;
  trimming_ = trimming;
  return Ok;
}

Status StringFormat::GetLastStatus() const {
  const Status s = lastStatus_;
  lastStatus_ = Ok;
  return s;
}

// ---- GraphicsPath::AddString -----------------------------------------------------------------------------

Status GraphicsPath::AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                               const RectF& layoutRect, const StringFormat* format) {
  if (!string || !family || emSize <= 0) return Fail(InvalidParameter);
  if (!family->IsAvailable()) return Fail(FontFamilyNotFound);
  // The em size is used as pixels directly, with no point conversion. Passing true for `bounded`
  // makes the rectangle's width and height count as limits where they are above zero.
  sim::gdiplus::PlacedText placed =
      sim::gdiplus::PlaceText(string, length, SpecFor(family->Name(), emSize, style), layoutRect, true, format);
  // Text that is empty, or becomes so once trailing spaces are dropped, has no layout: that is a
  // success and leaves the path as it was.
  if (!placed.layout) return Ok;
  // The surface is there only to give cairo a context in which to collect the outline. Nothing is
  // painted, so one pixel is enough.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(surface);
  placed.layout->AppendPath(cr, placed.x, placed.y);
  cairo_path_t* path = cairo_copy_path(cr);
  StartFigure();
  // A figure starts at its first segment, so that a lone move (the pen's start) adds nothing.
  PointF start;
  bool pending = false;
  // Writes the held move just before the first segment that needs it. Cairo adds a move after each
  // closed subpath, and without this delay the last of them would leave an empty figure.
  auto begin = [&] {
    if (!pending) return;
    ops_.push_back({Kind::Move, {start}});
    figureOpen_ = true;
    pending = false;
  };
  // An element's length counts its header too: 2 for a move or line, 4 for a curve, 1 for a close.
  // Points are therefore found from index 1, and stepping by 1 would read points as headers.
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t* d = &path->data[i];
    auto at = [&](int k) { return PointF(static_cast<REAL>(d[k].point.x), static_cast<REAL>(d[k].point.y)); };
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        // A subpath that ends without a close is closed here, before the next one begins; the
        // check after the loop does the same for the last.
        if (figureOpen_) CloseFigure();
        start = at(1);
        pending = true;
        break;
      case CAIRO_PATH_LINE_TO: begin(); LineTo(at(1)); break;
      case CAIRO_PATH_CURVE_TO: begin(); ops_.push_back({Kind::Curve, {at(1), at(2), at(3)}}); break;
      case CAIRO_PATH_CLOSE_PATH: CloseFigure(); break;
    }
  }
  if (figureOpen_) CloseFigure();
  cairo_path_destroy(path);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return Ok;
}

Status GraphicsPath::AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                               const PointF& origin, const StringFormat* format) {
  // The zero size means no limit either way, so nothing wraps and the alignments place the text
  // relative to the origin point.
  return AddString(string, length, family, style, emSize, RectF(origin.X, origin.Y, 0, 0), format);
}

Status GraphicsPath::AddString(const WCHAR* string, INT length, const FontFamily* family, INT style, REAL emSize,
                               const Rect& layoutRect, const StringFormat* format) {
  return AddString(string, length, family, style, emSize, RectF(layoutRect), format);
}

}  // namespace Gdiplus

namespace sim::gdiplus {

using namespace Gdiplus;

PlacedText PlaceText(const WCHAR* string, INT length, const sim::text::FontSpec& font, const RectF& rect,
                     bool bounded, const StringFormat* format) {
  PlacedText out;
  std::u16string_view text = TextOf(string, length);
  const INT flags = format ? format->GetFormatFlags() : 0;
  const bool typographic = format && format->Typographic();
  const StringAlignment align = format ? format->GetAlignment() : StringAlignmentNear;
  const StringAlignment lineAlign = format ? format->GetLineAlignment() : StringAlignmentNear;
  const StringTrimming trimming = format ? format->GetTrimming() : StringTrimmingCharacter;
  // Only plain spaces at the very end go: "ab  " is measured as "ab", but spaces before an inner
  // line break stay.
  if (!(flags & StringFormatFlagsMeasureTrailingSpaces))
    while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  // A 24 pixel font gets 4 pixels on each side.
  const double pad = typographic ? 0 : font.pixelSize / 6;
  const bool hasWidth = bounded && rect.Width > 0;
  const bool hasHeight = bounded && rect.Height > 0;
  out.box = RectF(rect.X, rect.Y, 0, 0);
  // The box still reports the rectangle's origin with zero size. Callers must test `layout` before
  // using it.
  if (text.empty()) return out;

  sim::text::LayoutOptions options;
  if (hasWidth) {
    // A rectangle narrower than its padding would go negative: 6 wide with 4 on each side is -2,
    // raised to 0.
    options.width = std::max(0.0, rect.Width - 2 * pad);
    options.wrap = !(flags & StringFormatFlagsNoWrap);
    options.ellipsisEnd = trimming == StringTrimmingEllipsisCharacter || trimming == StringTrimmingEllipsisWord ||
                          trimming == StringTrimmingEllipsisPath;
    options.align = align == StringAlignmentCenter ? sim::text::Align::Center
                    : align == StringAlignmentFar  ? sim::text::Align::Far
                                                   : sim::text::Align::Near;
  }
  out.layout = std::make_unique<sim::text::Layout>(font, text, options);
  const double w = out.layout->Width(), h = out.layout->Height();
  const double boxWidth = w + 2 * pad;

  double boxLeft;
  if (hasWidth) {
    out.x = rect.X + pad;
    double left = out.layout->LineAt(0).left;
    for (int i = 1; i < out.layout->LineCount(); ++i) left = std::min(left, out.layout->LineAt(i).left);
    boxLeft = out.x + (w > 0 ? left : 0) - pad;
  } else {
    // With no width the rectangle's X is an anchor. For X = 100 and a box 48 wide, near starts at
    // 100, centre at 76 and far at 52.
    boxLeft = align == StringAlignmentCenter ? rect.X - boxWidth / 2 : align == StringAlignmentFar ? rect.X - boxWidth : rect.X;
    out.x = boxLeft + pad;
  }
  if (hasHeight) {
    out.y = lineAlign == StringAlignmentCenter ? rect.Y + (rect.Height - h) / 2
            : lineAlign == StringAlignmentFar  ? rect.Y + rect.Height - h
                                               : rect.Y;
  } else {
    out.y = lineAlign == StringAlignmentCenter ? rect.Y - h / 2 : lineAlign == StringAlignmentFar ? rect.Y - h : rect.Y;
  }
  // Text higher than the rectangle may start above it, so the box is cut to fit: height 20 at Y =
  // 10 with centred text 30 high puts the layout at 5, but the box at 10 with height 20.
  out.box = RectF(static_cast<REAL>(boxLeft), static_cast<REAL>(hasHeight ? std::max<double>(out.y, rect.Y) : out.y),
                  static_cast<REAL>(options.wrap ? std::min<double>(boxWidth, rect.Width) : boxWidth),
                  static_cast<REAL>(hasHeight ? std::min<double>(h, rect.Height) : h));
  // Both limits are needed before there is a rectangle to clip to. `clipRect` is filled in
  // regardless, so read `clip` first.
  out.clip = hasWidth && hasHeight && !(flags & StringFormatFlagsNoClip);
  out.clipRect = rect;
  return out;
}

}  // namespace sim::gdiplus
