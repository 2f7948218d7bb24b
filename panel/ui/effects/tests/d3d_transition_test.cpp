// The page flip: the frames it renders and presents, what the 3D device draws at 0, 60 and 90 degrees,
// the host's constant alpha, the overlay, and the set-ups that must fall back to a plain switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "panel/ui/effects/d3d_transition.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/d3d9/d3d9.h"
#include "platform/gui/gdiplus/gdiplus.h"

namespace {

using panel_testing::ProbeControl;
using panel_testing::SkinTest;
using panel_testing::SkinTestHost;

// A page that paints pattern(x, y) (straight ARGB) into every one of its pixels.
class PatternPage : public CxSkinCtrl {
 public:
  explicit PatternPage(std::function<std::uint32_t(int, int)> pattern) : pattern_(std::move(pattern)) {}
  // Ignores the dirty rectangle and repaints the whole page. The bitmap wraps `pixels` without
  // copying them, so the vector is declared first and outlives it.
  void Paint(HDC dc, const RECT*) override {
    const int w = m_layout.width, h = m_layout.height;
    std::vector<std::uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = pattern_(x, y);
    Gdiplus::Bitmap image(w, h, w * 4, Gdiplus::PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels.data()));
    CSkinPaintFrame frame(this, dc);
    frame.Graphics()->DrawImage(&image, 0, 0, w, h);
  }

 private:
  std::function<std::uint32_t(int, int)> pattern_;
};

// Records the angle and a copy of each frame it renders; a test may render single angles.
class RecordingTransition : public CD3DTransition {
 public:
  using CD3DTransition::Present;
  using CD3DTransition::RenderFrame;
  // Play reaches this override through the virtual call. An entry is added to `frames` even when
  // there is no bitmap, so angles and frames stay the same length and an empty frame means that
  // nothing was drawn.
  void RenderFrame(float angle) override {
    angles.push_back(angle);
    CD3DTransition::RenderFrame(angle);
    std::vector<std::uint32_t> pixels;
    if (Gdiplus::Bitmap* bitmap = GetFrameBitmap()) {
      Gdiplus::BitmapData data;
      if (bitmap->LockBits(nullptr, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat32bppARGB, &data) == Gdiplus::Ok) {
        const auto* scan = static_cast<const std::uint32_t*>(data.Scan0);
        // Copies the frame as one unbroken run, which relies on a stride of Width * 4.
        pixels.assign(scan, scan + data.Width * data.Height);
        bitmap->UnlockBits(&data);
      }
    }
    frames.push_back(std::move(pixels));
  }
  std::vector<float> angles;
  std::vector<std::vector<std::uint32_t>> frames;
};

// Takes one byte of an ARGB value: shift 24 is alpha, 16 red, 8 green and 0 blue.
int Channel(std::uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

// Opaque, and different in neighbouring pixels, so an image displaced by one pixel is noticed: a
// step in x changes blue by 7 and a step in y changes green by 61, both modulo 256. Pattern(1, 1)
// is 0xFF203D07.
std::uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<std::uint32_t>((x * 29 + y * 3) & 0xFF) << 16 |
         static_cast<std::uint32_t>((y * 61) & 0xFF) << 8 | static_cast<std::uint32_t>((x * 7) & 0xFF);
}

// A page of the aspect at which the turned quad fills the viewport at 0 degrees: 245 x 33.
constexpr RECT kPageRect{10, 20, 255, 53};
// Must agree with kPageRect: 255 - 10 and 53 - 20.
constexpr int kPageWidth = 245, kPageHeight = 33;

class D3dTransitionTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    host_ = std::make_unique<SkinTestHost>(280, 80);
  }
  // The host goes before the count, so that nothing it holds is still alive. Tests that do not
  // call Release leave that to the transition's destructor, which has run by now, and this count
  // checks it as well.
  void TearDown() override {
    host_.reset();
    EXPECT_EQ(sim::d3d9::LiveObjects(), 0) << "every object of the 3D device is released";
    SkinTest::TearDown();
  }

  template <typename Page>
  Page* AddPage(Page* page, RECT rect = kPageRect, int id = 1) {
    return host_->Add(page, rect, nullptr, id);
  }
  // The presented pixel at page coordinates (x, y).
  std::uint32_t Shown(int x, int y) { return host_->Pixel(kPageRect.left + x, kPageRect.top + y); }

  std::unique_ptr<SkinTestHost> host_;
};

