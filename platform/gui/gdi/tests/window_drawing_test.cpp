// Window surfaces on the headless display: painting, layered windows and their hit test, screenshots,
// and the GDI objects a window's drawing leaves behind.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>

#include "platform/gui/gdi/device_context.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/tests/gui_test_support.h"
#include "platform/testing/fault_capture.h"
#include "platform/testing/image_probes.h"

namespace {

using namespace gui_test;
using sim::testing::PixelIs;

// Opaque white in ARGB order, the same colour SetUp gives the desktop, so a probe that finds it on
// a snapshot shows that nothing was drawn at that point.
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

class WindowDrawingTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Expected blends in these tests are worked out over a background of 255 in each channel, so
    // the desktop colour has to be fixed before anything is shown.
    SetSysColor(COLOR_BACKGROUND, RGB(255, 255, 255));
  }
  static void SetSysColor(int index, COLORREF color) { sim::gui::SetSysColor(index, color); }

  // A memory DC over a width x height bitmap filled with `pixel` (premultiplied).
  struct Source {
    Source(int width, int height, std::uint32_t pixel) {
      BITMAPINFO info{};
      // The negative height makes the bitmap top-down, and 32-bit rows need no padding, so pixel
      // (x, y) is bits[y * width + x]. The tests rely on this when they write single rows.
      info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
      bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
      for (int i = 0; i < width * height; ++i) bits[i] = pixel;
      dc = CreateCompatibleDC(nullptr);
      old = SelectObject(dc, bitmap);
    }
    ~Source() {
      // A bitmap can't be deleted while it is selected into a DC, so the old one goes back first,
      // then the DC goes, then the bitmap.
      SelectObject(dc, old);
      DeleteDC(dc);
      DeleteObject(bitmap);
    }
    std::uint32_t* bits = nullptr;
    HBITMAP bitmap;
    HDC dc;
    HGDIOBJ old;
  };

  // Moves, resizes and fills a layered window in one call. The source's own premultiplied alpha
  // applies first and `alpha` scales it further, 255 leaving it as it is. The result is handed
  // back so that tests can also check for a refusal.
  static BOOL Present(HWND window, const Source& source, POINT at, SIZE size, BYTE alpha) {
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
    HDC screen = GetDC(nullptr);
    const BOOL done = UpdateLayeredWindow(window, screen, &at, &size, source.dc, &origin, 0, &blend, ULW_ALPHA);
    ReleaseDC(nullptr, screen);
    return done;
  }
};

sim::gui::Image ReadPng(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  sim::gui::Image image;
  // Cairo reports an unreadable file through the status of the surface, not by a null pointer. In
  // that case no pixels are added and the caller's probes fail on the empty image.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    // Rows are found by the stride, which counts bytes and may be larger than width * 4, and are
    // packed without gaps into argb.
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        image.argb.push_back(reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                                    y * cairo_image_surface_get_stride(surface))[x]);
  }
  cairo_surface_destroy(surface);
  return image;
}

