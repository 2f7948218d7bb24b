// The clipboard, system metrics and parameters, monitors and colours.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gui/tests/gui_test_support.h"
#include "platform/win32/error.h"

namespace {

using namespace gui_test;

class ServicesTest : public GuiTest {};

// Makes a moveable block holding the text and a terminating zero; u"x" takes two WCHARs. The
// caller owns the block until SetClipboardData accepts it.
HGLOBAL TextBlock(std::u16string_view text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
  auto* data = static_cast<WCHAR*>(GlobalLock(block));
  std::memcpy(data, text.data(), text.size() * sizeof(WCHAR));
  data[text.size()] = 0;
  GlobalUnlock(block);
  return block;
}

// Opens and closes the clipboard itself, so call it while the clipboard is closed. The marker text
// tells a failed open from a clipboard without text, which gives an empty string.
std::u16string ClipboardText() {
  if (!OpenClipboard(nullptr)) return u"<closed>";
  std::u16string text;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    // The text is copied while the block is locked. The block still belongs to the clipboard, so
    // it is unlocked but not freed.
    text = static_cast<const WCHAR*>(GlobalLock(static_cast<HGLOBAL>(block)));
    GlobalUnlock(static_cast<HGLOBAL>(block));
  }
  CloseClipboard();
  return text;
}

TEST_F(ServicesTest, TheClipboardRoundTripsTextAndTheFailureSwitchChangesNothing) {
  HWND window = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  // The refused block stays with the caller and is the one counted at the end of the test.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, TextBlock(u"x")), nullptr) << "not open";
  ASSERT_TRUE(OpenClipboard(window));
  // Emptying makes the window that opened the clipboard its owner, which GetClipboardOwner
  // confirms below.
  ASSERT_TRUE(EmptyClipboard());
  // The speaker symbol lies outside the basic plane and takes two UTF-16 units, so the round trip
  // covers a surrogate pair too.
  const std::u16string text = u"Gain \U0001F50A 3 dB";
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, TextBlock(text)), nullptr);
  CloseClipboard();
  EXPECT_EQ(GetClipboardOwner(), window);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(ClipboardText(), text);

  sim::gui::SetClipboardOpenFails(true);
  EXPECT_FALSE(OpenClipboard(window));
  // Emptying needs an open clipboard, so it fails along with the open and the stored text
  // survives.
  EXPECT_FALSE(EmptyClipboard());
  sim::gui::SetClipboardOpenFails(false);
  EXPECT_EQ(ClipboardText(), text);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Emptying releases the block the clipboard had taken over. Of the two blocks allocated, only
  // the refused one remains.
  EmptyClipboard();
  CloseClipboard();
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(sim::GlobalBlockCount(), 1u) << "the rejected block is still the caller's";
}

TEST_F(ServicesTest, MetricsAndParametersHaveTheirDefaultsAndChangesAreAnnounced) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  EXPECT_EQ(GetSystemMetrics(SM_CXDOUBLECLK), 4);
  EXPECT_GT(GetSystemMetrics(SM_CYCAPTION), 0);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  // The work area ends 40 pixels above the bottom of the 1080 pixel screen.
  EXPECT_EQ(work.bottom, 1040);
  int delay = -1, speed = -1;
  SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
  SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
  EXPECT_EQ(delay, 1);
  EXPECT_EQ(speed, 31);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  // A negative lfHeight gives the character height rather than the cell height.
  EXPECT_LT(metrics.lfStatusFont.lfHeight, 0);
  // cbSize tells the call which structure layout it is given, so a size that matches none is
  // refused.
  metrics.cbSize = 500;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0));
  EXPECT_EQ(GetCaretBlinkTime(), 530u);
  EXPECT_EQ(GetDoubleClickTime(), 500u);
  EXPECT_EQ(GetDpiForSystem(), 96u);
  // Colours are stored as 0x00BBGGRR: here red and green are 0xFF and blue is 0xE1, a pale yellow.
  EXPECT_EQ(GetSysColor(COLOR_INFOBK), 0xE1FFFFu);

  // The window must exist before the settings change, or it would miss the announcements counted
  // below.
  HWND window = MakeWindow(WS_POPUP, 0, {0, 0, 10, 10});
  sim::gui::SetKeyboardDelay(3);
  sim::gui::SetSysColor(COLOR_INFOTEXT, 0x123456);
  sim::gui::Pump();
  SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
  EXPECT_EQ(delay, 3);
  EXPECT_EQ(GetSysColor(COLOR_INFOTEXT), 0x123456u);
  EXPECT_EQ(Messages(window, {WM_SETTINGCHANGE}).size(), 2u);
}

TEST_F(ServicesTest, MonitorsAnswerForPointsRectanglesAndWindows) {
  // Each entry holds the full rectangle, then the work area. The second monitor continues at x =
  // 1920 and ends at 3200, which gives the virtual screen its width.
  sim::gui::SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}, {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}}});
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  HMONITOR primary = MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL);
  HMONITOR second = MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL);
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(primary, second);
  EXPECT_EQ(MonitorFromPoint(POINT{-50, 10}, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 10}, MONITOR_DEFAULTTONEAREST), second);
  // Spans x from 1800 to 2100: 120 pixels on the first monitor and 180 on the second, so the
  // larger share decides.
  RECT mostlySecond{1800, 0, 2100, 100};
  EXPECT_EQ(MonitorFromRect(&mostlySecond, MONITOR_DEFAULTTONEAREST), second);
  HWND window = MakeWindow(WS_POPUP, 0, {1950, 10, 2000, 60});
  EXPECT_EQ(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), second);
  MONITORINFOEXW info{};
  // The larger cbSize asks for the extended form, which adds szDevice. The plain structure below
  // gets the same call without a name.
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(second, reinterpret_cast<MONITORINFO*>(&info)));
  EXPECT_EQ(info.rcMonitor.left, 1920);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY2");
  MONITORINFO plain{};
  plain.cbSize = sizeof plain;
  ASSERT_TRUE(GetMonitorInfoW(primary, &plain));
  EXPECT_EQ(plain.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(plain.rcWork.bottom, 1040);
}

}  // namespace
