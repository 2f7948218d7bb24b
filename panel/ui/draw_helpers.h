// The image and text drawing routines of the skin controls: stretch modes, three-slice images,
// transparency and disabled dimming, buffered text, shape paths, supersampled images and glows.
// A "rect" is (left, top, right, bottom), a "box" (x, y, width, height).
#pragma once

#include <memory>

#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/user_types.h"

// Stretch modes of an image in its rectangle.
inline constexpr int kStretchFill = 0;
inline constexpr int kStretchNone = 1;
inline constexpr int kStretchUniform = 2;
inline constexpr int kStretchUniformToFill = 3;

// The disabled look of an image: each of R, G and B becomes the luminance, alpha is scaled by `alpha`.
Gdiplus::ColorMatrix GreyByLuminance(Gdiplus::REAL alpha);
// Null for an empty path or an image that cannot be loaded; the caller owns the result.
Gdiplus::Bitmap* LoadBitmapFromFile(const WCHAR* path);
// transparency in percent (0 opaque); disabled dims to 0.4.
void DrawImageStretched(Gdiplus::Graphics* graphics, Gdiplus::Image* image, const RECT& rect, int mode,
                        int transparency, BOOL disabled);
// Caps of leftWidth and rightWidth source columns keep their width; the middle stretches.
void DrawImageThreeSlice(Gdiplus::Graphics* graphics, Gdiplus::Image* image, const RECT& rect, int transparency,
                         BOOL disabled, BOOL threeSlice, int leftWidth, int rightWidth);
// Through an off-screen ARGB bitmap of the rect's size (or `size`), so that text reaches layered
// surfaces already anti-aliased.
void DrawStringBuffered(Gdiplus::Graphics* graphics, const WCHAR* text, const RECT& rect, const Gdiplus::Font* font,
                        const Gdiplus::Brush* brush, const Gdiplus::StringFormat* format, const SIZE* size = nullptr);
SIZE MeasureString(Gdiplus::Graphics* graphics, const WCHAR* text, const Gdiplus::Font* font, int extra);
// A font of `face` in points, or of the generic sans-serif family when that face cannot be made.
std::unique_ptr<Gdiplus::Font> MakeFontOrSansSerif(const WCHAR* face, Gdiplus::REAL points, INT style);
// The whole image, or the runs of pixels differing from the corner pixel when the corner is not
// opaque; null for a null bitmap. The caller owns the result.
Gdiplus::GraphicsPath* PathFromBitmap(Gdiplus::Bitmap* bitmap);
// Drawn at three times the size (clipped to clipPath when given), then scaled down into rect.
void DrawImageSupersampled(Gdiplus::Graphics* graphics, Gdiplus::Image* image, const RECT& rect, int mode,
                           int transparency, BOOL disabled, Gdiplus::GraphicsPath* clipPath);
// Soft glows: the shape drawn at one fifth of the box and enlarged into it.
void DrawTextGlow(Gdiplus::Graphics* graphics, const Gdiplus::Rect& box, const WCHAR* text, const WCHAR* fontName,
                  Gdiplus::REAL fontSize, Gdiplus::ARGB colour, Gdiplus::REAL penWidth);
void DrawImageGlow(Gdiplus::Graphics* graphics, const Gdiplus::Rect& box, Gdiplus::Bitmap* bitmap,
                   Gdiplus::ARGB colour, Gdiplus::REAL penWidth);