TEST_F(WindowDrawingTest, LayeredWindowsBlendWithTheirConstantAlpha) {
  // Layered from SetWindowLongW on; shows nothing before its first present.
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 10, 10});
  Source grey(400, 300, 0xFF808080);
  // The window has no WS_EX_LAYERED yet, so the present must be refused. The count of 1 checked
  // further down shows that this attempt wasn't counted.
  EXPECT_FALSE(Present(window, grey, {100, 50}, {400, 300}, 127));
  SetWindowLongW(window, GWL_EXSTYLE, WS_EX_LAYERED);
  EXPECT_TRUE(PixelIs(sim::gui::DesktopSnapshot(), {5, 5}, kWhite));
  ASSERT_TRUE(Present(window, grey, {100, 50}, {400, 300}, 127));
  RECT rect;
  GetWindowRect(window, &rect);
  // The present also moved and resized the window, which was made at 0,0: left is 100 and right is
  // 100 + 400 = 500.
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.right, 500);
  EXPECT_EQ(sim::gui::PresentCount(window), 1u);

  const std::string path = sim::testing::FailureImagePath() + ".desktop.png";
  // The snapshot goes through a file and back, so the probes below check the PNG writer as well as
  // the blending.
  ASSERT_TRUE(sim::gui::WritePng(sim::gui::DesktopSnapshot(), path));
  const sim::gui::Image png = ReadPng(path);
  std::filesystem::remove(path);
  // Grey 128 at alpha 127 gives 128 * 127 / 255 = 63.75, and white keeps 255 * 128 / 255 = 128.
  // The sum of 191.75 lies between 0xBF and 0xC0, hence the tolerance of 1.
  EXPECT_TRUE(PixelIs(png, {300, 200}, 0xFFBFBFBF, 1));
  // One pixel outside the top left corner at 100,50; the next probe takes the last pixel inside,
  // at 100 + 399 and 50 + 299.
  EXPECT_TRUE(PixelIs(png, {99, 49}, kWhite));
  EXPECT_TRUE(PixelIs(png, {499, 349}, 0xFFBFBFBF, 1));

  Source halfBlack(400, 300, 0x80000000);
  ASSERT_TRUE(Present(window, halfBlack, {100, 50}, {400, 300}, 255));
  // Premultiplied black with alpha 128 adds nothing and leaves 255 * 127 / 255 = 127 of the white,
  // which is 0x7F.
  EXPECT_TRUE(PixelIs(sim::gui::DesktopSnapshot(), {300, 200}, 0xFF7F7F7F, 1));
  EXPECT_EQ(sim::gui::PresentCount(window), 2u);
  // The window's own image is what was given.
  EXPECT_TRUE(PixelIs(sim::gui::WindowImage(window), {0, 0}, 0x80000000));
  // Snapshots are the same from call to call.
  EXPECT_EQ(sim::gui::DesktopSnapshot().argb, sim::gui::DesktopSnapshot().argb);
  DestroyWindow(window);
  EXPECT_TRUE(PixelIs(sim::gui::DesktopSnapshot(), {300, 200}, kWhite));
}

TEST_F(WindowDrawingTest, ProbesFindInkAndAFailingProbeSavesItsImage) {
  sim::gui::Image image{4, 3, std::vector<std::uint32_t>(12, kWhite)};
  // The ink is at (2, 1) and (1, 2), indexed as y * width + x.
  image.argb[1 * 4 + 2] = 0xFF000000;
  image.argb[2 * 4 + 1] = 0xFF010101;
  const auto ink = sim::testing::BoundsOfInk(image, kWhite);
  ASSERT_TRUE(ink);
  // Right and bottom are exclusive: ink in columns 1 and 2 and rows 1 and 2 gives 1, 1, 3, 3.
  EXPECT_EQ(ink->left, 1);
  EXPECT_EQ(ink->top, 1);
  EXPECT_EQ(ink->right, 3);
  EXPECT_EQ(ink->bottom, 3);
  // The tolerance of 1 lets 0xFF010101 count as black too, so the bounds are two columns wide; an
  // exact match would find only the pixel at (2, 1).
  const auto black = sim::testing::BoundsOfColor(image, 0xFF000000, 1);
  ASSERT_TRUE(black);
  EXPECT_EQ(black->right - black->left, 2);
  EXPECT_TRUE(sim::testing::InkOnlyInside(image, RECT{1, 1, 3, 3}, kWhite));
  EXPECT_TRUE(sim::testing::RegionIs(image, RECT{0, 0, 4, 1}, kWhite));
  const std::string path = sim::testing::FailureImagePath();
  // Any image left by an earlier run has to go first, or the check for the file below would prove
  // nothing.
  std::filesystem::remove(path);
  // This rectangle covers only (1, 1), so both ink pixels lie outside it and the probe has to
  // fail.
  EXPECT_FALSE(sim::testing::InkOnlyInside(image, RECT{1, 1, 2, 2}, kWhite));
  EXPECT_FALSE(PixelIs(image, {2, 1}, kWhite, 1));
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
}

