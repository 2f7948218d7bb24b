// Memory DCs and bitmaps: transfers keep alpha, the clip and the viewport origin apply to every call,
// DIB sections' row order, object accounting and the faults of misused handles.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gui/gdi/device_context.h"
#include "platform/gui/system_metrics.h"
#include "platform/testing/fault_capture.h"
#include "platform/win32/process.h"

namespace {

using namespace sim::gdi;

// A memory DC over a top-down DIB section whose bits the test reads.
struct Canvas {
  // The negative height makes the section top-down, so bits[y * width + x] is the pixel drawn at
  // (x, y), and 32-bit rows need no padding between them.
  Canvas(int width, int height, std::uint32_t fill = 0) : width(width), height(height) {
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    previous = SelectObject(dc, bitmap);
    // The pointer and the DC share one memory, so the fill goes in without a GDI call and can set
    // alpha values, which a COLORREF has no room for.
    for (int i = 0; i < width * height; ++i) bits[i] = fill;
  }
  // The bitmap has to leave the DC before it is deleted: DeleteObject refuses a bitmap that is
  // still selected, and the object would stay alive and be counted.
  ~Canvas() {
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // There is no range check, so x and y must lie inside the canvas.
  std::uint32_t At(int x, int y) const { return bits[y * width + x]; }
  int width, height;
  std::uint32_t* bits = nullptr;
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ previous;
};

// The source alpha must arrive as a plain number. A blend would mix 0x80402010 with the white
// target, and a copy of colour alone would leave the target's 0xFF.
TEST(GdiDc, BitBltCopiesAllFourChannels) {
  Canvas source(4, 4, 0x80402010), target(4, 4, 0xFFFFFFFF);
  // Index 5 in a canvas 4 wide is the pixel (1, 1), since 1 * 4 + 1 = 5. Fully transparent, it
  // must still overwrite opaque white.
  source.bits[5] = 0x00000000;
  ASSERT_TRUE(BitBlt(target.dc, 0, 0, 4, 4, source.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(target.At(0, 0), 0x80402010u);
  EXPECT_EQ(target.At(1, 1), 0x00000000u);
  // Offsets on both sides.
  Canvas small(2, 2, 0xFFFFFFFF);
  // Exactly one pixel is copied, the transparent one at (1, 1), so (0, 0) of the small canvas has
  // to stay white.
  ASSERT_TRUE(BitBlt(small.dc, 1, 1, 1, 1, source.dc, 1, 1, SRCCOPY));
  EXPECT_EQ(small.At(1, 1), 0x00000000u);
  EXPECT_EQ(small.At(0, 0), 0xFFFFFFFFu);
}

// Runs the same check twice, first with BitBlt and then with FillRect. The source colour and the
// brush both give 0xFF00FF00, so one pair of counts serves both, and 0x12345678 marks pixels that
// were never touched.
TEST(GdiDc, ClipRegionLimitsTransfersAndFills) {
  Canvas source(100, 100, 0xFF00FF00);
  HRGN clip = CreateRectRgn(10, 10, 50, 50);
  for (int call = 0; call < 2; ++call) {
    Canvas target(100, 100, 0x12345678);
    // The DC works from a copy of the region, so the same handle serves both passes and is deleted
    // only once, after the loop.
    ASSERT_EQ(SelectClipRgn(target.dc, clip), SIMPLEREGION);
    RECT box;
    EXPECT_EQ(GetClipBox(target.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.bottom, 50);
    if (call == 0) {
      ASSERT_TRUE(BitBlt(target.dc, 0, 0, 100, 100, source.dc, 0, 0, SRCCOPY));
    } else {
      HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
      RECT all{0, 0, 100, 100};
      ASSERT_TRUE(FillRect(target.dc, &all, brush));
      DeleteObject(brush);
    }
    int inside = 0, outside = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) {
        // Right and bottom are exclusive: columns and rows 10 to 49 are inside, which gives 1600
        // pixels, and the other 8400 must keep their old value. Counting both sides catches a
        // spill as well as a gap.
        const bool in = x >= 10 && x < 50 && y >= 10 && y < 50;
        if (in && target.At(x, y) == 0xFF00FF00u) ++inside;
        if (!in && target.At(x, y) == 0x12345678u) ++outside;
      }
    EXPECT_EQ(inside, 40 * 40) << call;
    EXPECT_EQ(outside, 100 * 100 - 40 * 40) << call;
    // A null region removes the clip, so the box grows back to the whole bitmap and its right edge
    // is 100 again.
    SelectClipRgn(target.dc, nullptr);
    EXPECT_EQ(GetClipBox(target.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 100);
  }
  DeleteObject(clip);
}

TEST(GdiDc, ViewportOriginMovesDrawing) {
  Canvas target(200, 100, 0);
  // Starting from -1 shows that the call really wrote the old origin of 0.
  POINT previous{-1, -1};
  ASSERT_TRUE(SetViewportOrgEx(target.dc, 100, 40, &previous));
  EXPECT_EQ(previous.x, 0);
  HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{0, 0, 10, 10};
  FillRect(target.dc, &r, brush);
  // The logical box 0 to 10 lands on device columns 100 to 109 and rows 40 to 49, so (110, 50) is
  // the first pixel past its corner. The fill also writes full alpha, though the COLORREF carries
  // none.
  EXPECT_EQ(target.At(100, 40), 0xFFFF0000u);
  EXPECT_EQ(target.At(109, 49), 0xFFFF0000u);
  EXPECT_EQ(target.At(110, 50), 0u);
  EXPECT_EQ(target.At(0, 0), 0u);
  // GetClipBox answers logical units; the clip region stays in device units.
  RECT box;
  GetClipBox(target.dc, &box);
  // Device 0 minus the origin gives the logical edge: 0 - 100 = -100 across and 0 - 40 = -40 down.
  EXPECT_EQ(box.left, -100);
  EXPECT_EQ(box.top, -40);
  // The offset is added to the current origin, so 100 - 100 and 40 - 40 bring it back to zero.
  OffsetViewportOrgEx(target.dc, -100, -40, nullptr);
  POINT origin;
  GetViewportOrgEx(target.dc, &origin);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  DeleteObject(brush);
}

TEST(GdiDc, BottomUpDibSectionStartsWithTheLastRow) {
  BITMAPINFO info{};
  // The positive height of 2 asks for bottom-up rows, the opposite of what Canvas uses.
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, 2, 1, 32, BI_RGB};
  std::uint32_t* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  RECT top{0, 0, 3, 1};
  FillRect(dc, &top, brush);
  // The top row drawn is the second row of the bits.
  EXPECT_EQ(bits[0], 0u);
  // Drawn row 0 is row 1 in memory, so its first pixel is index 1 * 3 + 0 = 3, while bits[0]
  // belongs to drawn row 1.
  EXPECT_EQ(bits[3], 0xFF0000FFu);
  // What the caller writes is what GDI reads.
  bits[0] = 0xFF00FF00;
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 255, 0));
  BITMAP described{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof described, &described), static_cast<int>(sizeof described));
  EXPECT_EQ(described.bmWidth, 3);
  EXPECT_EQ(described.bmHeight, 2);
  EXPECT_EQ(described.bmBitsPixel, 32);
  EXPECT_EQ(described.bmBits, bits);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  DeleteObject(brush);
  // Only 32-bit BI_RGB with a 40-byte header.
  info.bmiHeader.biBitCount = 24;
  // Only the bit count differs from the header that worked above, so the null result comes from
  // the depth alone.
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0), nullptr);
}

