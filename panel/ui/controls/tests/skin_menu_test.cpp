// The popup menu and its items on the simulated desktop: layout by measured widths and the maximum,
// placement against the work area with the callout's arrow, transparent corners, the hover glow's timer,
// what a release does where, and how disabled, checked and separator items look and answer.
#include "panel/ui/controls/skin_menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "panel/ui/handler_interface.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/sim_gui.h"

namespace {

using panel_testing::ProbeControl;
using panel_testing::SkinTest;
using panel_testing::SkinTestHost;

// The work area ends 40 px above the monitor's bottom edge at 768. Menus are placed against 728,
// so the two limits cannot be confused in the placement test.
constexpr RECT kWork{0, 0, 1024, 728};

// Turns the menu's notifications into text lines in the order they arrive, so that a test can
// compare both the content and the sequence in one step.
class MenuRecorder final : public IxSkinMenuListener {
 public:
  void OnMenuShow(const std::u16string& menu, BOOL show) override {
    lines.push_back(u"Show(" + menu + u", " + (show ? u"1" : u"0") + u")");
  }
  // An id is written as its last digit, with a plus sign from 10 upwards: 0 gives "0", 11 gives
  // "1+". Ids 11 and 21 would read the same, so a test that needs to tell items apart must choose
  // its ids with that in mind or rely on the item's name.
  void OnMenuClosed(const std::u16string& menu, int id, const std::u16string& item) override {
    lines.push_back(u"Closed(" + menu + u", " + std::u16string(1, static_cast<char16_t>(u'0' + id % 10)) +
                    (id >= 10 ? u"+" : u"") + u", " + item + u")");
  }
  std::vector<std::u16string> lines;
};

class SkinMenuTest : public SkinTest {
 protected:
  // The monitor list is set after the base class has done its own set-up, so that the menu tests
  // run on this one monitor.
  void SetUp() override {
    SkinTest::SetUp();
    sim::gui::SetMonitors({{RECT{0, 0, 1024, 768}, kWork}});
  }

  // A menu window over the host's dialog, reporting to the recorder.
  std::unique_ptr<CxSkinMenu> MakeMenu(SkinTestHost& host) {
    auto menu = std::make_unique<CxSkinMenu>();
    menu->SetListener(&recorder);
    menu->SetOwnsTree(TRUE);
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns the menu.
    EXPECT_TRUE(menu->Create(CxSkinMenu::kTemplateId, &host.Dialog()));
    menu->SetName(u"Menu");
    return menu;
  }
  // The default height of 24 is built into the coordinates used by the tests: three such rows make
  // 72 px, and y 12 and y 36 are the middles of the first two rows when there is no top margin.
  static CxSkinMenuItem* Item(const std::u16string& name, const std::u16string& text, int id, UINT flags = 0,
                              int height = 24) {
    auto* item = new CxSkinMenuItem;
    item->SetName(name);
    item->SetText(text);
    item->SetId(id);
    item->SetFlags(flags);
    item->SetHeight(height);
    return item;
  }
  static RECT WindowOf(CxSkinMenu& menu) {
    RECT r{};
    ::GetWindowRect(menu.m_hWnd, &r);
    return r;
  }
  // Input at a point of the menu window.
  static void MoveIn(SkinTestHost& host, CxSkinMenu& menu, int x, int y) {
    // The window's position is read on every call, since placement may have moved it from the
    // requested point. The offsets may lie outside the window; x = -40 is used for a release
    // beside the menu.
    const RECT r = WindowOf(menu);
    sim::gui::InjectMouseMove(r.left + x, r.top + y);
    host.Pump();
  }
  // The move is pumped first so that the menu knows what is under the pointer. The press and the
  // release are then queued together and handled in one pump.
  static void ClickIn(SkinTestHost& host, CxSkinMenu& menu, int x, int y) {
    MoveIn(host, menu, x, y);
    sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
    sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
    host.Pump();
  }
  static RECT ItemRect(CxSkinMenu& menu, int index) {
    RECT r{};
    menu.Item(index)->GetRect(&r);
    return r;
  }
  // How far the item's pixels are from white, summed.
  static long Ink(const sim::gui::Image& image, const RECT& r) {
    long ink = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const std::uint32_t p = image.At(x, y);
        // Just the red channel is counted. The glow colour used below has a red of 0x28, so the
        // stronger it lies over a white row, the further red falls and the higher the sum rises.
        ink += 255 - static_cast<long>((p >> 16) & 0xFF);
      }
    return ink;
  }