TEST_F(WindowDrawingTest, ClicksPassThroughTransparentPixels) {
  HWND below = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 200, 200});
  HWND layered = MakeWindow(WS_POPUP | WS_VISIBLE, WS_EX_LAYERED, {0, 0, 200, 200});
  Source source(200, 200, 0);
  // Alpha 1 is the smallest that isn't fully transparent. Row 50 gets it from x = 100 on, and the
  // rest of the image stays at alpha 0.
  for (int x = 100; x < 200; ++x) source.bits[50 * 200 + x] = 0x01010101;
  ASSERT_TRUE(Present(layered, source, {0, 0}, {200, 200}, 255));
  EXPECT_TRUE(PixelIs(sim::gui::WindowImage(layered), {150, 50}, 0x01010101));
  // (A click brings the window it reaches to the top: the layered one first.)
  sim::gui::InjectClick(150, 50);
  // Here the layered window has alpha 0, so the click goes to the window below. Had this click
  // come first, that window would have risen and taken the one at 150,50 as well.
  sim::gui::InjectClick(10, 50);
  sim::gui::Pump();
  EXPECT_EQ(Messages(below, {WM_LBUTTONDOWN}).size(), 1u);
  EXPECT_EQ(Messages(layered, {WM_LBUTTONDOWN}).size(), 1u);
  // The second click raised the lower window, so the layered one must be put back on top before
  // the hit test can be asked about its pixels.
  BringWindowToTop(layered);
  EXPECT_EQ(WindowFromPoint(POINT{10, 50}), below);
  EXPECT_EQ(WindowFromPoint(POINT{150, 50}), layered);
  DestroyWindow(layered);
  DestroyWindow(below);
}

// Presents alternate between two images; the hit test follows the last one, also after a resize.
TEST_F(WindowDrawingTest, TheHitTestFollowsEveryPresent) {
  HWND below = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 200, 200});
  HWND layered = MakeWindow(WS_POPUP | WS_VISIBLE, WS_EX_LAYERED, {0, 0, 200, 200});
  Source left(200, 200, 0), right(200, 200, 0), small(100, 100, 0xFF000000);
  // The two large images are opaque on opposite halves of row 50, so a hit test still using the
  // previous image would name the wrong window at both points.
  for (int x = 0; x < 100; ++x) left.bits[50 * 200 + x] = 0xFF0000FF;
  for (int x = 100; x < 200; ++x) right.bits[50 * 200 + x] = 0xFF00FF00;
  // Holds one present and the windows expected at (10, 50) and (150, 50). Sources are held by
  // pointer, since a copy would delete the same handles a second time. In the step with the small
  // image, x = 150 lies outside the layered window altogether; the last two steps present the same
  // image twice in a row.
  struct Step {
    Source* source;
    SIZE size;
    HWND at10;
    HWND at150;
  } steps[] = {
      {&left, {200, 200}, layered, below},  {&right, {200, 200}, below, layered},
      {&left, {200, 200}, layered, below},  {&small, {100, 100}, layered, below},
      {&right, {200, 200}, below, layered}, {&right, {200, 200}, below, layered},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n++);
    ASSERT_TRUE(Present(layered, *step.source, {0, 0}, step.size, 255));
    BringWindowToTop(layered);
    EXPECT_EQ(WindowFromPoint(POINT{10, 50}), step.at10);
    EXPECT_EQ(WindowFromPoint(POINT{150, 50}), step.at150);
    // The row length is that of the presented image: index 50 * 200 + 10 for the large ones, 50 *
    // 100 + 10 for the small one.
    EXPECT_EQ(sim::gui::WindowImage(layered).At(10, 50), step.source->bits[50 * step.size.cx + 10]);
  }
  DestroyWindow(layered);
  DestroyWindow(below);
}

