// The taskbar: its windows at each edge, notification icons kept, drawn and clicked, the accessibility
// tree that finds an icon's button, application bars and display-mode changes.
#include <gtest/gtest.h>

#include <memory>

#include "platform/gui/control_look.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/shell/accessibility.h"
#include "platform/gui/shell/shell_api.h"
#include "platform/gui/shell/taskbar.h"
#include "platform/gui/system_metrics.h"
#include "platform/gui/tests/gui_test_support.h"
#include "platform/testing/image_probes.h"
#include "platform/win32/error.h"

namespace {

using gui_test::MakeWindow;
using sim::gui::TaskbarEdge;

// Drives the taskbar through the shell calls a program makes and checks window rectangles, kept
// icon records, snapshot pixels, traced messages and the accessibility tree. The fixture gives
// each test an owner window that icons and application bars name as their receiver, and its
// teardown removes the taskbar. Record builds the icon data, Shell_NotifyIconW hands it over, and
// NotifyIcons returns the button rectangles that the drawing, click and accessibility tests aim
// at. Painting and posted messages need the thread to pump, so RunFor or Pump stands between an
// action and a check of its effect.
constexpr UINT kCallback = WM_USER + 100;
// Opaque red as 0xAARRGGBB: alpha FF, red FF, green and blue 0.
constexpr std::uint32_t kRed = 0xFFFF0000u;

// A solid 32 by 32 picture, so a probe anywhere inside the drawn icon must read kRed. AdoptIcon
// takes over the object; the tests give the handle back with DestroyIcon.
HICON RedIcon() {
  auto icon = std::make_unique<HICON__>();
  icon->width = icon->height = 32;
  icon->argb.assign(32 * 32, kRed);
  return sim::gui::AdoptIcon(std::move(icon));
}

// Fields not set here stay zero. The tip must fit szTip together with its null, since the copy
// goes by the tip's own length: "x" copies two units. NIF_ICON is set even when the icon is null,
// and such a record can still be added.
NOTIFYICONDATAW Record(HWND window, UINT id, HICON icon, const char16_t* tip) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = id;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kCallback;
  data.hIcon = icon;
  std::char_traits<char16_t>::copy(data.szTip, tip, std::char_traits<char16_t>::length(tip) + 1);
  return data;
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// For an even width this is the first pixel past the middle: 0 to 40 gives 20, with 20 pixels
// before it and 19 after. The probes below count on that when they take c - 8 as the first and c +
// 7 as the last of 16 pixels.
POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

class TaskbarTest : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    sim::gui::InstallControlLook();
    owner_ = MakeWindow(WS_POPUP, 0, RECT{100, 100, 300, 300});
  }
  // The refusal switch is kept outside the fixture, so it is reset here or a later test's NIM_ADD
  // could fail. The base class goes last because the calls before it still use the GUI it set up.
  void TearDown() override {
    sim::gui::RemoveTaskbar();
    sim::gui::SetNotifyIconRefusal(false);
    DestroyWindow(owner_);
    GuiTest::TearDown();
  }
  // Receives the callback messages of the icons and application bars; the tests read them from its
  // message trace.
  HWND owner_ = nullptr;
};

TEST_F(TaskbarTest, WindowsStandAtTheChosenEdgeWithTheNotificationAreaAtTheFarEnd) {
  // The expected rectangles follow from the current screen size, with a bar 40 thick and a
  // notification area 200 long. At 1280 by 720 the bottom bar is {0, 680, 1280, 720} and its
  // notification area {1080, 680, 1280, 720}.
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    TaskbarEdge edge;
    RECT tray;
    RECT notify;
  } cases[] = {
      {TaskbarEdge::Bottom, {0, h - 40, w, h}, {w - 200, h - 40, w, h}},
      {TaskbarEdge::Top, {0, 0, w, 40}, {w - 200, 0, w, 40}},
      {TaskbarEdge::Left, {0, 0, 40, h}, {0, h - 200, 40, h}},
      {TaskbarEdge::Right, {w - 40, 0, w, h}, {w - 40, h - 200, w, h}},
  };
  for (const Case& c : cases) {
    // The bar of the previous edge is still up here, so the loop also covers moving from one edge
    // to another.
    sim::gui::ShowTaskbar(c.edge);
    HWND tray = FindWindowW(u"Shell_TrayWnd", u"");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray, sim::gui::TaskbarWindow());
    HWND notify = FindWindowExW(tray, nullptr, u"TrayNotifyWnd", u"");
    // A null title matches any title, so the pager and the toolbar are found by class alone, each
    // inside the window found before it.
    HWND pager = FindWindowExW(notify, nullptr, u"SysPager", nullptr);
    HWND toolbar = FindWindowExW(pager, nullptr, u"ToolbarWindow32", nullptr);
    ASSERT_TRUE(notify && pager && toolbar);
    RECT r;
    GetWindowRect(tray, &r);
    EXPECT_TRUE(Same(r, c.tray)) << int(c.edge);
    GetWindowRect(notify, &r);
    EXPECT_TRUE(Same(r, c.notify)) << int(c.edge);
    EXPECT_TRUE(IsWindowVisible(toolbar));
  }
  sim::gui::RemoveTaskbar();
  EXPECT_FALSE(FindWindowW(u"Shell_TrayWnd", u""));
  EXPECT_FALSE(sim::gui::TaskbarWindow());
}