  // A member of the fixture, so it outlives the menus, which are locals of the test bodies and
  // hold a pointer to it.
  MenuRecorder recorder;
};

TEST_F(SkinMenuTest, LayoutComesFromMeasuredWidthsTheMaximumAndTheMargins) {
  SkinTestHost host(400, 300);
  struct Case {
    const char* what;
    int maxWidth;
    BOOL dynamic;
    std::vector<std::u16string> texts;
    // -1: the widest measured item.
    int itemWidth;
  };
  const std::vector<Case> cases = {
      {"every item wider than the maximum", 40, TRUE, {u"A long first row", u"Another long row"}, 40},
      {"dynamic width off gives every item the maximum", 300, FALSE, {u"Short", u"Tiny"}, 300},
      {"without a maximum the widest item sets it", 0, TRUE, {u"Short", u"A much longer row"}, -1},
      {"without a maximum and without dynamic width too", 0, FALSE, {u"Short", u"A much longer row"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CxSkinMenu> menu = MakeMenu(host);
    IxSkinMenu* m = menu.get();
    // Left 4, top 6, right 8, bottom 10: the margins add 4+8 = 12 to the width and 6+10 = 16 to
    // the height.
    m->SetBackgroundMargin(4, 6, 8, 10);
    m->SetMaxWidth(c.maxWidth);
    m->SetDynamicWidth(c.dynamic);
    int widest = 0;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      // The rows get different heights, 20 and 21, so the expected sum fails if one row's height
      // is used for both.
      CxSkinMenuItem* item = Item(u"I", c.texts[i], static_cast<int>(i) + 1, 0, 20 + static_cast<int>(i));
      widest = std::max(widest, item->Measure(nullptr));
      m->AddItem(item);
    }
    ASSERT_TRUE(m->TrackPopup(100, 100));
    // The widest width depends on the font and is therefore measured rather than written down. In
    // the first case, the maximum of 40 wins and the window becomes 40+12 = 52 wide and 41+16 = 57
    // high.
    const int expected = c.itemWidth < 0 ? widest : c.itemWidth;
    EXPECT_EQ(menu->GetItemWidth(), expected);
    EXPECT_EQ(menu->GetMenuSize().cx, expected + 12);
    EXPECT_EQ(menu->GetMenuSize().cy, 20 + 21 + 16);
    EXPECT_EQ(WindowOf(*menu).right - WindowOf(*menu).left, expected + 12);
    menu->ShowWindow(SW_HIDE);
  }
  std::unique_ptr<CxSkinMenu> empty = MakeMenu(host);
  EXPECT_FALSE(empty->TrackPopup(10, 10)) << "a menu without items shows nothing";
  EXPECT_FALSE(empty->IsWindowVisible());
}

TEST_F(SkinMenuTest, ItemsWithoutTextMeasureTheTitleAndSeparatorsWithoutAnImageVanish) {
  CxSkinMenuItem bare;
  // Without text the width is the title column plus 10: a default column of 24 gives 34, and
  // setting it to 30 gives 40.
  EXPECT_EQ(bare.Measure(nullptr), 34);
  bare.SetTitleWidth(30);
  EXPECT_EQ(bare.Measure(nullptr), 40);
  CxSkinMenuItem separator;
  // Text and id are given before the flag is set. The separator flag then hides them in the
  // getters without erasing them, which the last check relies on.
  separator.SetText(u"hidden");
  separator.SetId(5);
  separator.SetFlags(CxSkinMenuItem::kSeparator);
  EXPECT_EQ(separator.GetHeight(), 0);
  EXPECT_EQ(separator.GetText(), u"");
  EXPECT_EQ(separator.GetId(), 0);
  // The stored 5 appears again because the flags no longer equal the separator flag alone. Code
  // that combines the flag with others must not expect an id of 0.
  separator.SetFlags(CxSkinMenuItem::kSeparator | CxSkinMenuItem::kChecked);
  EXPECT_EQ(separator.GetId(), 5) << "the id hides only for the bare separator flag";
}

TEST_F(SkinMenuTest, NearTheWorkAreasEdgesTheMenuMovesAndItsArrowKeepsPointingAtTheAnchor) {
  SkinTestHost host(400, 300);
  std::unique_ptr<CxSkinMenu> menu = MakeMenu(host);
  IxSkinMenu* m = menu.get();
  m->SetItemMargin(6, 0, 0, 6);
  m->SetBackgroundMargin(6, 0, 0, 0);
  for (int i = 0; i < 3; ++i) m->AddItem(Item(u"I", u"Row", i + 1));
  // Three rows of 24 with no top or bottom background margin.
  const int H = 72;

  struct Case {
    const char* what;
    int y;
    int top;
    int tip;  // the arrow's tip in window coordinates
  };
  // At y 680 the menu would end at 680+72 = 752, 24 past the work area's 728, so it moves up to
  // 656 and the tip slides down from 18 to 42; 656+42 is still 680+18. At 710 the overflow is 54
  // and the tip would need to be at 72, on the window's very end, so it stops at 72-6-12 = 54.
  const Case cases[] = {
      {"room enough", 100, 100, 18},
      {"24 px over the bottom", 680, 656, 42},
      {"too far over: the tip stops above the bottom", 710, 656, H - 6 - 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(m->TrackPopup(200, c.y));
    const RECT r = WindowOf(*menu);
    EXPECT_EQ(r.left, 200) << "align 0 never moves sideways";
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.bottom - r.top, H);
    // For this align, point 5 of the callout is the arrow's tip, on the window's left edge.
    EXPECT_EQ(menu->GetCallout()[5].x, 0);
    EXPECT_EQ(menu->GetCallout()[5].y, c.tip);
    // The stopped tip is left out: it sits at 656+54 = 710 on the screen, while the requested
    // place would be 710+18 = 728.
    if (c.tip != H - 18) {
      EXPECT_EQ(r.top + c.tip, c.y + 18) << "the tip points at the asked y";
    }
  }

  m->SetTrackingAlign(1);
  // The width is known here because the popups above have already laid the menu out.
  const int W = menu->GetMenuSize().cx;
  // Chosen so that the menu would end 10 px past the right edge, whatever its width is. The window
  // moves left by 10 and the tip goes from 18 to 28 inside it, which keeps its place on the
  // screen.
  const int x = kWork.right - W + 10;
  ASSERT_TRUE(m->TrackPopup(x, 400));
  const RECT r = WindowOf(*menu);
  EXPECT_EQ(r.right, kWork.right) << "moved left by the overflow";
  EXPECT_EQ(r.bottom, 400) << "align 1 opens above the point";
  // With align 1 the tip is point 4 and lies on the last pixel row, as the menu now hangs above
  // the point.
  EXPECT_EQ(menu->GetCallout()[4].y, H - 1);
  EXPECT_EQ(r.left + menu->GetCallout()[4].x, x + 6 + 12) << "the arrow moved right by as much";
}

TEST_F(SkinMenuTest, TheCalloutsCornersAreClearAndAClickThereReachesTheWindowBelow) {
  SkinTestHost host(400, 300);
  // The probe fills the whole dialog, so a click that falls through the menu's corner has to land
  // on it.
  auto* probe = host.Add(new ProbeControl(u"below"), RECT{0, 0, 400, 300});
  std::unique_ptr<CxSkinMenu> menu = MakeMenu(host);
  IxSkinMenu* m = menu.get();
  m->SetItemMargin(8, 0, 0, 0);
  m->SetBackgroundMargin(8, 2, 2, 2);
  m->SetBackColor(0xFF3060A0);
  m->AddItem(Item(u"A", u"Row", 1));
  m->AddItem(Item(u"B", u"Row", 2));
  // The popup takes screen coordinates; this anchor puts the menu over the probe.
  const POINT anchor = host.ToScreen(50, 50);
  ASSERT_TRUE(m->TrackPopup(anchor.x, anchor.y));
  const sim::gui::Image image = sim::gui::WindowImage(menu->m_hWnd);
  // The top byte is the alpha. Zero means the pixel is transparent, whatever its colour bytes
  // hold.
  EXPECT_EQ(image.At(0, 0) >> 24, 0u) << "outside the polygon";
  EXPECT_EQ(image.At(30, 25), 0xFF3060A0u) << "the fill inside";
  EXPECT_EQ(image.At(20, 0) >> 24, 0xFFu) << "the light grey border";

  recorder.lines.clear();
  ClickIn(host, *menu, 1, 1);
  EXPECT_FALSE(probe->events.empty()) << "the click went through to the dialog below";
  EXPECT_FALSE(menu->IsWindowVisible()) << "losing activation closes the menu";
  // Id 0 with an empty name reports that the menu closed without a choice. Hiding is announced
  // first, closing after it.
  EXPECT_EQ(recorder.lines, (std::vector<std::u16string>{u"Show(Menu, 0)", u"Closed(Menu, 0, )"}));
}

TEST_F(SkinMenuTest, SwitchingTheAlignToTwoAndBackRestoresTheBackgroundMargins) {
  SkinTestHost host(200, 200);
  std::unique_ptr<CxSkinMenu> menu = MakeMenu(host);
  IxSkinMenu* m = menu.get();
  // Four different values, so that exchanged margins can be told apart. Align 2 swaps top 2 and
  // bottom 4, and going back to 0 has to swap them once more.
  m->SetBackgroundMargin(1, 2, 3, 4);
  m->SetTrackingAlign(2);
  EXPECT_EQ(menu->GetBackgroundMargin().top, 4);
  EXPECT_EQ(menu->GetBackgroundMargin().bottom, 2);
  m->SetTrackingAlign(0);
  EXPECT_EQ(menu->GetBackgroundMargin().top, 2);
  EXPECT_EQ(menu->GetBackgroundMargin().bottom, 4);
}

TEST_F(SkinMenuTest, HoveringStartsTenGrowingGlowPresentsAndLeavingRepaintsTheItemPlain) {
  SkinTestHost host(400, 300);
  std::unique_ptr<CxSkinMenu> menu = MakeMenu(host);
  IxSkinMenu* m = menu.get();
  // With a fixed width of 220 both rows are equally wide, and the row's area does not depend on
  // the font.
  m->SetMaxWidth(220);
  m->SetDynamicWidth(FALSE);
  for (int i = 0; i < 2; ++i) {
    CxSkinMenuItem* item = Item(i ? u"B" : u"A", u"Glowing row", i + 1);
    item->SetEffect(CxSkinMenuItem::kEffectGlow);
    item->SetLightColor(0xC0288CF0);
    m->AddItem(item);
  }
  ASSERT_TRUE(m->TrackPopup(100, 100));
  host.Pump();
  // Taken before the pointer enters the first row; both the growth of the glow and the return to
  // the plain look are measured against it.
  const sim::gui::Image plain = sim::gui::WindowImage(menu->m_hWnd);
  const RECT first = ItemRect(*menu, 0);

  MoveIn(host, *menu, 60, 12);
  ASSERT_EQ(menu->GetHoverIndex(), 0);
  // Read after the hover has been handled, so a repaint caused by entering the row is not counted
  // as a tick.
  const unsigned start = sim::gui::PresentCount(menu->m_hWnd);
  host.Advance(49);
  EXPECT_EQ(sim::gui::PresentCount(menu->m_hWnd), start);
  long previous = Ink(plain, first);
  for (int tick = 1; tick <= 10; ++tick) {
    // 49 ms have already passed, so the first step adds the missing 1 ms and the others a full
    // period of 50. The tenth tick falls at 500 ms.
    host.Advance(tick == 1 ? 1 : 50);
    EXPECT_EQ(sim::gui::PresentCount(menu->m_hWnd), start + static_cast<unsigned>(tick)) << "tick " << tick;
    const long ink = Ink(sim::gui::WindowImage(menu->m_hWnd), first);
    EXPECT_GT(ink, previous) << "the glow grows at tick " << tick;
    previous = ink;
  }
  // A timer still running would add ten more presents in this time.
  host.Advance(500);
  EXPECT_EQ(sim::gui::PresentCount(menu->m_hWnd), start + 10) << "the timer was killed after ten ticks";

  MoveIn(host, *menu, 60, 36);
  EXPECT_EQ(menu->GetHoverIndex(), 1);
  EXPECT_EQ(Ink(sim::gui::WindowImage(menu->m_hWnd), first), Ink(plain, first)) << "the first row is plain again";
  EXPECT_EQ(menu->GetHighlightTick(), 0) << "the animation starts over";
}

TEST_F(SkinMenuTest, AReleaseChoosesAnItemClosesOutsideAndKeepsTheMenuOpenElsewhere) {
  struct Case {
    const char* what;
    int x, y;  // window coordinates; x < 0: pressed inside, released outside
    bool open;
    std::vector<std::u16string> lines;
  };
  // Rows: "Open" (id 11) at y 2..26, a separator of 8 px, "Gone" (disabled, id 13); the arrow left of x 10.
  const std::vector<Case> cases = {
      {"on the item", 60, 14, false, {u"Show(Menu, 0)", u"Closed(Menu, 1+, Open)"}},
      {"on the separator", 60, 30, true, {}},
      {"on the disabled item", 60, 46, true, {}},
      {"on the arrow", 3, 20, true, {}},
      {"on the bottom margin", 60, 59, true, {}},
      {"outside", -1, 0, false, {u"Show(Menu, 0)", u"Closed(Menu, 0, )"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two of the cases close the menu, so each one starts with a new host and a new menu.
    SkinTestHost host(400, 300);
    std::unique_ptr<CxSkinMenu> menu = MakeMenu(host);
    IxSkinMenu* m = menu.get();
    m->SetItemMargin(10, 0, 0, 0);
    m->SetBackgroundMargin(10, 2, 2, 4);
    m->AddItem(Item(u"Open", u"Open", 11));
    CxSkinMenuItem* separator = Item(u"Line", u"", 12, CxSkinMenuItem::kSeparator);
    // The row takes the image's height of 8, not the 24 the item was made with.
    separator->SetSeparatorImage(PutImage("line.png", 40, 8, 0xFF808080));
    m->AddItem(separator);
    m->AddItem(Item(u"Gone", u"Gone", 13, CxSkinMenuItem::kDisabled));
    ASSERT_TRUE(m->TrackPopup(500, 300));
    ASSERT_EQ(menu->GetMenuSize().cy, 2 + 24 + 8 + 24 + 4);
    // Removes what opening the menu has reported, so the comparison covers just the release.
    recorder.lines.clear();
    if (c.x >= 0) {
      ClickIn(host, *menu, c.x, c.y);
    } else {
      // The press falls on the bottom margin, where no item is chosen, and the release 40 px left
      // of the window. The menu has to learn of a release beyond its own area to close itself
      // here.
      MoveIn(host, *menu, 60, 59);
      sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
      host.Pump();
      MoveIn(host, *menu, -40, 10);
      sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
      host.Pump();
    }
    EXPECT_EQ(menu->IsWindowVisible() ? true : false, c.open);
    EXPECT_EQ(recorder.lines, c.lines);
  }
}

TEST_F(SkinMenuTest, DisabledCheckedAndWideCheckItemsDrawAndAnswerAsTheirFlagsSay) {
  SkinTestHost host(400, 300);
  std::unique_ptr<CxSkinMenu> menu = MakeMenu(host);
  IxSkinMenu* m = menu.get();
  m->SetBackgroundMargin(10, 0, 0, 0);
  CxSkinMenuItem* checked = Item(u"Mark", u"", 1, CxSkinMenuItem::kChecked);
  checked->SetTitleWidth(20);
  // The check image is wider than its column. The column spans x 10..30 with its centre at 20, so
  // the 30 px image covers 5..35: x 6 is green and x 4 is not.
  checked->SetCheckImage(PutImage("check.png", 30, 10, 0xFF00A000));
  m->AddItem(checked);
  CxSkinMenuItem* disabled = Item(u"Off", u"Off", 2, CxSkinMenuItem::kDisabled);
  // Text and icon are both pure red, so any colour that survives the disabled look is easy to find
  // in the picture.
  disabled->SetStateTextColor(0, 0xFFFF0000);
  disabled->SetStateFontHeight(0, 14);
  disabled->SetItemContentImage(0, PutImage("icon.png", 12, 12, 0xFFFF0000));
  m->AddItem(disabled);
  ASSERT_TRUE(m->TrackPopup(100, 100));
  host.Pump();
  const sim::gui::Image image = sim::gui::WindowImage(menu->m_hWnd);
  EXPECT_EQ(image.At(6, 12), 0xFF00A000u) << "the check is centred on its column and reaches past it";
  EXPECT_NE(image.At(4, 12), 0xFF00A000u);

  // The second row starts at y 24 and its icon at x 10+24 = 34, after the margin and the default
  // title column. The probe lies 5 px inside the icon.
  const std::uint32_t icon = image.At(10 + 24 + 5, 24 + 5);
  const int r = (icon >> 16) & 0xFF, g = (icon >> 8) & 0xFF, b = icon & 0xFF;
  EXPECT_EQ(r, g);
  EXPECT_EQ(g, b);
  // With the usual weight of about 0.3, pure red turns into a grey near 76, and half of that over
  // white gives roughly (76+255)/2 = 166, between the two bounds.
  EXPECT_GT(r, 140) << "grey at half its alpha over the white fill";
  EXPECT_LT(r, 190);
  // Smoothed glyphs have no pixel of a known value, so the area right of the icon is searched for
  // any red or grey one.
  bool redText = false, greyText = false;
  for (int y = 24; y < 48; ++y)
    for (int x = 10 + 24 + 12; x < menu->GetMenuSize().cx; ++x) {
      const std::uint32_t p = image.At(x, y);
      const int pr = (p >> 16) & 0xFF, pg = (p >> 8) & 0xFF;
      if (pr > 200 && pg < 60) redText = true;
      if (pr < 160 && pr == pg) greyText = true;
    }
  EXPECT_FALSE(redText);
  EXPECT_TRUE(greyText) << "a disabled item's text is grey";

  // The point is inside the second row's rectangle, so it is the disabled flag that refuses the
  // hit.
  EXPECT_FALSE(disabled->HitTest(POINT{60, 30}));
  // Items are addressed by name here. A caller that enables a checked item has to set the check
  // flag again afterwards.
  m->EnableItem(u"Mark", TRUE);
  EXPECT_EQ(checked->GetFlags(), 0u) << "enabling replaces the flags: the check mark goes";
  m->EnableItem(u"Mark", FALSE);
  EXPECT_EQ(checked->GetFlags(), CxSkinMenuItem::kDisabled);
  EXPECT_EQ(m->GetItem(5), nullptr);
  // An index beyond the end is ignored: of the two items, one is left after the valid removal that
  // follows.
  m->RemoveItem(5);
  m->RemoveItem(0);
  EXPECT_EQ(menu->GetItemCount(), 1);
}

}  // namespace
