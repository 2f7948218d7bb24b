/*
 * Draws the skin's images, text and glows through GDI+. The stretching and slicing routines work
 * out a destination box and a source box in image pixels, then hand both to one alpha-aware
 * helper, which dims through a single shared colour matrix. Supersampled images take the same path
 * on an enlarged bitmap, while text and glows are first drawn on bitmaps of their own and then
 * copied or enlarged into place. Because of the shared matrix, image drawing has to stay on one
 * thread.
 */
#include "panel/ui/draw_helpers.h"

#include "panel/ui/layout_record.h"
#include "panel/ui/ui_helpers.h"

using namespace Gdiplus;

namespace {

// The one dimming matrix of the process (user-interface thread only): the identity with the alpha
// scale overwritten before each use.
ColorMatrix& DimmingMatrix() {
  static ColorMatrix matrix = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}};
  return matrix;
}

// The alpha factor of a transparency percentage and the disabled look; false when the image is drawn
// as it is.
bool AlphaFactor(int transparency, BOOL disabled, REAL* factor) {
  *factor = 1.0f;
  // Disabled starts from 0.4 and transparency multiplies it: disabled at 30 percent gives 70 * 0.4
  // / 100 = 0.28. With neither, the early return lets the caller skip the colour matrix.
  if (disabled)
    *factor = 0.4f;
  else if (transparency < 1)
    return false;
  if (transparency > 0) *factor = static_cast<REAL>(100 - transparency) * *factor / 100.0f;
  return true;
}

void DrawWithAlpha(Graphics* graphics, Image* image, const Rect& dest, int srcX, int srcY, int srcWidth, int srcHeight,
                   int transparency, BOOL disabled) {
  REAL factor;
  if (!AlphaFactor(transparency, disabled, &factor)) {
    graphics->DrawImage(image, dest, srcX, srcY, srcWidth, srcHeight, UnitPixel);
    return;
  }
  ColorMatrix& matrix = DimmingMatrix();
  // This cell scales the source alpha into the result's alpha; the other cells are the identity,
  // so colours stay as they are.
  matrix.m[3][3] = factor;
  ImageAttributes attributes;
  attributes.SetColorMatrix(&matrix, ColorMatrixFlagsDefault, ColorAdjustTypeBitmap);
  graphics->DrawImage(image, dest, srcX, srcY, srcWidth, srcHeight, UnitPixel, &attributes);
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// Draws `shape` (built by the caller on the small graphics) as a glow: a fifth of the box, stretched up.
template <typename BuildPath>
void DrawGlow(Graphics* graphics, const Rect& box, REAL scale, bool bicubicSmall, ARGB colour, REAL penWidth,
              BuildPath buildPath) {
  // Whole-number division: a 200 by 52 box gives a 40 by 10 bitmap, and a box under 5 pixels
  // either way gives zero and draws nothing.
  const INT smallWidth = box.Width / 5, smallHeight = box.Height / 5;
  if (!graphics || smallWidth <= 0 || smallHeight <= 0) return;
  Bitmap small(smallWidth, smallHeight, graphics);
  Graphics g(&small);
  // buildPath works in the units of the full box; this transform brings its shape, and the pen's
  // width with it, down to the small bitmap. At scale 0.2 a pen of 10 draws about 2 pixels wide.
  Matrix matrix(scale, 0, 0, scale, -0.2f, -0.2f);
  g.SetTransform(&matrix);
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  if (bicubicSmall) g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
  GraphicsPath path;
  buildPath(path);
  Pen pen(Color(colour), penWidth);
  SolidBrush brush{Color(colour)};
  g.DrawPath(&pen, &path);
  g.FillPath(&brush, &path);
  // The enlargement provides the softness. Both modes stay set on the caller's graphics
  // afterwards.
  graphics->SetSmoothingMode(SmoothingModeAntiAlias);
  graphics->SetInterpolationMode(InterpolationModeHighQualityBicubic);
  graphics->DrawImage(&small, box);
}

}  // namespace

// Each row holds what one source channel adds to red, green and blue. The three weights add up to
// 1, so white stays white, and a pure red of 255 becomes about 76 in all three channels.
ColorMatrix GreyByLuminance(REAL alpha) {
  return {{{0.299f, 0.299f, 0.299f, 0, 0},
           {0.587f, 0.587f, 0.587f, 0, 0},
           {0.114f, 0.114f, 0.114f, 0, 0},
           {0, 0, 0, alpha, 0},
           {0, 0, 0, 0, 1}}};
}

