/*
 * Carries out the GDI font and text calls with the text engine. A font handle holds just its
 * LOGFONTW until a DC first uses it; Resolve then turns that into an engine font and a
 * TEXTMETRICW, which FontOf keeps in the font object for the measuring and drawing calls. Those
 * calls take the GDI lock before they look up the DC and hold it until they return, since the
 * resolved font they read belongs to the font object. Drawing happens between BeginDrawing and
 * EndDrawing, with each baseline tmAscent below the top of its line.
 */
#include "platform/gui/text/gdi_text.h"

#include <cmath>
#include <memory>
#include <string>

#include "platform/base/wstring.h"
#include "platform/gui/gdi/device_context.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"

namespace sim::text {
namespace {

// What a GDI font resolves to, kept in its FontObject.
struct ResolvedFont {
  FontSpec spec;
  TEXTMETRICW metrics{};
};

constexpr double kDefaultEm = 12;

// A face no installed family has becomes the machine's substitute for it, when the registry names one.
std::u16string MappedFace(std::u16string face) {
  // The registry is asked only for a face that is not installed, and only when there is a current
  // machine directory. Every failure below also gives the face back unchanged.
  if (IsInstalledFamily(face) || !sim::CurrentMachineDirectoryIfAny()) return face;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return face;
  // One WCHAR longer than the size passed to the query and zeroed, so a value that fills the whole
  // size still ends in a NUL.
  WCHAR substitute[LF_FACESIZE + 1] = {};
  DWORD type = 0;
  DWORD size = LF_FACESIZE * sizeof(WCHAR);
  const LSTATUS status =
      RegQueryValueExW(key, face.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(substitute), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ || !substitute[0]) return face;
  return std::u16string(substitute);
}

// Works out the em size first, because the metrics below are asked for at that size.
ResolvedFont Resolve(const LOGFONTW& lf) {
  ResolvedFont r;
  // Bounded by the array, so a name that fills lfFaceName without a terminator is read no further
  // than its end.
  size_t n = 0;
  while (n < LF_FACESIZE && lf.lfFaceName[n]) ++n;
  r.spec.face = MappedFace(std::u16string(lf.lfFaceName, n));
  // The engine font is either bold or not: a weight of 500 resolves to normal and 600 to bold, and
  // tmWeight then reports 400 or 700 rather than the weight asked for.
  r.spec.bold = lf.lfWeight >= 600;
  r.spec.italic = lf.lfItalic != 0;
  r.spec.underline = lf.lfUnderline != 0;
  r.spec.strikeOut = lf.lfStrikeOut != 0;
  if (lf.lfHeight < 0) {
    r.spec.pixelSize = -static_cast<double>(lf.lfHeight);
  } else if (lf.lfHeight > 0) {
    // A cell height: the em is the part of it the face's ascent and descent leave.
    FontSpec unit = r.spec;
    // Measured at a large size to get the face's proportions. If ascent and descent came to 1150
    // at 1000 pixels, a cell height of 23 would give an em of 23 * 1000 / 1150 = 20.
    unit.pixelSize = 1000;
    const FontMetrics m = Metrics(unit);
    r.spec.pixelSize = lf.lfHeight * 1000.0 / (m.ascent + m.descent);
  } else {
    r.spec.pixelSize = kDefaultEm;
  }
  const FontMetrics m = Metrics(r.spec);
  TEXTMETRICW& t = r.metrics;
  t.tmAscent = static_cast<LONG>(std::lround(m.ascent));
  t.tmDescent = static_cast<LONG>(std::lround(m.descent));
  // The sum of the rounded parts, not the rounded sum, so that ascent and descent fill the cell
  // exactly: 11.6 and 2.5 give 12 + 3 = 15, though 14.1 would round to 14.
  t.tmHeight = t.tmAscent + t.tmDescent;
  // What the cell has beyond the em; held at zero for a face whose cell is smaller than its em.
  t.tmInternalLeading = std::max<LONG>(0, t.tmHeight - static_cast<LONG>(std::lround(r.spec.pixelSize)));
  t.tmExternalLeading = 0;  // the faces have no line gap
  t.tmAveCharWidth = static_cast<LONG>(std::lround(m.averageCharWidth));
  t.tmMaxCharWidth = static_cast<LONG>(std::lround(m.maxCharWidth));
  t.tmWeight = r.spec.bold ? FW_BOLD : FW_NORMAL;
  t.tmDigitizedAspectX = t.tmDigitizedAspectY = 96;
  // The character range is the same for every font and is not read from the face.
  t.tmFirstChar = 0x20;
  t.tmLastChar = 0xFFFC;
  t.tmDefaultChar = 0x20;
  t.tmBreakChar = 0x20;
  t.tmItalic = lf.lfItalic ? 1 : 0;
  t.tmUnderlined = lf.lfUnderline ? 1 : 0;
  t.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
  t.tmPitchAndFamily = 0x26;  // variable pitch, outline face, sans-serif
  t.tmCharSet = lf.lfCharSet;
  return r;
}

// The DC's font, resolved once per font object (under the GDI lock).
const ResolvedFont* FontOf(gdi::DeviceContext* dc) {
  // A DC with no font selected draws with the stock system font.
  HGDIOBJ handle = dc->font ? static_cast<HGDIOBJ>(dc->font) : GetStockObject(SYSTEM_FONT);
  auto* font = gdi::FindObjectOf<gdi::FontObject>(handle, gdi::ObjectKind::Font);
  if (!font) return nullptr;
  // The result stays with the font object, so the substitutes in the registry are looked up for
  // its first use and not again.
  if (!font->resolved) font->resolved = std::make_shared<ResolvedFont>(Resolve(font->LogFont()));
  return static_cast<const ResolvedFont*>(font->resolved.get());
}

// A negative count means the text runs to its terminator; a null text is empty whatever the count.
std::u16string_view TextOf(LPCWSTR text, int count) {
  if (!text) return {};
  return count < 0 ? std::u16string_view(text) : std::u16string_view(text, static_cast<size_t>(count));
}

// "&x" shows x (the mnemonic is not underlined here), "&&" shows "&".
std::u16string WithoutPrefixes(std::u16string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Stepping over the ampersand copies the next character unexamined, so "A&&B" gives "A&B" and
    // "&&&x" gives "&x". A lone ampersand at the end is dropped.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    else if (text[i] == u'&') continue;
    out += text[i];
  }
  return out;
}

// Filled without antialiasing, so the edges are not blended with what lies beside them. The
// context is left with default antialiasing, whatever it had before.
void FillBackground(cairo_t* cr, COLORREF color, double x, double y, double w, double h) {
  gdi::SetSourceColor(cr, color);
  cairo_rectangle(cr, x, y, w, h);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_fill(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

void PaintCaption(cairo_t* cr, const RECT& caption, const std::u16string& title) {
  FontSpec spec;
  spec.face = u"DejaVu Sans";
  spec.pixelSize = 12;
  Layout layout(spec, title);
  const FontMetrics m = Metrics(spec);
  // The save and restore confine the clip, which cuts a long title at the caption's edge, to this
  // painting.
  cairo_save(cr);
  cairo_rectangle(cr, caption.left, caption.top, caption.right - caption.left, caption.bottom - caption.top);
  cairo_clip(cr);
  gdi::SetSourceColor(cr, RGB(0, 0, 0));
  // Centres the ascent and descent in the caption: with a top of 0, a height of 20, an ascent of
  // 11 and a descent of 3, the baseline is 3 + 11 = 14.
  const double baseline = caption.top + ((caption.bottom - caption.top) - (m.ascent + m.descent)) / 2 + m.ascent;
  layout.DrawLine(cr, 0, caption.left + 4, std::round(baseline));
  cairo_restore(cr);
}

// Captioned frames get their titles once the text layer is linked in.
const bool kCaptionsInstalled = [] {
  // Runs during static initialization; the constant exists only so that this call is made.
  gdi::SetCaptionPainter(PaintCaption);
  return true;
}();

}  // namespace

// Resolves afresh on each call, as there is no font object here to keep the result in.
FontSpec SpecOf(const LOGFONTW& logFont) { return Resolve(logFont).spec; }

}  // namespace sim::text

using namespace sim::text;

HFONT CreateFontIndirectW(const LOGFONTW* logFont) {
  if (!logFont) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto lock = sim::gdi::GdiLock();
  // Nothing is resolved yet, so an unknown face does not make the creation fail.
  return static_cast<HFONT>(sim::gdi::AddObject(std::make_unique<sim::gdi::FontObject>(*logFont)));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR faceName) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // Stops one short of the array; the last element stays zero from the initialization and ends a
  // name that was cut.
  for (int i = 0; faceName && faceName[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = faceName[i];
  return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
  auto lock = sim::gdi::GdiLock();
  sim::gdi::DeviceContext* context = sim::gdi::FindDC(dc);
  if (!context || !metrics) return FALSE;
  const auto* font = FontOf(context);
  if (!font) return FALSE;
  *metrics = font->metrics;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
  auto lock = sim::gdi::GdiLock();
  sim::gdi::DeviceContext* context = sim::gdi::FindDC(dc);
  // Unlike DrawTextW, this call and TextOutW refuse a negative count.
  if (!context || !size || (!text && count != 0) || count < 0) return FALSE;
  const auto* font = FontOf(context);
  if (!font) return FALSE;
  const std::u16string_view s = TextOf(text, count);
  // Empty text needs no layout: its width is 0, while the height is still the font's.
  size->cx = s.empty() ? 0 : static_cast<LONG>(std::lround(Layout(font->spec, s).Width()));
  size->cy = font->metrics.tmHeight;
  return TRUE;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  auto lock = sim::gdi::GdiLock();
  sim::gdi::DeviceContext* context = sim::gdi::FindDC(dc);
  if (!context || (!text && count != 0) || count < 0) return FALSE;
  const auto* font = FontOf(context);
  if (!font) return FALSE;
  const std::u16string_view s = TextOf(text, count);
  if (s.empty()) return TRUE;
  Layout layout(font->spec, s);
  const COLORREF textColor = context->textColor, bkColor = context->bkColor;
  const bool opaque = context->bkMode == OPAQUE;
  cairo_t* cr = sim::gdi::BeginDrawing(dc);
  // With nothing to draw on, the call still counts as successful.
  if (!cr) return TRUE;
  if (opaque) FillBackground(cr, bkColor, x, y, std::round(layout.Width()), font->metrics.tmHeight);
  sim::gdi::SetSourceColor(cr, textColor);
  layout.DrawLine(cr, 0, x, y + font->metrics.tmAscent);
  sim::gdi::EndDrawing(dc, cr);
  return TRUE;
}

int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
  auto lock = sim::gdi::GdiLock();
  sim::gdi::DeviceContext* context = sim::gdi::FindDC(dc);
  if (!context || !rect || (!text && count != 0)) return 0;
  const auto* font = FontOf(context);
  if (!font) return 0;
  std::u16string s(TextOf(text, count));
  // Prefixes go before anything is measured, so the widths and line breaks are those of the text
  // shown.
  if (!(format & DT_NOPREFIX)) s = WithoutPrefixes(s);
  const bool single = (format & DT_SINGLELINE) != 0;
  // Each break character becomes its own space, so a CR LF pair widens the line by two.
  if (single)
    for (char16_t& c : s)
      if (c == u'\r' || c == u'\n') c = u' ';
  const TEXTMETRICW& tm = font->metrics;
  const int lineHeight = tm.tmHeight + ((format & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
  const int width = rect->right - rect->left;

  LayoutOptions options;
  // Tab stops are eight average characters apart, 56 pixels for an average of 7; the minimum of 1
  // keeps the distance above zero.
  options.tabWidth = 8.0 * std::max<LONG>(1, tm.tmAveCharWidth);
  // A rectangle without width sets no limit, so the text is neither wrapped nor shortened, and its
  // alignment is worked out by hand when drawing.
  if (width > 0) {
    options.width = width;
    options.wrap = (format & DT_WORDBREAK) && !single;
    options.wordsOnly = true;
    options.ellipsisEnd = (format & DT_END_ELLIPSIS) && !options.wrap;
    // Centring wins when both alignment flags are given.
    options.align = (format & DT_CENTER) ? Align::Center : (format & DT_RIGHT) ? Align::Far : Align::Near;
  }
  Layout layout(font->spec, s, options);
  // Empty text counts as one line with DT_SINGLELINE and as none otherwise, which decides the
  // height answered.
  const int lines = s.empty() ? (single ? 1 : 0) : layout.LineCount();
  const int height = lines * lineHeight;

  if (format & DT_CALCRECT) {
    int widest = 0;
    // Widths are rounded up so the text fits the rectangle; the small allowance keeps 40.0000001
    // at 40, while 40.2 becomes 41.
    for (int i = 0; i < (s.empty() ? 0 : lines); ++i)
      widest = std::max(widest, static_cast<int>(std::ceil(layout.LineAt(i).width - 1e-6)));
    rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }

  int top = rect->top;
  // Only single-line text is moved vertically. In a rectangle from 10 to 40, a line of 16 centred
  // starts at 10 + 14 / 2 = 17.
  if (single && (format & DT_VCENTER)) top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
  else if (single && (format & DT_BOTTOM)) top = rect->bottom - lineHeight;
  const COLORREF textColor = context->textColor, bkColor = context->bkColor;
  const bool opaque = context->bkMode == OPAQUE;
  if (!s.empty()) {
    if (cairo_t* cr = sim::gdi::BeginDrawing(dc)) {
      if (!(format & DT_NOCLIP)) {
        cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        cairo_clip(cr);
      }
      for (int i = 0; i < lines; ++i) {
        const Layout::Line line = layout.LineAt(i);
        double x = rect->left + line.left;
        if (width <= 0 && (format & (DT_CENTER | DT_RIGHT)))  // no room: around or before the left edge
          x = rect->left - ((format & DT_CENTER) ? line.width / 2 : line.width);
        const int lineTop = top + i * lineHeight;
        if (opaque) FillBackground(cr, bkColor, std::round(x), lineTop, std::round(line.width), lineHeight);
        sim::gdi::SetSourceColor(cr, textColor);
        layout.DrawLine(cr, i, x, lineTop + tm.tmAscent);
      }
      sim::gdi::EndDrawing(dc, cr);
    }
  }
  // For text centred or set at the bottom, the answer is the distance from the rectangle's top to
  // the line's bottom: 17 - 10 + 16 = 23 in the example above.
  return (format & (DT_VCENTER | DT_BOTTOM)) && single ? top - rect->top + lineHeight : height;
}

BOOL SetProcessPreferredUILanguages(DWORD flags, LPCWSTR languages, ULONG* numLanguagesSet) {
  // Other flags are refused before the list is read, leaving the language as it was.
  if (flags != MUI_LANGUAGE_NAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONG count = 0;
  std::string first = "en-US";  // an empty list: English again
  // Each step skips a name and its NUL; the empty name ends the list. "fr-FR", "en-US" counts 2
  // and sets French, as later names are only counted.
  for (LPCWSTR name = languages; name && *name; name += std::char_traits<char16_t>::length(name) + 1) {
    if (count++ == 0) first = sim::Utf16ToUtf8(name);
  }
  sim::text::SetLanguage(first);
  if (numLanguagesSet) *numLanguagesSet = count;
  return TRUE;
}