// Both directions move in steps of 3 near 0 degrees and of 10 further on, with the last step cut
// short at the end angle: 82 goes to 90, and 1 goes to 0. The angles are small whole numbers, so
// comparing the floats exactly is sound.
TEST_F(D3dTransitionTest, EachDirectionRendersTwelveFramesToItsEndAngleWithTheOverlayOverEvery) {
  ProbeControl* flat = AddPage(new ProbeControl(u"Flat", 0xFF204080), kPageRect, 1);
  ProbeControl* flipping = AddPage(new ProbeControl(u"Flipping", 0xFFC0C0C0), kPageRect, 2);
  ProbeControl* overlay = AddPage(new ProbeControl(u"Overlay", 0xFFFF0000), RECT{0, 0, 8, 8}, 3);
  struct Case {
    BOOL forward;
    std::vector<float> angles;
  } cases[] = {
      {TRUE, {3, 6, 9, 12, 22, 32, 42, 52, 62, 72, 82, 90}},
      {FALSE, {80, 70, 60, 50, 40, 30, 20, 10, 7, 4, 1, 0}},
  };
  for (const Case& c : cases) {
    RecordingTransition transition;
    transition.SetPages(flat, flipping);
    transition.SetOverlay(overlay);
    ASSERT_TRUE(transition.Init());
    EXPECT_TRUE(transition.Init()) << "again: at once";
    // Both counters are read after Init and compared as differences, so neither painting during
    // Init nor the previous direction on the same host is counted.
    const unsigned presents = host_->Presents();
    const int overlayPaints = overlay->paints;
    transition.Play(c.forward);
    EXPECT_EQ(transition.angles, c.angles);
    EXPECT_EQ(host_->Presents() - presents, 12u);
    EXPECT_EQ(overlay->paints - overlayPaints, 12);
    // The overlay covers 0 to 8 in both axes while the page starts at (10, 20), so this pixel lies
    // outside the page.
    EXPECT_EQ(host_->Pixel(4, 4), 0xFFFF0000u) << "the overlay over the last frame";
    transition.Release();
  }
}

TEST_F(D3dTransitionTest, AtZeroDegreesThePageReappearsPixelForPixel) {
  // The comparison below holds only at this aspect, 245 / 33. A changed kPageRect stops the test
  // here instead of failing later on pixels.
  ASSERT_NEAR(static_cast<double>(kPageWidth) / kPageHeight, 7.4242425, 1e-6);
  PatternPage* flat = AddPage(new PatternPage([](int, int) { return 0xFF000000u; }), kPageRect, 1);
  PatternPage* flipping = AddPage(new PatternPage(Pattern), kPageRect, 2);
  RecordingTransition transition;
  transition.SetPages(flat, flipping);
  ASSERT_TRUE(transition.Init());
  // Backward is the direction that ends at 0 degrees, so the window is left showing the frame to
  // compare.
  transition.Play(FALSE);
  ASSERT_EQ(transition.angles.back(), 0.0f);
  int worst = 0;
  for (int y = 0; y < kPageHeight; ++y)
    for (int x = 0; x < kPageWidth; ++x) {
      const std::uint32_t want = Pattern(x, y), got = Shown(x, y);
      // Alpha is compared too. `worst` carries over between pixels, and the assertion stops at the
      // first one that is off by more than 1.
      for (int shift : {0, 8, 16, 24}) worst = std::max(worst, std::abs(Channel(got, shift) - Channel(want, shift)));
      ASSERT_LE(worst, 1) << "at " << x << "," << y;
    }
}

TEST_F(D3dTransitionTest, AtNinetyDegreesOnlyTheFlatPageShowsBesideTheEdgeOnLine) {
  ProbeControl* flat = AddPage(new ProbeControl(u"Flat", 0xFF204080), kPageRect, 1);
  ProbeControl* flipping = AddPage(new ProbeControl(u"Flipping", 0xFFC0C0C0), kPageRect, 2);
  RecordingTransition transition;
  transition.SetPages(flat, flipping);
  ASSERT_TRUE(transition.Init());
  transition.Play(TRUE);
  ASSERT_EQ(transition.angles.back(), 90.0f);
  // Rows with at least one pixel that is not the flat page's colour; the break lists each such row
  // once. An edge-on page may leave a thin line at the middle, row 16 of 33, and a list without
  // rows passes too.
  std::vector<int> otherRows;
  for (int y = 0; y < kPageHeight; ++y)
    for (int x = 0; x < kPageWidth; ++x)
      if (Shown(x, y) != 0xFF204080u) {
        otherRows.push_back(y);
        break;
      }
  EXPECT_LE(otherRows.size(), 2u);
  for (int y : otherRows) EXPECT_NEAR(y, kPageHeight / 2, 1);
}