TEST_F(TaskbarTest, IconsAreKeptWithTheirFieldsAndEachAddOrDeleteIsChecked) {
  HICON icon = RedIcon();
  NOTIFYICONDATAW data = Record(owner_, 484, icon, u"Orlo Tessary");
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data)) << "no taskbar is up";
  sim::gui::ShowTaskbar(TaskbarEdge::Bottom);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  DestroyIcon(icon);  // the taskbar keeps its own copy
  auto icons = sim::gui::NotifyIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].window, owner_);
  EXPECT_EQ(icons[0].id, 484u);
  EXPECT_EQ(icons[0].callbackMessage, kCallback);
  EXPECT_EQ(icons[0].tip, u"Orlo Tessary");
  // The icon handle is destroyed by now, so these image checks read the taskbar's copy.
  EXPECT_EQ(icons[0].image.width, 32);
  ASSERT_FALSE(icons[0].image.argb.empty());
  EXPECT_EQ(icons[0].image.argb[0], kRed);

  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data)) << "the same window and id twice";
  NOTIFYICONDATAW small = Record(owner_, 7, nullptr, u"x");
  // Id 7 is not in use and the window is valid, so the changed cbSize alone accounts for the
  // failure. The next record does the same with a handle that names no window.
  small.cbSize = 956;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &small));
  NOTIFYICONDATAW noWindow = Record(reinterpret_cast<HWND>(0x1234), 7, nullptr, u"x");
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &noWindow));
  // NIM_MODIFY is expected to fail even though this window and id are present.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
  // The same record is refused and then accepted. The second add also shows that a refused one
  // leaves nothing behind, or it would fail as a duplicate.
  sim::gui::SetNotifyIconRefusal(true);
  NOTIFYICONDATAW other = Record(owner_, 485, nullptr, u"second");
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &other)) << "refused";
  sim::gui::SetNotifyIconRefusal(false);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &other));
  EXPECT_EQ(sim::gui::NotifyIcons().size(), 2u);

  // Deletion needs just the size, the window and the id; no flags are set.
  NOTIFYICONDATAW remove{};
  remove.cbSize = sizeof remove;
  remove.hWnd = owner_;
  remove.uID = 484;
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &remove));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &remove)) << "deleted already";
  icons = sim::gui::NotifyIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, u"second");

  // A tip that fills the field keeps 127 characters.
  NOTIFYICONDATAW full = Record(owner_, 9, nullptr, u"");
  // Overwrites the null that Record copied as well, so the field holds no terminator and the
  // reader has to stop by its length.
  std::fill(std::begin(full.szTip), std::end(full.szTip), u'a');
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &full));
  EXPECT_EQ(sim::gui::NotifyIcons().back().tip.size(), 127u);
  sim::gui::RemoveTaskbar();
  // The icons go with the taskbar; a new one starts with an empty list.
  EXPECT_TRUE(sim::gui::NotifyIcons().empty());
}

TEST_F(TaskbarTest, ScreenshotsShowTheIconAndItGoesWithItsDeletion) {
  sim::gui::ShowTaskbar(TaskbarEdge::Bottom);
  HICON icon = RedIcon();
  NOTIFYICONDATAW data = Record(owner_, 484, icon, u"Orlo Tessary");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  sim::gui::RunFor(sim::Ms(50));
  // Copied before the deletion below, because the icon's record is gone afterwards and the same
  // spot has to be probed again.
  const RECT button = sim::gui::NotifyIcons().at(0).button;
  const POINT c = Centre(button);
  // The 32-pixel icon is drawn at 16 by 16 about the button's centre. With the centre at (100,
  // 700) the region is 92 to 108 by 692 to 708, right and bottom excluded.
  const RECT drawn{c.x - 8, c.y - 8, c.x + 8, c.y + 8};
  EXPECT_TRUE(sim::testing::RegionIs(sim::gui::DesktopSnapshot(), drawn, kRed));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  sim::gui::RunFor(sim::Ms(50));
  EXPECT_FALSE(sim::testing::PixelIs(sim::gui::DesktopSnapshot(), c, kRed));
  DestroyIcon(icon);
}

