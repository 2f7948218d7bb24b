// GDI+ basics: status codes, enumerations, points, sizes, rectangles, colours and start-up.
#pragma once

#include <algorithm>

#include "platform/gui/user_types.h"

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;
using GraphicsState = UINT;

// Ok is zero, so a status used as a condition is true on failure. Keep the numbers fixed: callers
// may hold them as plain integers.
enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
// Colour channels here are already multiplied by alpha, unlike the plain ARGB format:
// half-transparent red is 0x80FF0000 straight and 0x80800000 premultiplied.
inline constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

// `Font` refuses UnitDisplay and converts points, inches, document units and millimetres to
// pixels; world and pixel sizes are taken as they are.
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5, UnitMillimeter = 6 };
// Prepend makes the new step act before those already in the matrix. After a translation by (10,
// 20), a scale by (2, 3) takes (1, 1) to (12, 23) when prepended and to (22, 63) when appended.
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
// Exclude and Complement are mirror images. With a current span of 0 to 10 and a new one of 5 to
// 15, Exclude keeps 0 to 5 and Complement keeps 10 to 15.
enum CombineMode {
  CombineModeReplace = 0,
  CombineModeIntersect = 1,
  CombineModeUnion = 2,
  CombineModeXor = 3,
  CombineModeExclude = 4,
  CombineModeComplement = 5,
};
// The modes differ where contours overlap: a point inside two contours running the same way is
// outside under Alternate (an even count) and inside under Winding (a sum of 2, not zero).
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};
enum InterpolationMode {
  InterpolationModeInvalid = -1,
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};
enum PixelOffsetMode {
  PixelOffsetModeInvalid = -1,
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4,
};
enum CompositingMode { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };
enum CompositingQuality {
  CompositingQualityDefault = 0,
  CompositingQualityHighSpeed = 1,
  CompositingQualityHighQuality = 2,
  CompositingQualityGammaCorrected = 3,
  CompositingQualityAssumeLinear = 4,
};
enum WrapMode { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3, WrapModeClamp = 4 };
enum LinearGradientMode {
  LinearGradientModeHorizontal = 0,
  LinearGradientModeVertical = 1,
  LinearGradientModeForwardDiagonal = 2,
  LinearGradientModeBackwardDiagonal = 3,
};
enum BrushType { BrushTypeSolidColor = 0, BrushTypeHatchFill = 1, BrushTypeTextureFill = 2, BrushTypePathGradient = 3, BrushTypeLinearGradient = 4 };
// `PlaceText` takes Near as left or top and Far as right or bottom. The setters check the range
// from Near to Far, so the values must stay contiguous.
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
// `SetTrimming` accepts None through EllipsisPath as one range, so order matters here too.
// `PlaceText` treats the three ellipsis values alike, as an ellipsis at the end.
enum StringTrimming {
  StringTrimmingNone = 0,
  StringTrimmingCharacter = 1,
  StringTrimmingWord = 2,
  StringTrimmingEllipsisCharacter = 3,
  StringTrimmingEllipsisWord = 4,
  StringTrimmingEllipsisPath = 5,
};
// Separate bits, to be joined with `|`. `PlaceText` acts on MeasureTrailingSpaces, NoWrap and
// NoClip.
enum StringFormatFlags {
  StringFormatFlagsDirectionRightToLeft = 0x0001,
  StringFormatFlagsDirectionVertical = 0x0002,
  StringFormatFlagsNoFitBlackBox = 0x0004,
  StringFormatFlagsDisplayFormatControl = 0x0020,
  StringFormatFlagsNoFontFallback = 0x0400,
  StringFormatFlagsMeasureTrailingSpaces = 0x0800,
  StringFormatFlagsNoWrap = 0x1000,
  StringFormatFlagsLineLimit = 0x2000,
  StringFormatFlagsNoClip = 0x4000,
};
// BoldItalic is Bold and Italic together, so test single bits rather than compare: bold underlined
// text has style 5.
enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0, ColorMatrixFlagsSkipGrays = 1, ColorMatrixFlagsAltGray = 2 };
enum ColorAdjustType {
  ColorAdjustTypeDefault = 0,
  ColorAdjustTypeBitmap = 1,
  ColorAdjustTypeBrush = 2,
  ColorAdjustTypePen = 3,
  ColorAdjustTypeText = 4,
};
enum ImageType { ImageTypeUnknown = 0, ImageTypeBitmap = 1, ImageTypeMetafile = 2 };

struct SizeF;
struct PointF;

struct Point {
  INT X = 0;
  INT Y = 0;
  Point() = default;
  Point(INT x, INT y) : X(x), Y(y) {}
};

struct PointF {
  REAL X = 0;
  REAL Y = 0;
  PointF() = default;
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  // Implicit, so integer points fit where float ones are wanted. A float holds whole numbers
  // exactly up to 16777216; beyond that neighbours can merge.
  PointF(const Point& p) : X(static_cast<REAL>(p.X)), Y(static_cast<REAL>(p.Y)) {}
};