TEST(GdiDc, SelectionAnswersTheDisplacedObjectAndShapesUseThem) {
  Canvas target(20, 20, 0);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  HGDIOBJ oldPen = SelectObject(target.dc, pen);
  // A new DC starts with the stock black pen, and the first selection hands it back.
  EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
  HGDIOBJ oldBrush = SelectObject(target.dc, brush);
  // Selecting the brush that is already current answers that same brush, not the one before it.
  EXPECT_EQ(SelectObject(target.dc, brush), brush);
  ASSERT_TRUE(Rectangle(target.dc, 2, 2, 10, 10));
  EXPECT_EQ(target.At(2, 2), 0xFFFF0000u);  // outline
  EXPECT_EQ(target.At(9, 9), 0xFFFF0000u);
  EXPECT_EQ(target.At(5, 5), 0xFF0000FFu);  // interior
  EXPECT_EQ(target.At(10, 10), 0u);         // right and bottom are outside
  MoveToEx(target.dc, 0, 15, nullptr);
  LineTo(target.dc, 5, 15);
  EXPECT_EQ(target.At(4, 15), 0xFFFF0000u);
  EXPECT_EQ(target.At(5, 15), 0u);  // the last point is left out
  SelectObject(target.dc, GetStockObject(NULL_BRUSH));
  POINT triangle[] = {{12, 12}, {19, 12}, {12, 19}};
  ASSERT_TRUE(Polygon(target.dc, triangle, 3));
  EXPECT_EQ(target.At(12, 12), 0xFFFF0000u);
  // The slanted side runs along x + y = 31, so (14, 14), with a sum of 28, is well inside. A zero
  // there means that the fill was skipped, not that the point was missed.
  EXPECT_EQ(target.At(14, 14), 0u);  // null brush: not filled
  // The old objects go back in first, so that no DC holds the pen or the brush when they are
  // deleted.
  SelectObject(target.dc, oldPen);
  SelectObject(target.dc, oldBrush);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(brush));
}