// An icon's transparent pixels show the taskbar through them, its opaque ones cover it.
TEST_F(TaskbarTest, AnIconsTransparentCornersShowTheTaskbarBehindThem) {
  sim::gui::ShowTaskbar(TaskbarEdge::Bottom);
  auto disc = std::make_unique<HICON__>();
  disc->width = disc->height = 32;
  disc->argb.assign(32 * 32, 0u);
  // Rows and columns 8 to 23 are opaque, the rest has alpha 0. Halved to 16 pixels the square
  // covers 4 to 11, which is c - 4 up to but not including c + 4, so the probe of c - 3 to c + 3
  // stays one pixel inside it.
  for (int y = 8; y < 24; ++y)
    for (int x = 8; x < 24; ++x) disc->argb[size_t(y) * 32 + x] = kRed;
  HICON icon = sim::gui::AdoptIcon(std::move(disc));
  NOTIFYICONDATAW data = Record(owner_, 484, icon, u"Orlo Tessary");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  sim::gui::RunFor(sim::Ms(50));
  const RECT button = sim::gui::NotifyIcons().at(0).button;
  const POINT c = Centre(button);
  const sim::gui::Image shot = sim::gui::DesktopSnapshot();
  // The button's corner supplies the reference colour, read from the same snapshot as the pixels
  // compared with it.
  const std::uint32_t taskbar = shot.At(button.left, button.top);
  // The transparent pixels hold colour 0. On a black taskbar the corner checks would pass even if
  // the icon's zeros were copied over it, so the bar must have some colour.
  EXPECT_NE(taskbar & 0xFFFFFFu, 0u) << "the taskbar is light";
  EXPECT_TRUE(sim::testing::PixelIs(shot, POINT{c.x - 8, c.y - 8}, taskbar));
  EXPECT_TRUE(sim::testing::PixelIs(shot, POINT{c.x + 7, c.y + 7}, taskbar));
  EXPECT_TRUE(sim::testing::RegionIs(shot, RECT{c.x - 3, c.y - 3, c.x + 3, c.y + 3}, kRed));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  DestroyIcon(icon);
}

TEST_F(TaskbarTest, MouseMessagesOnAButtonBecomeItsCallbackMessage) {
  for (TaskbarEdge edge : {TaskbarEdge::Bottom, TaskbarEdge::Left}) {
    sim::gui::ShowTaskbar(edge);
    // Two icons are up so that the click has to pick the right one: entry 1 is the second added,
    // id 484.
    NOTIFYICONDATAW first = Record(owner_, 1, nullptr, u"first");
    NOTIFYICONDATAW second = Record(owner_, 484, nullptr, u"second");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &first));
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &second));
    const POINT c = Centre(sim::gui::NotifyIcons().at(1).button);
    // The owner's trace outlives the taskbar, so without this the second edge would also count the
    // messages of the first.
    sim::gui::ClearMessageTrace(owner_);
    sim::gui::InjectClick(c.x, c.y);
    sim::gui::RunFor(sim::Ms(600));  // past the double-click time
    sim::gui::InjectDoubleClick(c.x, c.y);
    sim::gui::RunFor(sim::Ms(600));
    sim::gui::InjectClick(c.x, c.y, sim::gui::MouseButton::Right);
    sim::gui::RunFor(sim::Ms(50));
    std::vector<LPARAM> mouse;
    for (const auto& m : gui_test::Traced(owner_, {kCallback})) {
      EXPECT_EQ(m.wParam, 484u);
      // An injected click moves the pointer before it presses, and the number of moves is not what
      // is tested.
      if (m.lParam != WM_MOUSEMOVE) mouse.push_back(m.lParam);
    }
    // Eight messages: down and up for the click, down, up, double-click and up for the double
    // click, down and up for the right button. The pauses keep the first click from pairing with
    // the next.
    const std::vector<LPARAM> expected{WM_LBUTTONDOWN, WM_LBUTTONUP,   WM_LBUTTONDOWN, WM_LBUTTONUP,
                                       WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP};
    EXPECT_EQ(mouse, expected) << int(edge);
    // Drops both icons, so the next pass can add ids 1 and 484 without being refused as
    // duplicates.
    sim::gui::RemoveTaskbar();
  }
}