// Turned by 60 degrees and shrunk by s = 0.8667, the page's normal goes through the inverse transpose of
// world x view: (0, -sin / s, cos) normalised has z = 0.447, so grey 200 shows as 89 (not 100 for cos 60).
TEST_F(D3dTransitionTest, AtSixtyDegreesTheShrunkPageIsLitThroughItsNormalsInverseTranspose) {
  PatternPage* flipping = AddPage(new PatternPage([](int, int) { return 0xFFC8C8C8u; }), kPageRect, 2);
  RecordingTransition transition;
  // Without a flat page the area around the turned page keeps alpha 0, which is how the loop below
  // tells the two apart.
  transition.SetPages(nullptr, flipping);
  ASSERT_TRUE(transition.Init());
  // Renders this one angle directly, without running Play.
  transition.RenderFrame(60);
  const std::vector<std::uint32_t>& frame = transition.frames.back();
  int covered = 0;
  for (std::uint32_t p : frame) {
    if (Channel(p, 24) == 0) continue;  // outside the turned page
    ++covered;
    EXPECT_EQ(Channel(p, 24), 255);
    // The tolerance of 2 still tells 89 from the 100 that the plain cosine would give.
    for (int shift : {0, 8, 16}) ASSERT_NEAR(Channel(p, shift), 89, 2);
  }
  // Guards against a frame with hardly any covered pixels, on which the loop would check next to
  // nothing: more than 2021 of the 8085 must be covered.
  EXPECT_GT(covered, kPageWidth * kPageHeight / 4);
  EXPECT_NEAR(Channel(Shown(kPageWidth / 2, kPageHeight / 2), 16), 89, 2);
}

TEST_F(D3dTransitionTest, AHalfTransparentDialogPresentsTheFramesWithConstantAlpha127) {
  ProbeControl* flat = AddPage(new ProbeControl(u"Flat", 0xFF204080), kPageRect, 1);
  ProbeControl* flipping = AddPage(new ProbeControl(u"Flipping", 0xFFC0C0C0), kPageRect, 2);
  // 255 * 50 / 100 is 127 in whole numbers, the constant alpha expected below.
  host_->Dialog().SetTransparency(50, FALSE);
  RecordingTransition transition;
  transition.SetPages(flat, flipping);
  ASSERT_TRUE(transition.Init());
  const unsigned presents = host_->Presents();
  transition.Play(TRUE);
  // The count has to rise first, so that the alpha read next comes from a window shown after Play
  // began.
  ASSERT_GT(host_->Presents(), presents);
  EXPECT_EQ(host_->PresentedAlpha(), 127);
}

TEST_F(D3dTransitionTest, InitFailsWithoutAPageAreaAHostOrTheDevicesModule) {
  ProbeControl* flat = AddPage(new ProbeControl(u"Flat", 0xFF204080), kPageRect, 1);
  ProbeControl* flipping = AddPage(new ProbeControl(u"Flipping", 0xFFC0C0C0), kPageRect, 2);
  // Its width is zero (10 to 10) although its height is 33; one empty dimension is enough to make
  // Init fail.
  ProbeControl* empty = AddPage(new ProbeControl(u"Empty"), RECT{10, 20, 10, 53}, 3);
  // Not added to the host, so it has no window.
  ProbeControl unplaced(u"Unplaced");
  struct Case {
    const char* what;
    CLayerWnd* flipping;
    bool hideModule;
  } cases[] = {
      {"a page rect of zero size", empty, false},
      {"a page without a host window", &unplaced, false},
      {"no d3d9.dll", flipping, true},
  };
  for (const Case& c : cases) {
    // This setting outlasts the transition, so it is set anew for each case and switched back
    // after the loop. The checks in the loop are EXPECT rather than ASSERT, because an early
    // return would leave the module hidden for later tests.
    sim::d3d9::SetModuleHidden(c.hideModule);
    RecordingTransition transition;
    transition.SetPages(flat, c.flipping);
    EXPECT_FALSE(transition.Init()) << c.what;
    transition.Play(TRUE);
    // Play goes through its twelve angles even after a failed Init, and each leaves an empty
    // frame. The size is tested first because back() needs a non-empty vector.
    EXPECT_TRUE(transition.angles.size() == 12 && transition.frames.back().empty()) << c.what << ": nothing is drawn";
    transition.Release();
  }
  sim::d3d9::SetModuleHidden(false);
}

