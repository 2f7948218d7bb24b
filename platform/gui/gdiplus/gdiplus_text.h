// GDI+ text objects: FontFamily, Font and StringFormat. Text is laid out by the layer's text engine.
#pragma once

#include <memory>
#include <string>

#include "platform/gui/gdiplus/gdiplus_types.h"
#include "platform/gui/text/text_engine.h"

namespace Gdiplus {

class Graphics;
class FontCollection;

class FontFamily {
 public:
  FontFamily();  // not a family: status FontFamilyNotFound
  // Every installed face name and every other one is found (a missing face is drawn in sans-serif);
  // an empty or null name is not.
  explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr);
  FontFamily* Clone() const { return new FontFamily(*this); }

  static const FontFamily* GenericSansSerif();
  static const FontFamily* GenericSerif();
  static const FontFamily* GenericMonospace();

  Status GetFamilyName(WCHAR name[LF_FACESIZE], WORD language = 0) const;
  BOOL IsAvailable() const { return found_ ? TRUE : FALSE; }
  BOOL IsStyleAvailable(INT style) const { return IsAvailable(); }
  // Design units of the face.
  WORD GetEmHeight(INT style) const;
  WORD GetCellAscent(INT style) const;
  WORD GetCellDescent(INT style) const;
  WORD GetLineSpacing(INT style) const;
  Status GetLastStatus() const;

  const std::u16string& Name() const { return name_; }

 private:
  std::u16string name_;
  bool found_ = false;
  mutable Status lastStatus_ = Ok;
};

class Font {
 public:
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
       const FontCollection* collection = nullptr);
  Font* Clone() const { return new Font(*this); }

  BOOL IsAvailable() const { return family_.IsAvailable(); }
  REAL GetSize() const { return size_; }
  INT GetStyle() const { return style_; }
  Unit GetUnit() const { return unit_; }
  Status GetFamily(FontFamily* family) const;
  // The line spacing in pixels at the given resolution, or at the desktop's for a Graphics.
  REAL GetHeight(REAL dpi) const;
  REAL GetHeight(const Graphics* graphics) const { return GetHeight(96.0f); }
  Status GetLastStatus() const;

  // The layer's own: the em height in world units (pixels at 96 DPI for point sizes).
  double EmPixels() const;
  sim::text::FontSpec Spec() const;

 private:
  FontFamily family_;
  REAL size_;
  INT style_;
  Unit unit_;
  mutable Status lastStatus_ = Ok;
};

class StringFormat {
 public:
  explicit StringFormat(INT formatFlags = 0, WORD language = 0) : flags_(formatFlags) {}
  StringFormat(const StringFormat* format);
  StringFormat* Clone() const { return new StringFormat(*this); }

  // GenericDefault pads the text by 1/6 em on each side; GenericTypographic does not.
  static const StringFormat* GenericDefault();
  static const StringFormat* GenericTypographic();

  Status SetFormatFlags(INT flags);
  INT GetFormatFlags() const { return flags_; }
  Status SetAlignment(StringAlignment align);
  StringAlignment GetAlignment() const { return align_; }
  Status SetLineAlignment(StringAlignment align);
  StringAlignment GetLineAlignment() const { return lineAlign_; }
  Status SetTrimming(StringTrimming trimming);
  StringTrimming GetTrimming() const { return trimming_; }
  Status GetLastStatus() const;

  bool Typographic() const { return typographic_; }

 private:
  INT flags_ = 0;
  StringAlignment align_ = StringAlignmentNear;
  StringAlignment lineAlign_ = StringAlignmentNear;
  StringTrimming trimming_ = StringTrimmingCharacter;
  bool typographic_ = false;
  mutable Status lastStatus_ = Ok;
};

}  // namespace Gdiplus

namespace sim::gdiplus {

// A string laid out as DrawString and MeasureString place it: the layout and its origin, and the box
// MeasureString answers (padding included), all in world units.
struct PlacedText {
  std::unique_ptr<sim::text::Layout> layout;
  double x = 0;  // the layout's origin
  double y = 0;
  Gdiplus::RectF box;
  bool clip = false;  // DrawString clips to the layout rectangle
  Gdiplus::RectF clipRect;
};
// `bounded` says the rectangle is a layout rectangle (not just an origin); a zero width or height in it
// means unlimited in that direction.
PlacedText PlaceText(const WCHAR* text, INT length, const sim::text::FontSpec& font, const Gdiplus::RectF& rect,
                     bool bounded, const Gdiplus::StringFormat* format);

}  // namespace sim::gdiplus