// One step of the walk by child position, as a caller takes it.
IAccessible* ChildAt(IAccessible* parent, LONG position) {
  LONG count = 0;
  // Positions count from 0, so with 7 children the last is 6 and 7 gives null.
  if (FAILED(parent->get_accChildCount(&count)) || position >= count) return nullptr;
  std::vector<VARIANT> children(static_cast<size_t>(count));
  LONG got = 0;
  if (FAILED(AccessibleChildren(parent, 0, count, children.data(), &got))) return nullptr;
  IAccessible* child = nullptr;
  // Only a child with an object of its own can be stepped into. One given as a plain VT_I4 id
  // leaves the result null.
  if (children[size_t(position)].vt == VT_DISPATCH)
    children[size_t(position)].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&child));
  // QueryInterface took a reference of its own, so clearing the variants releases theirs and the
  // returned child stays alive for the caller to release.
  for (LONG i = 0; i < got; ++i) VariantClear(&children[size_t(i)]);
  return child;
}

// Follows child positions down from the window object; an empty path returns that object itself.
// One reference is held at a time: the parent is released once its child has been fetched, and the
// last object belongs to the caller. A step that finds nothing ends the walk with null.
IAccessible* Walk(HWND window, std::vector<LONG> path) {
  IAccessible* at = nullptr;
  if (FAILED(AccessibleObjectFromWindow(window, OBJID_WINDOW, IID_IAccessible, reinterpret_cast<void**>(&at))))
    return nullptr;
  for (LONG step : path) {
    IAccessible* next = ChildAt(at, step);
    at->Release();
    if (!(at = next)) return nullptr;
  }
  return at;
}

// Names a simple element by its child id. Ids count from 1, while the positions in Walk count from
// 0.
VARIANT Child(LONG id) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = id;
  return v;
}