struct Size {
  INT Width = 0;
  INT Height = 0;
  Size() = default;
  Size(INT w, INT h) : Width(w), Height(h) {}
};

struct SizeF {
  REAL Width = 0;
  REAL Height = 0;
  SizeF() = default;
  SizeF(REAL w, REAL h) : Width(w), Height(h) {}
};

// Right and bottom edges are exclusive: X = 10 with Width = 5 holds 10 to 14, and `GetRight`
// answers 15. Negative sizes are kept as given; such a rectangle counts as empty and contains no
// point.
struct Rect {
  INT X = 0;
  INT Y = 0;
  INT Width = 0;
  INT Height = 0;
  Rect() = default;
  Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
  INT GetLeft() const { return X; }
  INT GetTop() const { return Y; }
  INT GetRight() const { return X + Width; }
  INT GetBottom() const { return Y + Height; }
  BOOL IsEmptyArea() const { return Width <= 0 || Height <= 0; }
  BOOL Contains(INT x, INT y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
};

struct RectF {
  REAL X = 0;
  REAL Y = 0;
  REAL Width = 0;
  REAL Height = 0;
  RectF() = default;
  RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
  RectF(const Rect& r)
      : X(static_cast<REAL>(r.X)), Y(static_cast<REAL>(r.Y)), Width(static_cast<REAL>(r.Width)),
        Height(static_cast<REAL>(r.Height)) {}
  REAL GetLeft() const { return X; }
  REAL GetTop() const { return Y; }
  REAL GetRight() const { return X + Width; }
  REAL GetBottom() const { return Y + Height; }
  BOOL IsEmptyArea() const { return Width <= 0 || Height <= 0; }
  // Half-open like the integer version, so of two rectangles sharing an edge only one contains a
  // point on it.
  BOOL Contains(REAL x, REAL y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
};

class Color {
 public:
  enum : ARGB { Black = 0xFF000000, White = 0xFFFFFFFF, Red = 0xFFFF0000, Green = 0xFF008000, Blue = 0xFF0000FF,
                // Transparent is white with zero alpha, so its colour channels read 255, not 0.
                Transparent = 0x00FFFFFF };
  static constexpr int AlphaShift = 24, RedShift = 16, GreenShift = 8, BlueShift = 0;

  Color() : argb_(Black) {}
  // The top byte is alpha, so a plain 24-bit value such as 0x00FF00 makes a fully transparent
  // colour.
  Color(ARGB argb) : argb_(argb) {}
  Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}

  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    // Each byte is widened before the shift; otherwise it would become a signed int, and an alpha
    // of 0x80 or more shifted by 24 would not fit.
    return (ARGB(a) << AlphaShift) | (ARGB(r) << RedShift) | (ARGB(g) << GreenShift) | ARGB(b);
  }
  BYTE GetA() const { return static_cast<BYTE>(argb_ >> AlphaShift); }
  // The cast drops the channels above: 0x80402010 shifted by 16 is 0x8040, of which 0x40 stays.
  BYTE GetR() const { return static_cast<BYTE>(argb_ >> RedShift); }
  BYTE GetG() const { return static_cast<BYTE>(argb_ >> GreenShift); }
  BYTE GetB() const { return static_cast<BYTE>(argb_); }
  BYTE GetAlpha() const { return GetA(); }
  BYTE GetRed() const { return GetR(); }
  BYTE GetGreen() const { return GetG(); }
  BYTE GetBlue() const { return GetB(); }
  ARGB GetValue() const { return argb_; }
  void SetValue(ARGB argb) { argb_ = argb; }
  // COLORREF keeps red in the low byte, so the order turns round: 0xFF102030 becomes 0x00302010.
  // Alpha is lost, and the way back makes every colour opaque.
  COLORREF ToCOLORREF() const { return GetR() | (DWORD(GetG()) << 8) | (DWORD(GetB()) << 16); }
  void SetFromCOLORREF(COLORREF c) { argb_ = MakeARGB(255, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

 private:
  ARGB argb_;
};

// Start-up and shut-down, counted: objects made while GDI+ is not started fail with GdiplusNotInitialized.
using DebugEventProc = void (*)(int level, CHAR* message);
struct GdiplusStartupInput {
  UINT GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
  GdiplusStartupInput() = default;
  GdiplusStartupInput(DebugEventProc callback, BOOL suppressThread = FALSE, BOOL suppressCodecs = FALSE)
      : DebugEventCallback(callback), SuppressBackgroundThread(suppressThread), SuppressExternalCodecs(suppressCodecs) {}
};
struct GdiplusStartupOutput {
  void* NotificationHook = nullptr;
  void* NotificationUnhook = nullptr;
};
// Each start-up that answers Ok needs one shutdown with its token, made after the objects that
// rely on it are gone. `output` may be null when the background thread is not suppressed.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

}  // namespace Gdiplus

namespace sim::gdiplus {
// How many start-ups are not yet shut down.
int ActiveStartups();
}  // namespace sim::gdiplus
