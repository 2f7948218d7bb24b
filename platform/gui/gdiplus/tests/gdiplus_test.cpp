// GDI+ drawing against hand-computed pixels: colour matrices, transforms, gradients, paths and clips,
// resampling, Graphics on DCs, bitmaps from files and GDI bitmaps, and status semantics.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>

#include "platform/gui/gdi/device_context.h"
#include "platform/gui/gdiplus/drawn_image_cache.h"
#include "platform/gui/gdiplus/tests/gdiplus_support.h"
#include "platform/win32/tests/user_machine_test.h"

namespace {

using namespace Gdiplus;
using gdiplus_test::GdiplusTest;
using gdiplus_test::Near;
using gdiplus_test::Raw;

// Rows stand for source channels and columns for results, in the order red, green, blue, alpha;
// the fifth row adds constants.
ColorMatrix Identity() {
  ColorMatrix m{};
  for (int i = 0; i < 5; ++i) m.m[i][i] = 1;
  return m;
}

TEST_F(GdiplusTest, ColorMatricesWorkOnStraightColoursAndIdentityCopiesExactly) {
  Bitmap source(4, 4);
  // Alpha runs from 40 to 190 across the columns, so the exact-copy check further down also covers
  // translucent pixels. The two opaque pixels set next serve the matrix cases.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) source.SetPixel(x, y, Color(static_cast<BYTE>(40 + 50 * x), 255, static_cast<BYTE>(60 * y), 10));
  source.SetPixel(0, 0, Color(0xFF00FF00));
  source.SetPixel(1, 0, Color(0xFFFF0000));

  ColorMatrix fade = Identity();
  fade.m[3][3] = 0.4f;
  ColorMatrix grey{};
  // All three result columns get the same weights, so the outcome is grey. Pure red gives 0.299 *
  // 255 = 76, which is 0x4C.
  for (int row = 0; row < 3; ++row) {
    const REAL weight[3] = {0.299f, 0.587f, 0.114f};
    for (int col = 0; col < 3; ++col) grey.m[row][col] = weight[row];
  }
  grey.m[3][3] = 1;
  grey.m[4][4] = 1;
  struct Case {
    const char* name;
    ColorMatrix matrix;
    int x;
    std::uint32_t expected;  // premultiplied
  } cases[] = {
      {"alpha 0.4 of opaque green", fade, 0, 0},
      {"luminance grey of red", grey, 1, 0xFF4C4C4C},
  };
  for (const Case& c : cases) {
    Bitmap target(4, 4);
    Graphics g(&target);
    ImageAttributes attributes;
    ASSERT_EQ(attributes.SetColorMatrix(&c.matrix), Ok);
    ASSERT_EQ(g.DrawImage(&source, Rect(0, 0, 4, 4), 0, 0, 4, 4, UnitPixel, &attributes), Ok);
    // The faded green is read back as a straight colour: alpha must be 0.4 * 255 = 102 while green
    // stays 255. A matrix applied to premultiplied values could dim the green as well.
    if (c.x == 0) {
      Color straight;
      target.GetPixel(0, 0, &straight);
      EXPECT_NEAR(straight.GetA(), 102, 1) << c.name;
      EXPECT_EQ(straight.GetG(), 255) << c.name;
    } else {
      EXPECT_TRUE(Near(Raw(target, c.x, 0), c.expected, 1)) << c.name;
    }
  }
  // 1:1 at an identity transform copies the pixels, alpha included, whatever the interpolation.
  for (InterpolationMode mode : {InterpolationModeNearestNeighbor, InterpolationModeHighQualityBicubic}) {
    Bitmap target(8, 8);
    Graphics g(&target);
    g.SetInterpolationMode(mode);
    ASSERT_EQ(g.DrawImage(&source, 3, 2), Ok);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(Raw(target, x + 3, y + 2), Raw(source, x, y)) << x << "," << y;
    // The image covers columns 3 to 6 and rows 2 to 5, so these two pixels lie just outside it and
    // must stay clear.
    EXPECT_EQ(Raw(target, 2, 2), 0u);
    EXPECT_EQ(Raw(target, 7, 6), 0u);
  }
}

TEST(GdiplusMatrix, TransformsComposeInGdiplusOrder) {
  Matrix rotate;
  // With y pointing down, a positive angle turns clockwise on the screen, so the x axis goes to
  // the y axis.
  rotate.Rotate(90);
  PointF p(100, 0);
  rotate.TransformPoints(&p);
  EXPECT_NEAR(p.X, 0, 1e-4);
  EXPECT_NEAR(p.Y, 100, 1e-4);
  // Integer points have to be rounded: a result of 99.9999 cut short would give 99.
  Point q(100, 0);
  rotate.TransformPoints(&q);
  EXPECT_EQ(q.X, 0);
  EXPECT_EQ(q.Y, 100);

  // Prepend (the default) acts first: scale, then translate.
  Matrix m;
  m.Translate(10, 20);
  m.Scale(2, 3);
  // Scaled first and then moved: 1 * 2 + 10 = 12 and 1 * 3 + 20 = 23.
  PointF r(1, 1);
  m.TransformPoints(&r);
  EXPECT_FLOAT_EQ(r.X, 12);
  EXPECT_FLOAT_EQ(r.Y, 23);
  Matrix a;
  a.Translate(10, 20);
  a.Scale(2, 3, MatrixOrderAppend);
  // Moved first and then scaled: (1 + 10) * 2 = 22 and (1 + 20) * 3 = 63.
  PointF s(1, 1);
  a.TransformPoints(&s);
  EXPECT_FLOAT_EQ(s.X, 22);
  EXPECT_FLOAT_EQ(s.Y, 63);

  Matrix shear;
  shear.Shear(0.5f, 0);
  // Shearing adds half of y to x, so a height of 10 moves the point by 5.
  PointF t(0, 10);
  shear.TransformPoints(&t);
  EXPECT_FLOAT_EQ(t.X, 5);

  // `r` still holds the transformed (12, 23), so the inverse has to bring it back to (1, 1).
  Matrix inverse = m;
  ASSERT_EQ(inverse.Invert(), Ok);
  inverse.TransformPoints(&r);
  EXPECT_NEAR(r.X, 1, 1e-5);
  EXPECT_NEAR(r.Y, 1, 1e-5);
  // The determinant is 0, so there is no inverse. The failure is returned and also kept, until the
  // first status read clears it.
  Matrix singular(0, 0, 0, 0, 1, 1);
  EXPECT_EQ(singular.Invert(), InvalidParameter);
  EXPECT_EQ(singular.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(singular.GetLastStatus(), Ok);
}

TEST_F(GdiplusTest, VerticalGradientRunsRedToBlueAndTiles) {
  Bitmap target(4, 200);
  Graphics g(&target);
  // The brush is 100 high and the target 200, so row 100 begins the second tile and must be red
  // again. Colours are sampled within a row, not at its edge, so even rows 0 and 99 need a small
  // tolerance.
  LinearGradientBrush brush(RectF(0, 0, 4, 100), Color(0xFFFF0000), Color(0xFF0000FF), LinearGradientModeVertical);
  brush.SetWrapMode(WrapModeTile);
  ASSERT_EQ(g.FillRectangle(&brush, 0, 0, 4, 200), Ok);
  EXPECT_TRUE(Near(Raw(target, 1, 0), 0xFFFF0000, 4));
  EXPECT_TRUE(Near(Raw(target, 1, 99), 0xFF0000FF, 4));
  EXPECT_TRUE(Near(Raw(target, 1, 50), 0xFF800080, 4));
  EXPECT_TRUE(Near(Raw(target, 1, 100), 0xFFFF0000, 4)) << "tiled";
}

// Each arc is a quarter of a circle in a box 2r wide, with angles in degrees running clockwise
// from the right. The first goes from the left side (180) to the top (270); the others follow
// clockwise. Straight sides come from joining one arc to the next, and closing the figure draws
// the left one. The order of the arcs therefore matters.
GraphicsPath RoundedRectangle(REAL x, REAL y, REAL w, REAL h, REAL r) {
  GraphicsPath path;
  path.AddArc(x, y, 2 * r, 2 * r, 180, 90);
  path.AddArc(x + w - 2 * r, y, 2 * r, 2 * r, 270, 90);
  path.AddArc(x + w - 2 * r, y + h - 2 * r, 2 * r, 2 * r, 0, 90);
  path.AddArc(x, y + h - 2 * r, 2 * r, 2 * r, 90, 90);
  path.CloseFigure();
  return path;
}

TEST_F(GdiplusTest, RoundedRectangleOfArcsLeavesItsCornersOut) {
  Bitmap target(60, 40);
  Graphics g(&target);
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  const GraphicsPath path = RoundedRectangle(0, 0, 60, 40, 10);
  RectF bounds;
  path.GetBounds(&bounds);
  EXPECT_NEAR(bounds.X, 0, 1e-3);
  EXPECT_NEAR(bounds.Width, 60, 1e-3);
  EXPECT_NEAR(bounds.Height, 40, 1e-3);
  SolidBrush brush(Color(0xFF000000));
  ASSERT_EQ(g.FillPath(&brush, &path), Ok);
  // Exactly zero is right even with antialiasing: the corner pixel's nearest point to the arc's
  // centre (10, 10) is (1, 1), about 12.7 away and beyond the radius of 10.
  for (POINT corner : {POINT{0, 0}, POINT{59, 0}, POINT{59, 39}, POINT{0, 39}})
    EXPECT_EQ(Raw(target, corner.x, corner.y), 0u) << corner.x << "," << corner.y;
  for (POINT inside : {POINT{10, 10}, POINT{49, 10}, POINT{49, 29}, POINT{10, 29}, POINT{30, 0}})
    EXPECT_EQ(Raw(target, inside.x, inside.y) >> 24, 255u) << inside.x << "," << inside.y;
  // An open figure continued by AddPath with connect, and GetBounds with a pen.
  GraphicsPath line;
  line.AddLine(0.0f, 0.0f, 10.0f, 0.0f);
  GraphicsPath more;
  more.AddLine(10.0f, 10.0f, 0.0f, 10.0f);
  // Connecting joins the end (10, 0) to the start (10, 10) by a line, so the four end points are
  // all there is and none is doubled.
  line.AddPath(&more, TRUE);
  EXPECT_EQ(line.GetPointCount(), 4);
  // A pen 2 wide reaches 1 beyond the outline on each side: the left edge moves to -1, and the
  // height of 10 becomes 12.
  Pen pen(Color(0xFF000000), 2);
  line.GetBounds(&bounds, nullptr, &pen);
  EXPECT_NEAR(bounds.X, -1, 1e-3);
  EXPECT_NEAR(bounds.Height, 12, 1e-3);
}

// Each target pixel stands for a block of two black and two white pixels, so a filter that
// averages gives about 0x80, while one that picks single samples would give black or white. The
// outer four pixels are skipped because the filter there reaches past the image's edge.
TEST_F(GdiplusTest, BicubicHalvingOfAFineCheckerIsMidGrey) {
  Bitmap checker(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) checker.SetPixel(x, y, Color((x + y) % 2 ? 0xFFFFFFFF : 0xFF000000));
  Bitmap target(32, 32);
  Graphics g(&target);
  g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
  ASSERT_EQ(g.DrawImage(&checker, Rect(0, 0, 32, 32), 0, 0, 64, 64, UnitPixel), Ok);
  for (int y = 4; y < 28; ++y)
    for (int x = 4; x < 28; ++x) ASSERT_TRUE(Near(Raw(target, x, y), 0xFF808080, 8)) << x << "," << y;
}

TEST_F(GdiplusTest, ClipsCombineAndLimitEveryFill) {
  Bitmap target(40, 40);
  Graphics g(&target);
  SolidBrush red(Color(0xFFFF0000));
  g.SetClip(RectF(0, 0, 20, 40));
  // Columns 0 to 20 and 10 to 40 meet in 10 to 20, hence the bounds of X = 10 and width 10. The
  // hole cut next lies inside and leaves the bounds alone.
  g.SetClip(RectF(10, 0, 30, 40), CombineModeIntersect);
  g.ExcludeClip(RectF(12, 12, 4, 4));  // not a plain intersection: drawn through a mask
  RectF box;
  g.GetClipBounds(&box);
  EXPECT_FLOAT_EQ(box.X, 10);
  EXPECT_FLOAT_EQ(box.Width, 10);
  g.FillRectangle(&red, 0, 0, 40, 40);
  // Columns 9 and 20 are the first ones outside, 10 and 19 the outermost inside.
  EXPECT_EQ(Raw(target, 9, 5), 0u);
  EXPECT_EQ(Raw(target, 10, 5), 0xFFFF0000u);
  EXPECT_EQ(Raw(target, 19, 5), 0xFFFF0000u);
  EXPECT_EQ(Raw(target, 20, 5), 0u);
  EXPECT_EQ(Raw(target, 13, 13), 0u) << "excluded";
  // A clip set under a transform stays where it was set; GetClip answers it in world units.
  g.ResetClip();
  // The clip lands on device pixels 5 to 9. Asked for under the same transform it begins at 0
  // again, and after the reset it still limits the fill to those pixels.
  g.TranslateTransform(5, 5);
  g.SetClip(RectF(0, 0, 5, 5));
  Region clip;
  g.GetClip(&clip);
  RectF inWorld;
  clip.GetBounds(&inWorld, &g);
  EXPECT_FLOAT_EQ(inWorld.X, 0);
  g.ResetTransform();
  SolidBrush blue(Color(0xFF0000FF));
  g.FillRectangle(&blue, 0, 0, 40, 40);
  EXPECT_EQ(Raw(target, 5, 5), 0xFF0000FFu);
  EXPECT_EQ(Raw(target, 4, 4), 0u);
  EXPECT_EQ(Raw(target, 30, 30), 0u);
  // A region of a path replaces the clip: an ellipse keeps the corners out, with whole pixels.
  GraphicsPath ellipse;
  // The circle has its centre at (30, 30) and radius 10. The middle of pixel (21, 21) is about 12
  // away and so outside; that of (39, 30) is about 9.5 away and so inside, and takes the full
  // colour, not a blended edge.
  ellipse.AddEllipse(RectF(20, 20, 20, 20));
  const Region round(&ellipse);
  g.SetClip(&round);
  SolidBrush green(Color(0xFF00FF00));
  g.FillRectangle(&green, 0, 0, 40, 40);
  EXPECT_EQ(Raw(target, 30, 30), 0xFF00FF00u);
  EXPECT_EQ(Raw(target, 21, 21), 0u);
  EXPECT_EQ(Raw(target, 39, 30), 0xFF00FF00u);
}

TEST(GdiplusRegion, CombinationsContainTheRightPoints) {
  struct Case {
    CombineMode mode;
    bool inA, inB, inBoth, outside;
  } cases[] = {
      {CombineModeUnion, true, true, true, false},   {CombineModeIntersect, false, false, true, false},
      {CombineModeXor, true, true, false, false},    {CombineModeExclude, true, false, false, false},
      {CombineModeComplement, false, true, false, false},
  };
  for (const Case& c : cases) {
    // The region spans x from 0 to 10 and the other one 5 to 15. The probes at x = 2, 12, 7 and 20
    // fall in the first alone, the second alone, both and neither.
    Region region(RectF(0, 0, 10, 10));
    GraphicsPath b;
    b.AddRectangle(RectF(5, 0, 10, 10));
    Region other(&b);
    region.Combine(c.mode, &other);
    EXPECT_EQ(region.IsVisible(2.0f, 5.0f) != FALSE, c.inA) << c.mode;
    EXPECT_EQ(region.IsVisible(12.0f, 5.0f) != FALSE, c.inB) << c.mode;
    EXPECT_EQ(region.IsVisible(7.0f, 5.0f) != FALSE, c.inBoth) << c.mode;
    EXPECT_EQ(region.IsVisible(20.0f, 5.0f) != FALSE, c.outside) << c.mode;
  }
  // A region made without a shape covers the whole plane until it is emptied.
  Region infinite;
  EXPECT_TRUE(infinite.IsInfinite(nullptr));
  infinite.MakeEmpty();
  EXPECT_TRUE(infinite.IsEmpty(nullptr));
}

// A memory DC over a top-down DIB section.
struct DibCanvas {
  DibCanvas(int width, int height) : width(width) {
    BITMAPINFO info{};
    // The negative height puts the top row first in memory. With 32 bits a pixel rows need no
    // padding, so `At` can index by y * width + x.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
    // The pixels belong to the bitmap: `bits` is valid until the bitmap is deleted and must not be
    // freed.
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    previous = SelectObject(dc, bitmap);
  }
  ~DibCanvas() {
    // The old bitmap goes back first, since GDI does not delete a bitmap that is still selected
    // into a DC.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  std::uint32_t At(int x, int y) const { return bits[y * width + x]; }
  int width;
  std::uint32_t* bits = nullptr;
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ previous;
};

TEST_F(GdiplusTest, GraphicsOnADcFollowsItsViewportOriginAndClip) {
  // Counted before anything is made and compared after the inner scope has ended, so a leaked DC,
  // bitmap or region that is counted would show.
  const size_t objects = sim::gdi::LiveObjectCount();
  {
    DibCanvas canvas(200, 100);
    // World (0, 0) now falls on device (100, 40), so the 10 by 10 fill must cover 100 to 109 and
    // 40 to 49, and nothing at (5, 5) or (110, 50).
    SetViewportOrgEx(canvas.dc, 100, 40, nullptr);
    {
      Graphics g(canvas.dc);
      ASSERT_EQ(g.GetLastStatus(), Ok);
      SolidBrush green(Color(0xFF00FF00));
      g.FillRectangle(&green, 0, 0, 10, 10);
      Matrix world;
      g.GetTransform(&world);
      EXPECT_TRUE(world.IsIdentity()) << "the viewport origin is not part of the world transform";
    }
    EXPECT_EQ(canvas.At(100, 40), 0xFF00FF00u);
    EXPECT_EQ(canvas.At(109, 49), 0xFF00FF00u);
    EXPECT_EQ(canvas.At(5, 5), 0u);
    EXPECT_EQ(canvas.At(110, 50), 0u);

    SetViewportOrgEx(canvas.dc, 0, 0, nullptr);
    HRGN clip = CreateRectRgn(10, 10, 50, 50);
    SelectClipRgn(canvas.dc, clip);
    // The DC works with a copy of the region, so the handle can be deleted right after it is
    // selected.
    DeleteObject(clip);
    Graphics g(canvas.dc);
    SolidBrush blue(Color(0xFF0000FF));
    g.FillRectangle(&blue, 0, 0, 200, 100);
    // Counts blue pixels within the clip, 40 * 40 of them expected, and touched pixels elsewhere.
    // The square filled green earlier is left out of the second count.
    int inside = 0, outsideChanged = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool in = x >= 10 && x < 50 && y >= 10 && y < 50;
        if (in) inside += canvas.At(x, y) == 0xFF0000FFu;
        else if (!(x >= 100 && x < 110 && y >= 40 && y < 50)) outsideChanged += canvas.At(x, y) != 0u;
      }
    EXPECT_EQ(inside, 40 * 40);
    EXPECT_EQ(outsideChanged, 0);
  }
  EXPECT_EQ(sim::gdi::LiveObjectCount(), objects);
}

TEST_F(GdiplusTest, GdiBitmapsConvertBothWaysKeepingAlpha) {
  const size_t objects = sim::gdi::LiveObjectCount();
  DibCanvas canvas(3, 2);
  canvas.bits[0] = 0x80400000;  // premultiplied half-transparent red
  // With 3 pixels to a row, index 4 is row 1, column 1, where it is looked for again below.
  canvas.bits[4] = 0xFF00FF00;
  std::unique_ptr<Bitmap> bitmap(Bitmap::FromHBITMAP(canvas.bitmap, nullptr));
  ASSERT_EQ(bitmap->GetLastStatus(), Ok);
  EXPECT_EQ(bitmap->GetWidth(), 3u);
  Color c;
  bitmap->GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetA(), 0x80);
  // Straight red is 0x40 * 255 / 0x80 = 127.5, so either neighbour is accepted.
  EXPECT_NEAR(c.GetR(), 0x80, 1);
  HBITMAP back = nullptr;
  ASSERT_EQ(bitmap->GetHBITMAP(Color(0), &back), Ok);
  BITMAP info;
  ASSERT_EQ(GetObjectW(back, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 3);
  auto* object = sim::gdi::FindObjectOf<sim::gdi::BitmapObject>(back, sim::gdi::ObjectKind::Bitmap);
  ASSERT_NE(object, nullptr);
  object->Surface();
  EXPECT_EQ(object->Row(0)[0], 0x80400000u) << "a transparent background keeps the alpha";
  EXPECT_EQ(object->Row(1)[1], 0xFF00FF00u);
  HBITMAP opaque = nullptr;
  ASSERT_EQ(bitmap->GetHBITMAP(Color(0xFFFFFFFF), &opaque), Ok);
  object = sim::gdi::FindObjectOf<sim::gdi::BitmapObject>(opaque, sim::gdi::ObjectKind::Bitmap);
  object->Surface();
  // White shows through by 127 of 255: red becomes 0x40 + 127 = 0xBF, green and blue 0x7F.
  EXPECT_TRUE(Near(object->Row(0)[0], 0xFFBF7F7F, 1)) << "composed over white";
  DeleteObject(back);
  DeleteObject(opaque);
  EXPECT_EQ(sim::gdi::LiveObjectCount(), objects + 1) << "only the canvas's bitmap is left";
}

// Uses no fixture, because the first bitmap has to be made while GDI+ is not started.
TEST(GdiplusStartup, ObjectsNeedAStartedGdiplusAndStatusReadsReset) {
  Bitmap early(2, 2);
  EXPECT_EQ(early.GetLastStatus(), GdiplusNotInitialized);
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  input.GdiplusVersion = 2;
  // The refused version must not count as a start-up, which the count of 1 after the second call
  // confirms.
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
  input.GdiplusVersion = 1;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  EXPECT_EQ(sim::gdiplus::ActiveStartups(), 1);
  Bitmap bad(0, 5);
  EXPECT_EQ(bad.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(bad.GetLastStatus(), Ok) << "reading resets";
  // A graphics object on a failed bitmap can still be called; its drawing has to report failure.
  Graphics onNothing(&bad);
  SolidBrush brush(Color(0xFF000000));
  EXPECT_NE(onNothing.FillRectangle(&brush, 0, 0, 1, 1), Ok);
  GdiplusShutdown(token);
  EXPECT_EQ(sim::gdiplus::ActiveStartups(), 0);
}

// The machine is set up before GDI+ starts and torn down after it stops, so GDI+ runs entirely
// within the machine's lifetime.
class GdiplusFileTest : public sim::testing::UserMachineTest {
 protected:
  void SetUp() override {
    UserMachineTest::SetUp();
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
  }
  void TearDown() override {
    GdiplusShutdown(token_);
    UserMachineTest::TearDown();
  }
  // Gives the host's path for a file on the machine's C drive: what is written here as `image.png`
  // is opened by the tests as `C:\image.png`.
  std::filesystem::path Host(const char* name) { return machine_->Root() / "C" / name; }
  ULONG_PTR token_ = 0;
};

TEST_F(GdiplusFileTest, PngLoadsWithAlphaAndBadFilesFailWithAStatus) {
  cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 5, 3);
  auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(png));
  px[0] = 0x80402000;  // premultiplied: straight (0x80, 0x80, 0x40, 0x00)
  // Rows are 5 pixels long, so index 7 is row 1, column 2, read below as (2, 1).
  px[7] = 0xFF123456;
  // Cairo must be told about pixels written straight to memory, or it may go on using what it knew
  // before.
  cairo_surface_mark_dirty(png);
  ASSERT_EQ(cairo_surface_write_to_png(png, Host("image.png").c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(png);

  // The name differs in case from the file on disk, so this also checks that lookup ignores case.
  Bitmap image(u"C:\\IMAGE.png");
  ASSERT_EQ(image.GetLastStatus(), Ok);
  EXPECT_EQ(image.GetWidth(), 5u);
  EXPECT_EQ(image.GetHeight(), 3u);
  Color c;
  image.GetPixel(0, 0, &c);
  EXPECT_TRUE(Near(c.GetValue(), 0x80804000, 1));
  image.GetPixel(2, 1, &c);
  EXPECT_EQ(c.GetValue(), 0xFF123456u);

  // An 8-bit paletted BMP (bottom-up rows): blue, red over red, blue.
  const unsigned char bmp[] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,  // file header
                               40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  // info header
                               0, 0, 255, 0, 255, 0, 0, 0,                      // palette: red, blue
                               0, 1, 0, 0, 1, 0, 0, 0};                         // rows, bottom first
  // The pixel data begins at 14 + 40 + 8 = 62, after both headers and two palette entries, and
  // each row is padded to 4 bytes. The temporary stream closes at the end of the statement, so the
  // file is complete before the bitmap opens it.
  std::ofstream(Host("paletted.bmp"), std::ios::binary).write(reinterpret_cast<const char*>(bmp), sizeof bmp);
  Bitmap paletted(u"C:\\paletted.bmp");
  ASSERT_EQ(paletted.GetLastStatus(), Ok);
  paletted.GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetValue(), 0xFF0000FFu);
  paletted.GetPixel(1, 0, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);
  paletted.GetPixel(0, 1, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);

  std::ifstream in(Host("image.png"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Half a PNG still starts with a valid signature, so the failure has to come from decoding, not
  // from recognising the type.
  std::ofstream(Host("cut.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  std::ofstream(Host("empty.png"), std::ios::binary);
  std::ofstream(Host("text.png"), std::ios::binary) << "not an image at all\n";
  for (const char16_t* path : {u"C:\\cut.png", u"C:\\empty.png", u"C:\\text.png", u"C:\\missing.png"}) {
    // A failed load still gives an object to own and delete; its status and zero width tell the
    // failure.
    std::unique_ptr<Bitmap> bad(Bitmap::FromFile(path));
    EXPECT_NE(bad->GetLastStatus(), Ok);
    EXPECT_EQ(bad->GetWidth(), 0u);
    Graphics g(bad.get());
    EXPECT_NE(g.GetLastStatus(), Ok);
  }
}

TEST_F(GdiplusTest, LockedBitsReadAndWriteStraightOrPremultipliedRows) {
  Bitmap bitmap(4, 3, PixelFormat32bppARGB);
  // Columns 1 to 3 of row 1, so `pixels[0]` below is bitmap pixel (1, 1) and `pixels[2]` is (3,
  // 1).
  const Rect row(1, 1, 3, 1);
  BitmapData data;
  ASSERT_EQ(bitmap.LockBits(&row, ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
  EXPECT_EQ(data.Width, 3u);
  // The refused second lock is given the same `data`, which must come through unchanged: the first
  // lock's pointer is still used and unlocked afterwards.
  EXPECT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter) << "one lock";
  auto* pixels = static_cast<uint32_t*>(data.Scan0);
  pixels[0] = 0x80FF0000;  // straight: half-transparent red
  pixels[2] = 0xFF102030;
  ASSERT_EQ(bitmap.UnlockBits(&data), Ok);
  Color c;
  bitmap.GetPixel(1, 1, &c);
  EXPECT_EQ(c.GetValue(), 0x80FF0000u);
  ASSERT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &data), Ok);
  // The whole bitmap is locked now, 4 pixels to a row, so 1 * 4 + 1 is pixel (1, 1). Red 0xFF at
  // alpha 0x80 premultiplies to 0x80; the opaque pixel stays the same.
  EXPECT_EQ(static_cast<uint32_t*>(data.Scan0)[1 * 4 + 1], 0x80800000u);
  EXPECT_EQ(static_cast<uint32_t*>(data.Scan0)[1 * 4 + 3], 0xFF102030u);
  EXPECT_EQ(static_cast<uint32_t*>(data.Scan0)[0], 0u);
  ASSERT_EQ(bitmap.UnlockBits(&data), Ok);
}

}  // namespace

namespace {

// Scaled and colour-adjusted draws onto a DC are composed from kept pixels on a repaint: every pixel is
// what sampling the image gives, under clips, viewports and world transforms, and a changed image is
// sampled again.
TEST_F(GdiplusTest, RepeatedScaledDrawsGiveThePixelsOfSamplingTheImage) {
  // The odd size and the varied colours and alphas make a sample taken from the wrong place likely
  // to change some pixel.
  Bitmap image(23, 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x)
      image.SetPixel(x, y, Color(static_cast<BYTE>((x * 37 + y * 11) % 256), static_cast<BYTE>(x * 11),
                                 static_cast<BYTE>(255 - y * 13), static_cast<BYTE>((x * y * 7) % 256)));
  ColorMatrix dim = Identity();
  dim.m[3][3] = 0.4f;
  struct Case {
    const char* name;
    RectF dest;
    RectF source;
    InterpolationMode mode = InterpolationModeBilinear;
    bool dimmed = false;
    bool clipRegion = false;
    bool graphicsClip = false;
    bool copy = false;
    POINT viewport{0, 0};
    REAL worldScale = 1;
  };
  const Case cases[] = {
      {"stretched up", RectF(7, 5, 61, 40), RectF(0, 0, 23, 17)},
      {"shrunk, bicubic", RectF(3, 9, 11, 8), RectF(2, 1, 19, 15), InterpolationModeHighQualityBicubic},
      {"one column stretched, nearest", RectF(20, 4, 90, 17), RectF(11, 0, 1, 17), InterpolationModeNearestNeighbor},
      {"dimmed at its own size", RectF(10, 10, 23, 17), RectF(0, 0, 23, 17), InterpolationModeBilinear, true},
      {"dimmed and stretched", RectF(1, 2, 50, 70), RectF(3, 2, 9, 11), InterpolationModeBilinear, true},
      {"fractional source", RectF(5, 5, 40, 30), RectF(0.5f, 0.25f, 20.5f, 16), InterpolationModeHighQualityBilinear},
      {"under a DC clip region", RectF(0, 0, 120, 80), RectF(0, 0, 23, 17), InterpolationModeBilinear, false, true},
      {"under a graphics clip", RectF(0, 0, 120, 80), RectF(0, 0, 23, 17), InterpolationModeBilinear, false, false, true},
      {"copying its source", RectF(9, 3, 70, 50), RectF(0, 0, 23, 17), InterpolationModeBilinear, true, false, false, true},
      {"moved and scaled", RectF(2, 3, 30, 20), RectF(0, 0, 23, 17), InterpolationModeBilinear, false, true, false,
       false, POINT{13, 7}, 2},
      {"partly off the target", RectF(-20, 60, 90, 50), RectF(0, 0, 23, 17)},
  };
  constexpr int kWidth = 130, kHeight = 90;
  // An ASSERT that fails in here leaves only the lambda, and the test goes on; it also requires
  // the lambda to return nothing.
  auto draw = [&](const Case& c, DibCanvas& canvas) {
    // Every draw starts from the same mix of opaque and half-transparent pixels, so blending with
    // the background is compared too and results can be matched bit for bit.
    for (int i = 0; i < kWidth * kHeight; ++i) canvas.bits[i] = i % 3 ? 0x80402010u + (i % 29) : 0xFF00A0FFu;
    SetViewportOrgEx(canvas.dc, c.viewport.x, c.viewport.y, nullptr);
    if (c.clipRegion) {
      // Two separate rectangles make a clip that is not itself a rectangle, so a draw cut only to
      // the clip's bounds would differ.
      HRGN clip = CreateRectRgn(12, 8, 101, 61);
      HRGN more = CreateRectRgn(0, 70, 40, 90);
      CombineRgn(clip, clip, more, RGN_OR);
      SelectClipRgn(canvas.dc, clip);
      DeleteObject(more);
      DeleteObject(clip);
    }
    Graphics g(canvas.dc);
    g.SetInterpolationMode(c.mode);
    if (c.copy) g.SetCompositingMode(CompositingModeSourceCopy);
    if (c.worldScale != 1) g.ScaleTransform(c.worldScale, c.worldScale);
    if (c.graphicsClip) g.SetClip(RectF(17, 11, 50, 33));
    ImageAttributes attributes;
    attributes.SetColorMatrix(&dim);
    ASSERT_EQ(g.DrawImage(&image, c.dest, c.source.X, c.source.Y, c.source.Width, c.source.Height, UnitPixel,
                          c.dimmed ? &attributes : nullptr),
              Ok);
  };
  auto same = [&](const DibCanvas& a, const DibCanvas& b) {
    int differing = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) differing += a.bits[i] != b.bits[i];
    return differing;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the cache off, the first canvas is the reference. It is then switched on and emptied,
    // so one entry after the next draw proves that this draw was kept, and the repeat can be
    // served from it.
    sim::gdiplus::SetDrawnImageCacheEnabled(false);
    DibCanvas sampled(kWidth, kHeight);
    draw(c, sampled);
    sim::gdiplus::SetDrawnImageCacheEnabled(true);
    sim::gdiplus::ClearDrawnImageCache();
    DibCanvas first(kWidth, kHeight), again(kWidth, kHeight);
    draw(c, first);
    EXPECT_EQ(sim::gdiplus::DrawnImageCacheEntries(), 1u) << "the draw is kept";
    draw(c, again);
    EXPECT_EQ(same(first, sampled), 0);
    EXPECT_EQ(same(again, sampled), 0);
  }

  // A changed image is sampled again, and the kept draw gives way to the new one.
  const Case& c = cases[0];
  // The old image's draw is kept first, and only then does a pixel change. The reference is
  // sampled with the cache off, so a stale entry used for the last draw would show as differing
  // pixels.
  sim::gdiplus::ClearDrawnImageCache();
  DibCanvas before(kWidth, kHeight);
  draw(c, before);
  image.SetPixel(5, 5, Color(0xFFFF00FF));
  sim::gdiplus::SetDrawnImageCacheEnabled(false);
  DibCanvas sampled(kWidth, kHeight);
  draw(c, sampled);
  sim::gdiplus::SetDrawnImageCacheEnabled(true);
  DibCanvas kept(kWidth, kHeight);
  draw(c, kept);
  EXPECT_EQ(same(kept, sampled), 0);
  // Leaves the cache enabled but empty, so tests run later in the same process do not meet these
  // entries.
  sim::gdiplus::ClearDrawnImageCache();
}

}  // namespace