TEST_F(TaskbarTest, TheAccessibilityWalksFromPagerAndToolbarReachOneButtonPerIconNamedByItsTip) {
  sim::gui::ShowTaskbar(TaskbarEdge::Top);
  NOTIFYICONDATAW other = Record(owner_, 1, nullptr, u"Other");
  NOTIFYICONDATAW ours = Record(owner_, 484, nullptr, u"Orlo Tessary");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &other));
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &ours));
  const auto icons = sim::gui::NotifyIcons();
  HWND notify = FindWindowExW(FindWindowW(u"Shell_TrayWnd", u""), nullptr, u"TrayNotifyWnd", u"");
  HWND pager = FindWindowExW(notify, nullptr, u"SysPager", nullptr);
  HWND toolbar = FindWindowExW(pager, nullptr, u"ToolbarWindow32", nullptr);
  struct Case {
    HWND from;
    std::vector<LONG> path;
  } cases[] = {{toolbar, {3}}, {pager, {3, 0, 3}}};
  for (const Case& c : cases) {
    IAccessible* buttons = Walk(c.from, c.path);
    ASSERT_TRUE(buttons) << c.path.size();
    LONG count = 0;
    ASSERT_EQ(buttons->get_accChildCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    for (LONG id = 1; id <= count; ++id) {
      BSTR name = nullptr;
      ASSERT_EQ(buttons->get_accName(Child(id), &name), S_OK);
      EXPECT_EQ(std::u16string(name, SysStringLen(name)), icons[size_t(id - 1)].tip);
      SysFreeString(name);
      LONG l, t, w, h;
      ASSERT_EQ(buttons->accLocation(&l, &t, &w, &h, Child(id)), S_OK);
      const RECT& b = icons[size_t(id - 1)].button;
      // accLocation returns a width and a height, so they are added to left and top before the
      // comparison with the button's edges.
      EXPECT_TRUE(Same(RECT{l, t, l + w, t + h}, b));
    }
    BSTR name = nullptr;
    // With two buttons the valid ids are 1 and 2. An id past them and a variant that is not a
    // number are both turned down.
    EXPECT_EQ(buttons->get_accName(Child(3), &name), E_INVALIDARG);
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    EXPECT_EQ(buttons->get_accName(text, &name), E_INVALIDARG);
    IDispatch* element = nullptr;
    EXPECT_EQ(buttons->get_accChild(Child(1), &element), S_FALSE) << "a button is an element";
    VARIANT many[4];
    LONG got = 0;
    // Starting after the first of two buttons leaves one, so a request for four returns S_FALSE
    // with one entry filled, child id 2.
    EXPECT_EQ(AccessibleChildren(buttons, 1, 4, many, &got), S_FALSE);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(many[0].vt, VT_I4);
    EXPECT_EQ(many[0].lVal, 2);
    buttons->Release();
  }
  EXPECT_FALSE(Walk(toolbar, {7})) << "past the window object's children";
  EXPECT_FALSE(Walk(pager, {3, 1})) << "the pager holds one window";

  void* object = nullptr;
  EXPECT_EQ(AccessibleObjectFromWindow(toolbar, 5, IID_IAccessible, &object), E_INVALIDARG);
  EXPECT_EQ(AccessibleObjectFromWindow(toolbar, OBJID_WINDOW, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(AccessibleObjectFromWindow(reinterpret_cast<HWND>(0x1234), OBJID_WINDOW, IID_IAccessible, &object), E_FAIL);
  VARIANT one[1];
  LONG got = 0;
  EXPECT_EQ(AccessibleChildren(nullptr, 0, 1, one, &got), E_INVALIDARG);

  // An object outliving its window answers E_FAIL.
  IAccessible* held = Walk(toolbar, {3});
  ASSERT_TRUE(held);
  // The walk's reference keeps the object alive while its window goes; it must still be released
  // afterwards.
  sim::gui::RemoveTaskbar();
  LONG count = 0;
  EXPECT_EQ(held->get_accChildCount(&count), E_FAIL);
  held->Release();
}

TEST_F(TaskbarTest, ApplicationBarsHearOfFullScreenApplicationsUntilRemoved) {
  APPBARDATA bar{};
  bar.cbSize = sizeof bar;
  bar.hWnd = owner_;
  bar.uCallbackMessage = 1174;
  EXPECT_EQ(SHAppBarMessage(ABM_NEW, &bar), 1u);
  EXPECT_EQ(SHAppBarMessage(ABM_NEW, &bar), 0u) << "registered already";
  APPBARDATA wrong = bar;
  wrong.cbSize = 40;
  // A window of its own makes the wrong size the reason for the 0, since owner_ would be turned
  // down as registered already.
  wrong.hWnd = MakeWindow(WS_POPUP, 0, RECT{0, 0, 10, 10});
  EXPECT_EQ(SHAppBarMessage(ABM_NEW, &wrong), 0u);
  sim::gui::ClearMessageTrace(owner_);
  sim::gui::NotifyFullScreenApp(true);
  EXPECT_TRUE(gui_test::Traced(owner_, {1174}).empty()) << "the notice arrives when the thread takes messages";
  // One pump per notice, so both are in the trace in order: lParam 1 when a full-screen
  // application opens, 0 when it closes.
  sim::gui::Pump();
  sim::gui::NotifyFullScreenApp(false);
  sim::gui::Pump();
  auto notices = gui_test::Traced(owner_, {1174});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].wParam, ABN_FULLSCREENAPP);
  EXPECT_EQ(notices[0].lParam, 1);
  EXPECT_EQ(notices[1].lParam, 0);
  EXPECT_EQ(SHAppBarMessage(ABM_REMOVE, &bar), 1u);
  EXPECT_EQ(SHAppBarMessage(ABM_REMOVE, &bar), 0u);
  sim::gui::NotifyFullScreenApp(true);
  sim::gui::Pump();
  // The trace was not cleared, so a count still at 2 means the removed bar heard nothing more.
  EXPECT_EQ(gui_test::Traced(owner_, {1174}).size(), 2u);
  DestroyWindow(wrong.hWnd);
}

TEST_F(TaskbarTest, ADisplayModeChangeResizesTheScreenAndTellsEveryTopLevelWindow) {
  HWND second = MakeWindow(WS_POPUP, 0, RECT{0, 0, 10, 10});
  sim::gui::ShowTaskbar(TaskbarEdge::Right);
  sim::gui::ChangeDisplayMode(1280, 720, 32);
  sim::gui::RunFor(sim::Ms(10));
  RECT tray;
  GetWindowRect(sim::gui::TaskbarWindow(), &tray);
  // 1280 - 40 = 1240 is the left edge of a right-hand bar 40 wide.
  EXPECT_TRUE(Same(tray, RECT{1240, 0, 1280, 720})) << "the taskbar follows the new size";
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
  for (HWND window : {owner_, second}) {
    auto changes = gui_test::Traced(window, {WM_DISPLAYCHANGE});
    // Exactly one message per window, with the colour depth in wParam and the width and height in
    // the low and high words of lParam.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].wParam, 32u);
    EXPECT_EQ(changes[0].lParam, MAKELPARAM(1280, 720));
  }
  DestroyWindow(second);
}

}  // namespace
