// The skin controls' drawing routines, checked by probing pixels of what they draw.
#include "panel/ui/draw_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "panel/ui/testing/panel_files.h"
#include "platform/gui/gdiplus/tests/gdiplus_support.h"
#include "platform/mfc/afx.h"

namespace {

using namespace Gdiplus;
using gdiplus_test::InkBox;

class DrawTest : public gdiplus_test::GdiplusTest {};

constexpr ARGB kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

ARGB At(Bitmap& bitmap, int x, int y) {
  Color c;
  bitmap.GetPixel(x, y, &c);
  return c.GetValue();
}
int AlphaAt(Bitmap& bitmap, int x, int y) { return static_cast<int>(At(bitmap, x, y) >> 24); }

// The right and bottom edges are exclusive, so x0 = 50 and x1 = 150 fill columns 50 to 149.
// SetPixel replaces a pixel rather than blending, so a translucent colour is stored with its own
// alpha.
void Fill(Bitmap& bitmap, int x0, int y0, int x1, int y1, ARGB colour) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) bitmap.SetPixel(x, y, Color(colour));
}

// 200 x 100: columns 0-49 red, 50-149 green, 150-199 blue.
std::unique_ptr<Bitmap> Stripes() {
  auto image = std::make_unique<Bitmap>(200, 100, PixelFormat32bppARGB);
  Fill(*image, 0, 0, 50, 100, kRed);
  Fill(*image, 50, 0, 150, 100, kGreen);
  Fill(*image, 150, 0, 200, 100, kBlue);
  return image;
}