TEST(GdiDc, ObjectsAndDcsAreCountedAndMisuseIsAFault) {
  // Counts are compared with these starting values, so objects that were alive before the test do
  // not matter.
  const size_t objects = LiveObjectCount(), dcs = LiveDcCount();
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
  HGDIOBJ old = SelectObject(dc, bitmap);
  EXPECT_EQ(LiveObjectCount(), objects + 1);
  EXPECT_EQ(LiveDcCount(), dcs + 1);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), static_cast<int>(GetDpiForSystem()));
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), GetSystemMetrics(SM_CXSCREEN));
  {
    sim::testing::FaultExpectation faults;
    // The refused deletion reports one fault and leaves the bitmap intact: once it is deselected,
    // the same call succeeds.
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(faults.Count("gdi"), 1u);
  }
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(LiveObjectCount(), objects);
  EXPECT_EQ(LiveDcCount(), dcs);
  {
    sim::testing::FaultExpectation faults;
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_EQ(GetObjectW(bitmap, 0, nullptr), 0);
    // One fault for each of the three calls on dead handles; even the GetObjectW call that only
    // asks for a size counts as misuse.
    EXPECT_EQ(faults.Count("gdi"), 3u);
  }
  // Stock objects are not counted and survive deletion.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  LOGBRUSH white{};
  // Reading the colour back proves that the brush still works after DeleteObject said TRUE.
  EXPECT_EQ(GetObjectW(GetStockObject(WHITE_BRUSH), sizeof white, &white), static_cast<int>(sizeof white));
  EXPECT_EQ(white.lbColor, RGB(255, 255, 255));
  LOGFONTW font{};
  EXPECT_EQ(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font), static_cast<int>(sizeof font));
  EXPECT_EQ(LiveObjectCount(), objects);
}

// What a process leaves goes when it ends, and its handles stay known as stale for everyone else.
TEST(GdiDc, AProcessEndFreesWhatItLeftAndItsHandlesGoStale) {
  const size_t objects = LiveObjectCount(), dcs = LiveDcCount();
  PEPROCESS program = sim::CreateUserProcess("Leaker");
  HDC dc;
  HBITMAP bitmap;
  HBRUSH brush;
  {
    sim::ProcessScope scope(program);
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, 4, 4);
    // The bitmap stays selected and nothing is deleted, so the end of the process has to clean up
    // a DC that is still using one of the objects to be freed.
    SelectObject(dc, bitmap);
    brush = CreateSolidBrush(RGB(1, 2, 3));
    // These are plain numbers, not a baseline plus something: the new process is expected to start
    // from zero and own just the bitmap and the brush.
    EXPECT_EQ(LiveObjectCount(), 2u);
    EXPECT_EQ(LiveDcCount(), 1u);
  }
  // The scope has closed by now, so the counts that follow are again those of the test's own
  // process and must not have moved.
  sim::EndUserProcess(program);
  EXPECT_EQ(LiveObjectCount(), objects);
  EXPECT_EQ(LiveDcCount(), dcs);
  // Declared after the process has ended, so the three faults are those of the three stale handles
  // used below.
  sim::testing::FaultExpectation faults;
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_EQ(GetObjectW(bitmap, 0, nullptr), 0);
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(faults.Count("gdi"), 3u);
  // With a null buffer GetObjectW answers the size needed, which makes it a cheap test of life: a
  // stale handle gave 0 above, a live font gives its structure size.
  EXPECT_EQ(GetObjectW(GetStockObject(SYSTEM_FONT), 0, nullptr), static_cast<int>(sizeof(LOGFONTW)))
      << "the stock objects it had selected are still there";
}

}  // namespace