Bitmap* LoadBitmapFromFile(const WCHAR* path) {
  if (!path || !path[0]) return nullptr;
  auto* bitmap = new Bitmap(path);
  // The constructor yields an object even when loading fails, so the failure shows only in its
  // status and the object must be deleted here.
  if (bitmap->GetLastStatus() != Ok) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

void DrawImageStretched(Graphics* graphics, Image* image, const RECT& rect, int mode, int transparency, BOOL disabled) {
  if (!graphics || !image) return;
  const int w = static_cast<int>(image->GetWidth()), h = static_cast<int>(image->GetHeight());
  const int W = Width(rect), H = Height(rect);
  Rect dest(rect.left, rect.top, W, H);
  int srcX = 0, srcY = 0, srcWidth = w, srcHeight = h;
  // Products in 64 bits: image and rectangle sizes multiply.
  const long long wH = static_cast<long long>(w) * H, hW = static_cast<long long>(h) * W;
  switch (mode) {
    case kStretchNone:
      dest.Width = w < W ? w : W;
      dest.Height = h < H ? h : H;
      break;
    case kStretchUniform:
      // Keeps the divisions below from dividing by zero for an empty image.
      if (w <= 0 || h <= 0) return;
      // Comparing w * H with h * W compares the aspect ratios without dividing. For a 200 by 100
      // image in a 100 by 100 rectangle, 20000 >= 10000 makes the width the limit: the height
      // becomes 10000 / 200 = 50 and the image moves down by 25.
      if (wH >= hW) {
        dest.Height = static_cast<int>(hW / w);
        dest.Y += (H - dest.Height) / 2;
      } else {
        dest.Width = static_cast<int>(wH / h);
        dest.X += (W - dest.Width) / 2;
      }
      break;
    case kStretchUniformToFill:
      if (W <= 0 || H <= 0) return;
      // Here the source is cropped and the destination stays whole: the same 200 by 100 image in a
      // 100 by 100 rectangle keeps 10000 / 100 = 100 source columns, starting at column 50.
      if (wH >= hW) {
        srcWidth = static_cast<int>(hW / H);
        srcX = (w - srcWidth) / 2;
      } else {
        srcHeight = static_cast<int>(wH / W);
        srcY = (h - srcHeight) / 2;
      }
      break;
    default:
      break;
  }
  DrawWithAlpha(graphics, image, dest, srcX, srcY, srcWidth, srcHeight, transparency, disabled);
}

void DrawImageThreeSlice(Graphics* graphics, Image* image, const RECT& rect, int transparency, BOOL disabled,
                         BOOL threeSlice, int leftWidth, int rightWidth) {
  if (!graphics || !image) return;
  const int w = static_cast<int>(image->GetWidth()), h = static_cast<int>(image->GetHeight());
  const int x = rect.left, y = rect.top, W = Width(rect), H = Height(rect);
  // At the image's own width the slices would join up into the plain image, so one draw is enough.
  // Otherwise a 30 pixel wide image with caps of 10 in a 100 pixel rectangle stretches its 10
  // middle columns over 80. Heights stretch from h to H in all three slices.
  if (threeSlice && W != w) {
    DrawWithAlpha(graphics, image, Rect(x, y, leftWidth, H), 0, 0, leftWidth, h, transparency, disabled);
    DrawWithAlpha(graphics, image, Rect(x + leftWidth, y, W - leftWidth - rightWidth, H), leftWidth, 0,
                  w - leftWidth - rightWidth, h, transparency, disabled);
    DrawWithAlpha(graphics, image, Rect(x + W - rightWidth, y, rightWidth, H), w - rightWidth, 0, rightWidth, h,
                  transparency, disabled);
  } else {
    DrawWithAlpha(graphics, image, Rect(x, y, W, H), 0, 0, w, h, transparency, disabled);
  }
}

void DrawStringBuffered(Graphics* graphics, const WCHAR* text, const RECT& rect, const Font* font, const Brush* brush,
                        const StringFormat* format, const SIZE* size) {
  if (!graphics || !text) return;
  // When given, size sets the layout area, so text can be laid out in a larger area while the copy
  // below still takes only the rectangle's part.
  const int width = size ? size->cx : Width(rect);
  const int height = size ? size->cy : Height(rect);
  if (width <= 0 || height <= 0) return;
  layout_record::NoteText(text, RECT{rect.left, rect.top, rect.left + width, rect.top + height}, font, brush, format);
  Bitmap buffer(width, height, PixelFormat32bppPARGB);
  {
    // The inner scope ends this Graphics before the buffer is drawn from, so its output is
    // complete.
    Graphics g(&buffer);
    // Grey-scale anti-aliasing works on a transparent bitmap; ClearType would need a known opaque
    // background.
    g.SetTextRenderingHint(TextRenderingHintAntiAlias);
    g.DrawString(text, -1, font, RectF(0, 0, static_cast<REAL>(width), static_cast<REAL>(height)), format, brush);
  }
  graphics->DrawImage(&buffer, Rect(rect.left, rect.top, Width(rect), Height(rect)), 0, 0, Width(rect), Height(rect),
                      UnitPixel);
}

std::unique_ptr<Font> MakeFontOrSansSerif(const WCHAR* face, REAL points, INT style) {
  FontFamily family(face);
  // A face that is not installed leaves the family with a failed status, which selects the
  // fallback. The returned pointer is not null in either case.
  if (family.GetLastStatus() == Ok) return std::make_unique<Font>(&family, points, style, UnitPoint);
  return std::make_unique<Font>(FontFamily::GenericSansSerif(), points, style, UnitPoint);
}

SIZE MeasureString(Graphics* graphics, const WCHAR* text, const Font* font, int extra) {
  if (!graphics || !text) return SIZE{0, 0};
  RectF box;
  graphics->MeasureString(text, -1, font, PointF(0, 0), &box);
  // extra is added to the width only, and the results are cut to whole pixels: a measured width of
  // 57.8 with extra 4 gives 61.
  return SIZE{static_cast<LONG>(box.Width + static_cast<REAL>(extra)), static_cast<LONG>(box.Height)};
}

GraphicsPath* PathFromBitmap(Bitmap* bitmap) {
  if (!bitmap) return nullptr;
  const INT w = static_cast<INT>(bitmap->GetWidth()), h = static_cast<INT>(bitmap->GetHeight());
  auto* path = new GraphicsPath();
  Color key(0xFF000000);
  // An unreadable corner, such as that of an empty bitmap, counts as opaque black and so leads to
  // the whole rectangle below.
  if (bitmap->GetPixel(0, 0, &key) != Ok) key = Color(0xFF000000);
  if (key.GetA() >= 251) {
    path->AddRectangle(Rect(0, 0, w, h));
    return path;
  }
  for (INT y = 0; y < h; ++y) {
    INT runStart = -1;
    // x runs one past the last column, where differs is false, so a run that reaches the right
    // edge is closed too. In a 6 pixel row whose columns 3 to 5 differ, the run starts at 3 and
    // closes at x = 6 as a rectangle 3 wide and 1 high.
    for (INT x = 0; x <= w; ++x) {
      Color pixel(key.GetValue());
      const bool differs = x < w && bitmap->GetPixel(x, y, &pixel) == Ok && !ColorEquals(pixel.GetValue(), key.GetValue());
      if (differs && runStart < 0) runStart = x;
      if (!differs && runStart >= 0) {
        path->AddRectangle(Rect(runStart, y, x - runStart, 1));
        runStart = -1;
      }
    }
  }
  return path;
}

void DrawImageSupersampled(Graphics* graphics, Image* image, const RECT& rect, int mode, int transparency,
                           BOOL disabled, GraphicsPath* clipPath) {
  if (!graphics || !image) return;
  const int W = Width(rect), H = Height(rect);
  if (W <= 0 || H <= 0) return;
  Bitmap large(3 * W, 3 * H, graphics);
  {
    Graphics g(&large);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    Matrix matrix(3, 0, 0, 3, -3, -3);
    g.SetTransform(&matrix);
    // Set after the transform, so the path is scaled with the image and its coordinates are
    // relative to the rectangle, not to the target surface.
    if (clipPath) g.SetClip(clipPath);
    DrawImageStretched(&g, image, RECT{0, 0, W, H}, mode, transparency, disabled);
  }
  graphics->DrawImage(&large, Rect(rect.left, rect.top, W, H), 0, 0, 3 * W, 3 * H, UnitPixel);
}

void DrawTextGlow(Graphics* graphics, const Rect& box, const WCHAR* text, const WCHAR* fontName, REAL fontSize,
                  ARGB colour, REAL penWidth) {
  if (!text) return;
  DrawGlow(graphics, box, 0.202f, false, colour, penWidth, [&](GraphicsPath& path) {
    FontFamily family(fontName);
    // The zero-sized layout rectangle gives only a starting point, without wrapping or clipping
    // the text.
    path.AddString(text, -1, &family, FontStyleBold, fontSize + 3, Rect(0, box.Height / 5, 0, 0), nullptr);
  });
}

void DrawImageGlow(Graphics* graphics, const Rect& box, Bitmap* bitmap, ARGB colour, REAL penWidth) {
  if (!graphics || !bitmap) return;
  DrawGlow(graphics, box, 0.2f, true, colour, penWidth, [&](GraphicsPath& path) {
    GraphicsPath* shape = PathFromBitmap(bitmap);
    // AddPath copies the points, so the temporary shape can go at once. The bitmap check above
    // keeps shape from being null.
    path.AddPath(shape, TRUE);
    delete shape;
  });
  // Clears the caller's world transform as well; a caller that needs one must set it again after
  // this call.
  graphics->ResetTransform();
}