::testing::AssertionResult Within(const RECT& inner, const RECT& outer) {
  // An empty box would satisfy many containment checks, so a routine that drew nothing is reported
  // as a failure of its own.
  if (inner.right <= inner.left) return ::testing::AssertionFailure() << "no ink";
  if (inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ink {" << inner.left << "," << inner.top << "," << inner.right << ","
                                       << inner.bottom << "} outside {" << outer.left << "," << outer.top << ","
                                       << outer.right << "," << outer.bottom << "}";
}

// The brightest alpha of the target and where it is.
POINT Strongest(Bitmap& bitmap) {
  POINT best{-1, -1};
  // Starts below any real alpha, so even a fully transparent bitmap answers (0, 0). Only a
  // stronger pixel replaces the best, so among equals the topmost row wins, and in it the leftmost
  // pixel.
  int alpha = -1;
  for (int y = 0; y < static_cast<int>(bitmap.GetHeight()); ++y)
    for (int x = 0; x < static_cast<int>(bitmap.GetWidth()); ++x)
      if (AlphaAt(bitmap, x, y) > alpha) alpha = AlphaAt(bitmap, x, y), best = POINT{x, y};
  return best;
}

TEST_F(DrawTest, DrawImageStretchedStretchModesPlaceTheImageInTheRect) {
  auto image = Stripes();
  const RECT rect{10, 10, 110, 110};
  struct Case {
    const char* what;
    int mode;
  };
  // The last case is a mode other than the four named ones; it is expected to look like fill.
  const Case cases[] = {{"fill", kStretchFill}, {"none", kStretchNone}, {"uniform", kStretchUniform},
                        {"uniform to fill", kStretchUniformToFill}, {"other", 7}};
  for (const Case& c : cases) {
    // A new target for each case, so ink from the previous mode cannot satisfy the checks.
    Bitmap target(120, 120, PixelFormat32bppARGB);
    Graphics g(&target);
    DrawImageStretched(&g, image.get(), rect, c.mode, 0, FALSE);
    const RECT ink = InkBox(target);
    if (c.mode == kStretchUniform) {
      // The 200 x 100 image fits the 100 x 100 rect at scale 0.5, giving 100 x 50. Centred
      // vertically, it begins at 10 + (100 - 50) / 2 = 35 and ends at 85.
      EXPECT_EQ(CRect(ink), CRect(10, 35, 110, 85)) << c.what;
      EXPECT_EQ(At(target, 12, 60), kRed) << c.what;
      EXPECT_EQ(At(target, 107, 60), kBlue) << c.what;
    } else {
      EXPECT_EQ(CRect(ink), CRect(rect)) << c.what;
    }
    if (c.mode == kStretchUniformToFill) {
      // Covering the rect takes scale 1, so 50 columns are cut from each side. What remains is
      // columns 50 to 149 of the image, exactly the green stripe; a single red or blue pixel means
      // the crop is off.
      for (int y = 10; y < 110; y += 3)
        for (int x = 10; x < 110; ++x) ASSERT_EQ(At(target, x, y), kGreen) << c.what << " at " << x << "," << y;
    } else {
      // Stretched to half its width, the image shows red in columns 10 to 34 and blue in 85 to
      // 109, so both probes lie well inside their stripes.
      EXPECT_EQ(At(target, 12, 50), kRed) << c.what;
      EXPECT_EQ(At(target, 107, 50), kBlue) << c.what;
    }
  }
}

TEST_F(DrawTest, DrawImageStretchedDisabledAndTransparentImagesAreDimmedAndOthersCopied) {
  Bitmap white(20, 20, PixelFormat32bppARGB);
  Fill(white, 0, 0, 20, 20, 0xFFFFFFFF);
  struct Case {
    int transparency;
    BOOL disabled;
    int alpha;
  };
  // Transparency is a percentage, 0 being opaque, and a disabled image keeps 40 percent of its
  // alpha: 255 * 0.4 = 102. With 50 percent transparency as well, 102 * 0.5 = 51; enabled, 255 *
  // 0.5 rounds to 128.
  const Case cases[] = {{50, TRUE, 51}, {0, TRUE, 102}, {50, FALSE, 128}, {100, FALSE, 0}};
  for (const Case& c : cases) {
    Bitmap target(20, 20, PixelFormat32bppARGB);
    Graphics g(&target);
    DrawImageStretched(&g, &white, RECT{0, 0, 20, 20}, kStretchFill, c.transparency, c.disabled);
    EXPECT_NEAR(AlphaAt(target, 7, 9), c.alpha, 1) << c.transparency << "/" << c.disabled;
    // A fully transparent pixel has no meaningful colour, so the colour is checked only where
    // something was drawn. Dimming must change the alpha and leave white as white.
    if (c.alpha) {
      EXPECT_NEAR(At(target, 7, 9) & 0xFF, 255, 2);
    }
  }

  // No dimming: every pixel, translucent ones too, arrives as it was.
  Bitmap source(16, 8, PixelFormat32bppARGB);
  // Alpha runs from 15 to 255 across the columns, so no pixel is wholly transparent and the last
  // column is opaque. Red varies with x and green with y, so a shifted or swapped pixel would
  // show.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) source.SetPixel(x, y, Color(static_cast<BYTE>(x * 16 + 15), x * 10, y * 30, 200));
  Bitmap copy(16, 8, PixelFormat32bppARGB);
  Graphics g(&copy);
  // Source and destination have the same size, so nothing is resampled and the pixels can be
  // compared exactly.
  DrawImageStretched(&g, &source, RECT{0, 0, 16, 8}, kStretchFill, 0, FALSE);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(At(copy, x, y), At(source, x, y)) << x << "," << y;
}

TEST_F(DrawTest, DrawImageThreeSliceCapsKeepTheirColumnsAndTheMiddleStretches) {
  Bitmap image(40, 10, PixelFormat32bppARGB);
  Fill(image, 0, 0, 15, 10, kRed);
  Fill(image, 15, 0, 25, 10, kGreen);
  Fill(image, 25, 0, 40, 10, kBlue);
  Bitmap target(100, 10, PixelFormat32bppARGB);
  Graphics g(&target);
  // Caps of 15 leave a middle of 40 - 30 = 10 columns in the image, which has to fill 100 - 30 =
  // 70 columns of the target, from 15 to 84.
  DrawImageThreeSlice(&g, &image, RECT{0, 0, 100, 10}, 0, FALSE, TRUE, 15, 15);
  for (int x = 0; x < 15; ++x) EXPECT_EQ(At(target, x, 5), kRed) << x;
  // The five columns next to each cap are left out, since stretching may blend colours there.
  for (int x = 20; x < 80; ++x) EXPECT_EQ(At(target, x, 5), kGreen) << x;
  for (int x = 85; x < 100; ++x) EXPECT_EQ(At(target, x, 5), kBlue) << x;

  // Without three slices the image stretches as a whole: the red cap widens.
  Bitmap whole(100, 10, PixelFormat32bppARGB);
  Graphics w(&whole);
  DrawImageThreeSlice(&w, &image, RECT{0, 0, 100, 10}, 0, FALSE, FALSE, 15, 15);
  // Stretched as a whole by 2.5, the red part reaches to about column 37. With slices, column 30
  // would be green.
  EXPECT_EQ(At(whole, 30, 5), kRed);
}

TEST_F(DrawTest, PathFromBitmapOpaqueImagesGiveTheirRectangleAndOthersTheirVisiblePixels) {
  Bitmap opaque(30, 20, PixelFormat32bppARGB);
  Fill(opaque, 0, 0, 30, 20, 0xFF102030);
  std::unique_ptr<GraphicsPath> rect(PathFromBitmap(&opaque));
  ASSERT_TRUE(rect);
  // Four points mean a single rectangle and not one piece for each pixel or row.
  EXPECT_EQ(rect->GetPointCount(), 4);
  Rect bounds;
  rect->GetBounds(&bounds);
  EXPECT_EQ(bounds.X, 0);
  EXPECT_EQ(bounds.Y, 0);
  EXPECT_EQ(bounds.Width, 30);
  EXPECT_EQ(bounds.Height, 20);
  EXPECT_EQ(PathFromBitmap(nullptr), nullptr);

  // A transparent corner: the path fills exactly the pixels that differ from it.
  Bitmap shape(12, 8, PixelFormat32bppARGB);
  Fill(shape, 2, 1, 9, 3, kRed);
  // Half transparent pixels count as visible too: the path has no partial coverage, so they are
  // expected fully filled below.
  Fill(shape, 0, 4, 12, 5, 0x80FFFFFF);
  shape.SetPixel(11, 7, Color(kBlue));
  // Isolated pixels, one of them in the far corner, catch runs that are dropped or end one pixel
  // short.
  shape.SetPixel(5, 6, Color(kGreen));
  std::unique_ptr<GraphicsPath> outline(PathFromBitmap(&shape));
  ASSERT_TRUE(outline);
  Bitmap filled(12, 8, PixelFormat32bppARGB);
  Graphics g(&filled);
  SolidBrush ink{Color(0xFF000000)};
  g.FillPath(&ink, outline.get());
  // Checked in both directions: a pixel is filled if and only if it differs from the corner pixel
  // at (0, 0).
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(AlphaAt(filled, x, y) == 255, At(shape, x, y) != At(shape, 0, 0)) << x << "," << y;
}

TEST_F(DrawTest, DrawStringBufferedTextIsAntiAliasedAndStaysInItsRect) {
  Bitmap target(200, 60, PixelFormat32bppARGB);
  Graphics g(&target);
  Font font(u"DejaVu Sans", 20, FontStyleRegular, UnitPixel);
  SolidBrush brush{Color(0xFF000000)};
  const RECT rect{20, 10, 90, 40};
  // The text is far wider than the 70 pixel rect, so it would run past the right edge if it were
  // not confined.
  DrawStringBuffered(&g, u"Wide text that runs on", rect, &font, &brush, nullptr);
  EXPECT_TRUE(Within(InkBox(target), rect));
  int partial = 0, solid = 0;
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x) {
      const int a = AlphaAt(target, x, y);
      // The brush is opaque, so an alpha between 0 and 255 can only come from smoothed edges. Each
      // comparison adds 0 or 1.
      partial += a > 0 && a < 255;
      solid += a == 255;
    }
  EXPECT_GT(partial, 10);
  EXPECT_GT(solid, 0);

  const SIZE measured = MeasureString(&g, u"Wide", &font, 5);
  RectF box;
  g.MeasureString(u"Wide", -1, &font, PointF(0, 0), &box);
  // The extra 5 is added to the width before the fraction is cut off; the height gets no extra.
  EXPECT_EQ(measured.cx, static_cast<LONG>(box.Width + 5));
  EXPECT_EQ(measured.cy, static_cast<LONG>(box.Height));
}

TEST_F(DrawTest, GlowsInkStaysInTheBoxStrongestOnTheShapeAndTheTransformIsReset) {
  {
    Bitmap target(260, 50, PixelFormat32bppARGB);
    Graphics g(&target);
    const Rect box(10, 10, 220, 24);
    DrawTextGlow(&g, box, u"Speaker", u"DejaVu Sans", 9, 0xFFFFFF00, 2);
    // The box is given as position and size, the check as edges: 10 + 220 = 230 and 10 + 24 = 34.
    EXPECT_TRUE(Within(InkBox(target), RECT{10, 10, 230, 34}));
    // The text starts at the box's left; the glow's peak is on it, not in the empty right half.
    const POINT peak = Strongest(target);
    EXPECT_LT(peak.x, 10 + 110);
    EXPECT_EQ(AlphaAt(target, 225, 20), 0);
  }
  {
    Bitmap shape(40, 20, PixelFormat32bppARGB);
    Fill(shape, 10, 5, 30, 15, kRed);
    Bitmap target(120, 60, PixelFormat32bppARGB);
    Graphics g(&target);
    // A plain shift by (2, 3), set to show that the glow honours the caller's transform.
    Matrix shift(1, 0, 0, 1, 2, 3);
    g.SetTransform(&shift);
    DrawImageGlow(&g, Rect(0, 0, 100, 50), &shape, 0xFF00FFFF, 1);
    Matrix now;
    g.GetTransform(&now);
    // The transform is reset to identity and not put back to the caller's shift, so a caller that
    // goes on drawing has to set its own again.
    EXPECT_TRUE(now.IsIdentity());
    EXPECT_TRUE(Within(InkBox(target), RECT{2, 3, 102, 53}));
    const POINT peak = Strongest(target);
    // The red shape covers columns 10 to 29 and rows 5 to 14 of its image. The peak may lie up to
    // two pixels outside it, and the shift of (2, 3) is added to each bound.
    EXPECT_TRUE(peak.x >= 2 + 8 && peak.x < 2 + 32 && peak.y >= 3 + 3 && peak.y < 3 + 17)
        << peak.x << "," << peak.y;
  }
}

TEST_F(DrawTest, DrawImageSupersampledDrawsInsideItsRectAndHonoursTheClipPath) {
  Bitmap image(50, 50, PixelFormat32bppARGB);
  Fill(image, 0, 0, 50, 50, kGreen);
  Bitmap target(120, 120, PixelFormat32bppARGB);
  Graphics g(&target);
  DrawImageSupersampled(&g, &image, RECT{10, 10, 110, 110}, kStretchFill, 0, FALSE, nullptr);
  EXPECT_TRUE(Within(InkBox(target), RECT{10, 10, 110, 110}));
  EXPECT_EQ(At(target, 60, 60), kGreen);

  GraphicsPath circle;
  circle.AddEllipse(RectF(0, 0, 100, 100));
  Bitmap clipped(120, 120, PixelFormat32bppARGB);
  Graphics c(&clipped);
  DrawImageSupersampled(&c, &image, RECT{10, 10, 110, 110}, kStretchFill, 0, FALSE, &circle);
  // The probe is 2 pixels in from the rect's corner, which a circle of radius 50 does not reach,
  // while the centre at (60, 60) keeps its colour.
  EXPECT_EQ(AlphaAt(clipped, 12, 12), 0);
  EXPECT_EQ(At(clipped, 60, 60), kGreen);
}

// Combines the simulated files of the base fixture with GDI+. GDI+ starts after the base is set up
// and is shut down before the base is torn down.
class LoadBitmap : public panel_testing::PanelFilesTest {
 protected:
  void SetUp() override {
    PanelFilesTest::SetUp();
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
  }
  void TearDown() override {
    GdiplusShutdown(token_);
    PanelFilesTest::TearDown();
  }
  ULONG_PTR token_ = 0;
};

TEST_F(LoadBitmap, LoadsAnImageFileAndRefusesWhatIsNone) {
  // A 2 x 1 24-bit BMP: blue, then red.
  const unsigned char bmp[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                               40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               255, 0, 0, 0, 0, 255, 0, 0};
  // The length is passed explicitly because the data contains zero bytes, at which a plain C
  // string would end.
  const std::u16string path = Put("skin\\two.bmp", std::string(reinterpret_cast<const char*>(bmp), sizeof bmp));
  std::unique_ptr<Bitmap> loaded(LoadBitmapFromFile(path.c_str()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetWidth(), 2u);
  EXPECT_EQ(At(*loaded, 0, 0), kBlue);
  EXPECT_EQ(At(*loaded, 1, 0), kRed);
  EXPECT_EQ(LoadBitmapFromFile(u""), nullptr);
  EXPECT_EQ(LoadBitmapFromFile(nullptr), nullptr);
  EXPECT_EQ(LoadBitmapFromFile(u"C:\\skin\\missing.png"), nullptr);
  // This file exists and has an image's extension, so the refusal has to come from its content.
  // Like the empty, null and missing paths, it gives a null pointer.
  const std::u16string junk = Put("skin\\junk.png", "not an image");
  EXPECT_EQ(LoadBitmapFromFile(junk.c_str()), nullptr);
}

}  // namespace