// Presenting a given device context puts its pixels, not the frame, at the page's place, under the overlay.
TEST_F(D3dTransitionTest, PresentingADeviceContextCopiesItToThePageUnderTheOverlay) {
  ProbeControl* flat = AddPage(new ProbeControl(u"Flat", 0xFF204080), kPageRect, 1);
  ProbeControl* flipping = AddPage(new ProbeControl(u"Flipping", 0xFFC0C0C0), kPageRect, 2);
  // Lies inside the page this time: less the page's origin (10, 20), it covers 2 to 10 in both
  // axes.
  ProbeControl* overlay = AddPage(new ProbeControl(u"Overlay", 0xFFFF0000), RECT{12, 22, 20, 30}, 3);
  RecordingTransition transition;
  transition.SetPages(flat, flipping);
  transition.SetOverlay(overlay);
  ASSERT_TRUE(transition.Init());

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = kPageWidth;
  // A negative height makes the bitmap top-down, so row y starts at y * kPageWidth in `bits`.
  info.bmiHeader.biHeight = -kPageHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC source = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < kPageHeight; ++y)
    for (int x = 0; x < kPageWidth; ++x) pixels[y * kPageWidth + x] = Pattern(x, y);
  HGDIOBJ previous = SelectObject(source, bitmap);

  const unsigned presents = host_->Presents();
  // No frame has been rendered by this test, so the pattern can reach the window only from
  // `source`.
  transition.Present(source);
  EXPECT_EQ(host_->Presents() - presents, 1u);
  for (int y = 0; y < kPageHeight; ++y)
    for (int x = 0; x < kPageWidth; ++x) {
      const bool underOverlay = x >= 2 && x < 10 && y >= 2 && y < 10;
      // The match is exact, with no tolerance, since the pixels are copied and not drawn by the 3D
      // device.
      ASSERT_EQ(Shown(x, y), underOverlay ? 0xFFFF0000u : Pattern(x, y)) << "at " << x << "," << y;
    }
  // The bitmap must be deselected before it is deleted, as GDI does not delete one that is still
  // selected into a device context.
  SelectObject(source, previous);
  DeleteObject(bitmap);
  DeleteDC(source);
  transition.Release();
}

// Blending is off for the flat page in every frame, so the first frame does not draw a translucent flat
// page darker (over the cleared target) than the frames after it.
TEST_F(D3dTransitionTest, TheFirstFrameDrawsATranslucentFlatPageAsTheOthersDo) {
  // Alpha 0x80 marks the flat page's pixels, and green follows x, so columns differ.
  PatternPage* flat = AddPage(new PatternPage([](int x, int) { return 0x80000000u | (x & 0xFF) << 8 | 0xC0; }), kPageRect, 1);
  PatternPage* flipping = AddPage(new PatternPage([](int, int) { return 0xFF3060A0u; }), kPageRect, 2);
  RecordingTransition transition;
  transition.SetPages(flat, flipping);
  ASSERT_TRUE(transition.Init());
  // Backward starts at 80 and 70 degrees, where the flipping page is nearly edge-on and leaves
  // much of the flat page in view.
  transition.Play(FALSE);
  const std::vector<std::uint32_t>& first = transition.frames[0];
  const std::vector<std::uint32_t>& second = transition.frames[1];
  ASSERT_EQ(first.size(), second.size());
  // Where neither frame's (opaque) flipping page lies.
  int compared = 0;
  for (size_t i = 0; i < first.size(); ++i) {
    // Alpha 255 in either frame means that the opaque flipping page lies there, so the pixel says
    // nothing about the flat one.
    if (Channel(first[i], 24) == 255 || Channel(second[i], 24) == 255) continue;
    ++compared;
    ASSERT_EQ(first[i], second[i]) << "pixel " << i % kPageWidth << "," << i / kPageWidth;
  }
  // Also fails when both frames are empty, which the size comparison alone would let through.
  EXPECT_GT(compared, kPageWidth * kPageHeight / 3);
}

}  // namespace