TEST_F(WindowDrawingTest, PaintedWindowsAndChildrenAreComposedOpaque) {
  // Static so that the handler, a lambda without captures, can use it. It is assigned separately
  // because a static initializer would run only once, while the brush is deleted at the end of the
  // test.
  static HBRUSH red;
  red = CreateSolidBrush(RGB(255, 0, 0));
  CurrentHandler() = [](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_PAINT) return std::nullopt;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(w, &paint);
    // Only a 20 x 20 corner is painted, so the rest of the client area must show the class
    // background.
    RECT r{0, 0, 20, 20};
    FillRect(dc, &r, red);
    EndPaint(w, &paint);
    return 0;
  };
  WNDCLASSEXW c{sizeof c, 0, TestProc};
  // A class background may be a system colour index plus one in place of a brush handle.
  c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  c.lpszClassName = u"Filled";
  RegisterClassExW(&c);
  HWND window = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, {50, 50, 350, 250}, nullptr, u"Filled");
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, 0, {100, 100, 140, 140}, window, u"Filled");
  UpdateWindow(window);
  UpdateWindow(child);
  sim::gui::Pump();
  // Probes are placed from the client corner on the screen, so they don't depend on how thick the
  // frame is.
  POINT client{0, 0};
  ClientToScreen(window, &client);
  const sim::gui::Image desktop = sim::gui::DesktopSnapshot();
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  // COLORREF keeps red in the low byte while the images keep blue there, so the channels are taken
  // apart and reassembled with full alpha.
  const std::uint32_t faceArgb = 0xFF000000u | GetRValue(face) << 16 | GetGValue(face) << 8 | GetBValue(face);
  EXPECT_TRUE(PixelIs(desktop, {client.x + 5, client.y + 5}, 0xFFFF0000));
  EXPECT_TRUE(PixelIs(desktop, {client.x + 30, client.y + 30}, faceArgb));
  EXPECT_TRUE(PixelIs(desktop, {client.x + 105, client.y + 105}, 0xFFFF0000));  // the child's corner
  // The child starts at 100, so this is 30 pixels into it, past its red corner.
  EXPECT_TRUE(PixelIs(desktop, {client.x + 130, client.y + 130}, faceArgb));
  // The caption lies above the client area, in the frame.
  const COLORREF caption = GetSysColor(COLOR_ACTIVECAPTION);
  EXPECT_TRUE(PixelIs(desktop, {client.x + 50, client.y - 5},
                      0xFF000000u | GetRValue(caption) << 16 | GetGValue(caption) << 8 | GetBValue(caption)));
  EXPECT_TRUE(PixelIs(desktop, {20, 20}, kWhite));
  DestroyWindow(window);
  // The brush belongs to the test, not to the window, and goes only after nothing can paint with
  // it any more.
  DeleteObject(red);
}

TEST_F(WindowDrawingTest, AWindowsGdiObjectsAreBackAfterItGoes) {
  // Both counts are taken before the window exists, so whatever it or its painting leaves behind
  // shows up as a difference at the end.
  const size_t objects = sim::gdi::LiveObjectCount(), dcs = sim::gdi::LiveDcCount();
  CurrentHandler() = [](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_PAINT) return std::nullopt;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(w, &paint);
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 10, 10);
    HGDIOBJ old = SelectObject(memory, bitmap);
    HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 255));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 10, 10);
    BitBlt(dc, 20, 20, 10, 10, memory, 0, 0, SRCCOPY);
    // The pen and the bitmap are each deselected before they are deleted, so the handler itself
    // leaves no object behind.
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(w, &paint);
    return 0;
  };
  HWND window = MakeWindow(WS_POPUP | WS_VISIBLE, 0, {0, 0, 100, 100});
  // UpdateWindow paints only when something is invalid, so this makes sure the handler runs.
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  HDC dc = GetDC(window);
  // Exactly one more than before the window: the DC just taken. The DCs of the paint handler must
  // already be gone.
  EXPECT_EQ(sim::gdi::LiveDcCount(), dcs + 1);
  ReleaseDC(window, dc);
  {
    // The second release is deliberate. It must return 0 and report one "gdi" fault, and the block
    // limits the expectation to that call.
    sim::testing::FaultExpectation faults;
    EXPECT_EQ(ReleaseDC(window, dc), 0);
    EXPECT_EQ(faults.Count("gdi"), 1u);
  }
  DestroyWindow(window);
  EXPECT_EQ(sim::gdi::LiveObjectCount(), objects);
  EXPECT_EQ(sim::gdi::LiveDcCount(), dcs);
}

}  // namespace
