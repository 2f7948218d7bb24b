#include "panel/ui/draw_helpers.h"

Gdiplus::Bitmap* LoadBitmapFromFile(const WCHAR*) { return nullptr; }
void DrawImageStretched(Gdiplus::Graphics*, Gdiplus::Image*, const RECT&, int, int, BOOL) {}
void DrawImageThreeSlice(Gdiplus::Graphics*, Gdiplus::Image*, const RECT&, int, BOOL, BOOL, int, int) {}
void DrawStringBuffered(Gdiplus::Graphics*, const WCHAR*, const RECT&, const Gdiplus::Font*, const Gdiplus::Brush*,
                        const Gdiplus::StringFormat*, const SIZE*) {}
SIZE MeasureString(Gdiplus::Graphics*, const WCHAR*, const Gdiplus::Font*, int) { return SIZE{0, 0}; }
Gdiplus::GraphicsPath* PathFromBitmap(Gdiplus::Bitmap*) { return nullptr; }
void DrawImageSupersampled(Gdiplus::Graphics*, Gdiplus::Image*, const RECT&, int, int, BOOL, Gdiplus::GraphicsPath*) {}
void DrawTextGlow(Gdiplus::Graphics*, const Gdiplus::Rect&, const WCHAR*, const WCHAR*, Gdiplus::REAL, Gdiplus::ARGB,
                  Gdiplus::REAL) {}
void DrawImageGlow(Gdiplus::Graphics*, const Gdiplus::Rect&, Gdiplus::Bitmap*, Gdiplus::ARGB, Gdiplus::REAL) {}
