// What the framework's windows and the controls show in screenshots.
#include "platform/gui/gdi/display.h"
#include "platform/mfc/tests/framework_test_support.h"
#include "platform/testing/image_probes.h"

namespace {

using namespace mfc_test;
using sample::CSampleDialog;
using sim::testing::BoundsOfColor;
using sim::testing::BoundsOfInk;

// COLORREF holds red in its low byte, while image pixels are 0xAARRGGBB, so red and blue trade
// places and the alpha is set to opaque. RGB(1, 2, 3) is 0x00030201 and becomes 0xFF010203, which
// can be compared with a pixel of a snapshot.
std::uint32_t Argb(COLORREF c) {
  return 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}
std::uint32_t Sys(int index) { return Argb(GetSysColor(index)); }

// A template rectangle of the sample dialog (dialog units) on the screen.
RECT OnScreen(HWND dialog, int x, int y, int cx, int cy) {
  // MapDialogRect scales left, top, right and bottom one by one, so the size is turned into
  // corners first. The result is still relative to the client area, hence the shift by the client
  // origin.
  RECT r{x, y, x + cx, y + cy};
  MapDialogRect(dialog, &r);
  POINT origin{0, 0};
  ClientToScreen(dialog, &origin);
  return RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
}

RECT Grow(RECT r, int by) { return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// The box of what differs from `background` around `expected`, in screen coordinates.
std::optional<RECT> InkAround(const sim::gui::Image& screen, RECT expected, std::uint32_t background) {
  // The margin of 3 pixels makes a control that is drawn too large show up as a box that is too
  // large. Crop counts from the area's corner, so the area's left and top are added back: a box
  // starting at 3 in the crop starts at expected.left on the screen.
  const RECT area = Grow(expected, 3);
  auto box = BoundsOfInk(sim::gui::Crop(screen, area), background);
  if (box) *box = RECT{box->left + area.left, box->top + area.top, box->right + area.left, box->bottom + area.top};
  return box;
}

::testing::AssertionResult Near(const std::optional<RECT>& actual, const RECT& expected) {
  if (!actual) return ::testing::AssertionFailure() << "nothing drawn";
  const RECT& a = *actual;
  // Each edge may be off by one pixel by itself, to absorb the rounding of dialog units, so a
  // width may differ by up to two.
  if (std::abs(a.left - expected.left) <= 1 && std::abs(a.top - expected.top) <= 1 &&
      std::abs(a.right - expected.right) <= 1 && std::abs(a.bottom - expected.bottom) <= 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "drawn at {" << a.left << "," << a.top << "," << a.right << "," << a.bottom
                                       << "}, expected {" << expected.left << "," << expected.top << ","
                                       << expected.right << "," << expected.bottom << "}";
}

TEST_F(FrameworkTest, TheSampleDialogShowsEachControlAtItsTemplateRectangle) {
  CSampleDialog dialog;
  StartUi([&] { dialog.DoModal(); });
  // The handle is read right after StartUi, so the dialog has to exist by the time that call
  // returns. DoModal itself blocks until the dialog ends.
  const HWND d = dialog.m_hWnd;
  const sim::gui::Image screen = sim::gui::DesktopSnapshot();
  const std::uint32_t face = Sys(COLOR_BTNFACE);
  struct Case {
    const char* what;
    RECT expected;
  };
  const Case cases[] = {
      {"read-only edit", OnScreen(d, 60, 18, 126, 12)},
      {"second edit", OnScreen(d, 60, 34, 126, 12)},
      {"push button", OnScreen(d, 7, 102, 44, 14)},
      {"disabled button", OnScreen(d, 55, 102, 44, 14)},
      {"default button", OnScreen(d, 103, 102, 44, 14)},
      {"cancel button", OnScreen(d, 151, 102, 44, 14)},
  };
  for (const Case& c : cases) EXPECT_TRUE(Near(InkAround(screen, c.expected, face), c.expected)) << c.what;

  // The drop-down list's field: the template's width, the field's own height.
  RECT combo = OnScreen(d, 7, 76, 100, 60);
  // In a combo box's template the height also covers the opened list, so the 60 units say nothing
  // about the closed field.
  combo.bottom = combo.top + 21;
  EXPECT_TRUE(Near(InkAround(screen, combo, face), combo)) << "drop-down list";

  // The group box's frame runs through its caption's middle, 6 pixels down.
  const RECT group = OnScreen(d, 7, 7, 186, 62);
  const auto groupInk = InkAround(screen, group, face);
  ASSERT_TRUE(groupInk.has_value());
  // The caption's letters may rise above the frame line, so the top edge found in the ink is
  // replaced by the expected one and only the other three edges count. The next check looks at the
  // top line itself, near the right end where the caption does not reach.
  EXPECT_TRUE(Near(RECT{groupInk->left, group.top, groupInk->right, groupInk->bottom}, group)) << "group box";
  EXPECT_EQ(screen.At(group.right - 2, group.top + 6), Sys(COLOR_BTNSHADOW)) << "the frame's top line";

  // Captions: black on an enabled button, the disabled colour on a disabled one.
  const auto darkest = [&](RECT r) {
    // The start value is above the largest possible sum, 3 * 255 = 765, so the first pixel
    // replaces it. The inset of 3 pixels keeps the button's dark edges from being taken for the
    // caption.
    int best = 1 << 30;
    std::uint32_t found = 0;
    for (int y = r.top + 3; y < r.bottom - 3; ++y)
      for (int x = r.left + 3; x < r.right - 3; ++x) {
        const std::uint32_t p = screen.At(x, y);
        const int sum = static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
        if (sum < best) best = sum, found = p;
      }
    return found;
  };
  EXPECT_TRUE(sim::testing::ChannelsNear(darkest(OnScreen(d, 7, 102, 44, 14)), Sys(COLOR_BTNTEXT), 40));
  EXPECT_TRUE(sim::testing::ChannelsNear(darkest(OnScreen(d, 55, 102, 44, 14)), Sys(COLOR_GRAYTEXT), 40))
      << "the disabled button's caption";

  // The bitmap at its real size from the template's corner.
  const RECT at = OnScreen(d, 120, 74, 20, 20);
  const RECT picture{at.left, at.top, at.left + sample::kBitmapWidth, at.top + sample::kBitmapHeight};
  EXPECT_TRUE(Near(BoundsOfColor(screen, 0xFF2040C0u), picture)) << "bitmap";

  // Range 0 to 3 at position 2: two thirds of the inner width.
  RECT inner;
  GetClientRect(dialog.m_progress.m_hWnd, &inner);
  // A RECT is two POINTs in a row, so both corners are mapped in one call; the null target means
  // the screen.
  MapWindowPoints(dialog.m_progress.m_hWnd, nullptr, reinterpret_cast<POINT*>(&inner), 2);
  dialog.m_progress.SetPos(2);
  Settle();
  const auto bar = BoundsOfColor(sim::gui::Crop(sim::gui::DesktopSnapshot(), inner), Sys(COLOR_HIGHLIGHT));
  ASSERT_TRUE(bar.has_value());
  EXPECT_NEAR(bar->right - bar->left, (inner.right - inner.left) * 2 / 3, 1);
  EXPECT_EQ(bar->bottom - bar->top, inner.bottom - inner.top);
  // The member bound by DDX_Control moves the bar seen next.
  dialog.m_progress.SetPos(1);
  Settle();
  const auto third = BoundsOfColor(sim::gui::Crop(sim::gui::DesktopSnapshot(), inner), Sys(COLOR_HIGHLIGHT));
  ASSERT_TRUE(third.has_value());
  // Going back from 2 to 1 also shows that the part of the bar no longer covered is erased.
  EXPECT_NEAR(third->right - third->left, (inner.right - inner.left) / 3, 1);

  // The dialog runs on another thread and refers to the local object, so it has to be closed and
  // joined before this function returns.
  PostMessageW(d, WM_CLOSE, 0, 0);
  JoinUi();
}

// Paints a red block of 50 by 30 at (10, 10) by way of an off-screen bitmap.
class CRedWindow : public CWnd {
 protected:
  afx_msg void OnPaint() {
    // CPaintDC begins and ends the paint, which clears the update region; without it WM_PAINT
    // would keep coming.
    CPaintDC dc(this);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap bitmap;
    // The bitmap is made to match the window's DC. A new memory DC holds a monochrome bitmap, so
    // matching that one would lose the red.
    bitmap.CreateCompatibleBitmap(&dc, 50, 30);
    CBitmap* old = memory.SelectObject(&bitmap);
    memory.FillSolidRect(0, 0, 50, 30, RGB(255, 0, 0));
    dc.BitBlt(10, 10, 50, 30, &memory, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while it is selected, and `bitmap` is destroyed before `memory`,
    // so the old one goes back first.
    memory.SelectObject(old);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CRedWindow, CWnd)
  ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(FrameworkTest, AMemoryDcBlitShowsInTheNextScreenshot) {
  CRedWindow window;
  ASSERT_TRUE(window.CreateEx(0, AfxRegisterWndClass(0, nullptr, GetSysColorBrush(COLOR_WINDOW)), u"", WS_POPUP,
                              100, 100, 120, 80, nullptr, nullptr));
  window.ShowWindow(SW_SHOW);
  // Sends WM_PAINT at once, so the block is drawn before the snapshot is taken.
  window.UpdateWindow();
  const auto red = BoundsOfColor(sim::gui::DesktopSnapshot(), 0xFFFF0000u);
  ASSERT_TRUE(red.has_value());
  // The popup has no frame, so its client area starts at (100, 100); the blit's offset of 10 gives
  // 110, and adding 50 and 30 gives 160 and 140.
  EXPECT_TRUE(Near(red, RECT{110, 110, 160, 140}));
  window.DestroyWindow();
}

TEST_F(FrameworkTest, APopupOfAnOwnDcClassKeepsOneDc) {
  CWnd popup;
  ASSERT_TRUE(popup.CreateEx(0, AfxRegisterWndClass(CS_OWNDC), u"", WS_POPUP | WS_VISIBLE, 0, 0, 60, 40, nullptr, nullptr));
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  WCHAR name[256];
  // AfxRegisterWndClass makes up the class name, so it is read back from the window.
  GetClassNameW(popup.m_hWnd, name, 256);
  ASSERT_TRUE(GetClassInfoExW(AfxGetInstanceHandle(), name, &info));
  EXPECT_TRUE(info.style & CS_OWNDC) << "the class style is kept";
  CDC* first = popup.GetDC();
  const HDC kept = first->GetSafeHdc();
  first->SetTextColor(RGB(1, 2, 3));
  popup.ReleaseDC(first);
  // A DC from the common pool would come back with default attributes, so the text colour tells a
  // kept DC from a fresh one even if the handles happened to match.
  CDC* second = popup.GetDC();
  EXPECT_EQ(second->GetSafeHdc(), kept);
  EXPECT_EQ(GetTextColor(second->GetSafeHdc()), RGB(1, 2, 3)) << "what was set stays";
  popup.ReleaseDC(second);
  popup.DestroyWindow();
}

}  // namespace
