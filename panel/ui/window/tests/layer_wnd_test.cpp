// The layered element tree: stacking, input routing, hit tests, invalidation up to the root, painting
// at moved viewport origins, focus and capture kept by the root.
#include "panel/ui/window/layer_wnd.h"

#include <gtest/gtest.h>

#include "panel/ui/testing/layer_test_support.h"
#include "platform/gui/gdi/gdi.h"
#include "platform/gui/messages.h"
#include "platform/win32/show_commands.h"

namespace {

using namespace layer_test;
using Lines = std::vector<std::string>;

// RECT is a plain Win32 struct with no operator==, so the four edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Googletest builds a new fixture for each test, so the root starts without children, while the
// log is reached through a function and outlives a test.
class LayerTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log().clear();
    // The window stands at (100, 50) on the screen. The ClientToScreen checks further down add
    // this offset.
    root.AttachWindow(100, 50, 200, 150);
  }
  TestRoot root;
};

// The point (40, 40) lies in both rects and the later added element is on top, so "high" alone
// gets the press. Coordinates arrive relative to the receiver: 40 - 30 = 10.
TEST_F(LayerTreeTest, PressGoesToTheTopmostHitChildWhileAMoveHoversEveryHitOne) {
  RecordingElement* low = Add(&root, "low", {10, 10, 50, 50});
  RecordingElement* high = Add(&root, "high", {30, 30, 70, 70});
  root.OnLButtonDown(0, CPoint(40, 40));
  root.OnRButtonUp(0, CPoint(15, 15));
  EXPECT_EQ(Log(), (Lines{"high:ldown@10,10", "low:rup@5,5"}));

  Log().clear();
  root.OnMouseMove(0, CPoint(40, 40));
  // A move is handed on from the topmost down, in each element's own coordinates: (10, 10) for
  // "high" and 40 - 10 = 30 for "low".
  EXPECT_EQ(Log(), (Lines{"high:move@10,10", "low:move@30,30"}));
  EXPECT_TRUE(low->GetHover() && high->GetHover());

  Log().clear();
  root.OnMouseMove(0, CPoint(60, 60));
  // (60, 60) is still inside "high" but past the right edge of "low" at 50, so "low" loses the
  // hover it got from the previous move.
  EXPECT_EQ(Log(), (Lines{"high:move@30,30", "low:leave"}));
  EXPECT_FALSE(low->GetHover());

  // A container gets every move, its hover untouched, and routes it on in its own coordinates.
  RecordingElement* panel = Add(&root, "panel", {100, 100, 200, 150}, TRUE);
  RecordingElement* inner = Add(panel, "inner", {10, 10, 30, 30});
  Log().clear();
  root.OnMouseMove(0, CPoint(0, 0));
  // The panel gets the move although (0, 0) lies outside it, hence the negative coordinates.
  // "inner" is neither hit nor hovered and so logs nothing.
  EXPECT_EQ(Log(), (Lines{"panel:move@-100,-100", "high:leave"}));
  EXPECT_FALSE(panel->GetHover());
  Log().clear();
  root.OnLButtonDblClk(0, CPoint(115, 115));
  // The offsets are taken off level by level: 115 - 100 = 15 in the panel, then 15 - 10 = 5 in
  // "inner". The container logs before it routes on.
  EXPECT_EQ(Log(), (Lines{"panel:ldbl@15,15", "inner:ldbl@5,5"}));
  (void)inner;
}

TEST_F(LayerTreeTest, HiddenOrDisabledElementsAndChildrenOfDisabledContainersGetNoInput) {
  struct Case {
    const char* what;
    void (*setUp)(RecordingElement* panel, RecordingElement* leaf);
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
  const Case cases[] = {
      {"hidden leaf", [](RecordingElement*, RecordingElement* leaf) { leaf->SetVisible(FALSE, FALSE); }},
      {"disabled leaf", [](RecordingElement*, RecordingElement* leaf) { leaf->SetEnabled(FALSE); }},
      {"disabled container", [](RecordingElement* panel, RecordingElement*) { panel->SetEnabled(FALSE); }},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty root, so a hidden or disabled element of the previous case
    // can't affect the next one.
    root.DestroyChildren();
    RecordingElement* panel = Add(&root, "panel", {0, 0, 100, 100}, TRUE);
    RecordingElement* leaf = Add(panel, "leaf", {10, 10, 50, 50});
    c.setUp(panel, leaf);
    Log().clear();
    const CPoint p(20, 20);
    root.OnLButtonDown(0, p);
    root.OnRButtonDown(0, p);
    root.OnLButtonUp(0, p);
    root.OnLButtonDblClk(0, p);
    root.OnRButtonUp(0, p);
    root.OnMouseMove(0, p);
    root.OnKeyDown('A', 1, 0);
    MSG message{};
    EXPECT_EQ(root.PreTranslateMessage(&message), 0);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. Lines
    // logged by the panel itself are allowed, as two of the cases leave it enabled.
    for (const std::string& line : Log()) EXPECT_NE(line.rfind("leaf:", 0), 0u) << c.what << ": " << line;
    EXPECT_FALSE(leaf->GetHover()) << c.what;
  }
  // Enabled and visible, the same leaf gets every one of them.
  root.DestroyChildren();
  RecordingElement* panel = Add(&root, "panel", {0, 0, 100, 100}, TRUE);
  Add(panel, "leaf", {10, 10, 50, 50});
  Log().clear();
  root.OnKeyDown('A', 1, 0);
  MSG message{};
  root.PreTranslateMessage(&message);
  // Keys and pre-translation carry no point, so no hit test takes part: the container logs first
  // and then passes them to its child.
  EXPECT_EQ(Log(), (Lines{"panel:key", "leaf:key", "panel:pretranslate", "leaf:pretranslate"}));
}

// The point (500, 7) lies outside both elements, yet both are asked. The wheel is neither
// hit-tested nor translated; it goes down the stack until one element returns TRUE.
TEST_F(LayerTreeTest, WheelIsOfferedTopmostFirstWithThePointUnchanged) {
  struct Taker : RecordingElement {
    Taker(std::string name, BOOL takes) : RecordingElement(std::move(name), FALSE), takes_(takes) {}
    BOOL OnMouseWheel(UINT, short, CPoint p) override {
      Log().push_back(Label() + ":wheel@" + std::to_string(p.x));
      return takes_;
    }
    BOOL takes_;
  };
  auto* bottom = new Taker("bottom", TRUE);
  bottom->Create({0, 0, 10, 10}, &root, 0);
  // The upper element declines, which is what makes the root go on to the lower one.
  auto* top = new Taker("top", FALSE);
  top->Create({50, 50, 60, 60}, &root, 0);
  EXPECT_TRUE(root.OnMouseWheel(0, 120, CPoint(500, 7)));
  EXPECT_EQ(Log(), (Lines{"top:wheel@500", "bottom:wheel@500"}));
  root.SetEnabled(FALSE);
  Log().clear();
  EXPECT_FALSE(root.OnMouseWheel(0, 120, CPoint(500, 7)));
  EXPECT_TRUE(Log().empty());
}

// At (10, 10) the panel is on top but holds only a hidden child there, so the search falls through
// to "below". At (85, 85) it descends into the panel and returns the button.
TEST_F(LayerTreeTest, ChildFromPointPassesOverEmptyContainersAndHitTestPressAsksDirectChildrenOnly) {
  RecordingElement* below = Add(&root, "below", {0, 0, 100, 100});
  RecordingElement* panel = Add(&root, "panel", {0, 0, 100, 100}, TRUE);
  RecordingElement* button = Add(panel, "button", {80, 80, 90, 90});
  RecordingElement* hidden = Add(panel, "hidden", {0, 0, 20, 20});
  hidden->SetVisible(FALSE, FALSE);
  EXPECT_EQ(root.ChildFromPoint(CPoint(10, 10)), below);
  EXPECT_EQ(root.ChildFromPoint(CPoint(85, 85)), button);
  EXPECT_EQ(root.ChildFromPoint(CPoint(150, 10)), nullptr);

  // The panel answers for the button beneath it; once it refuses, the button is not asked.
  EXPECT_TRUE(root.HitTestPress(CPoint(85, 85)));
  panel->RefusePress();
  // "below" covers the same points as the panel, so it has to refuse as well; otherwise it would
  // answer for (85, 85) in the panel's place.
  below->RefusePress();
  EXPECT_FALSE(root.HitTestPress(CPoint(85, 85)));
  EXPECT_FALSE(root.HitTestPress(CPoint(10, 10)));
}

// Children are indexed in the order they were added, with 0 at the back. An index out of range, -1
// or 3 here, gives null.
TEST_F(LayerTreeTest, ChildListNavigationAndOrder) {
  RecordingElement* a = Add(&root, "a", {0, 0, 10, 10}, TRUE);
  RecordingElement* b = Add(&root, "b", {0, 0, 10, 10});
  RecordingElement* c = Add(&root, "c", {0, 0, 10, 10});
  RecordingElement* deep = Add(a, "deep", {0, 0, 5, 5});
  EXPECT_EQ(root.GetChild(-1), nullptr);
  EXPECT_EQ(root.GetChild(3), nullptr);
  EXPECT_EQ(root.GetFirstChild(), a);
  EXPECT_EQ(a->GetNextSibling(), b);
  EXPECT_EQ(c->GetNextSibling(), nullptr);
  EXPECT_EQ(root.GetNextSibling(), nullptr);
  EXPECT_EQ(deep->GetFirstChild(), nullptr);
  EXPECT_TRUE(root.IsDescendant(deep));
  EXPECT_FALSE(b->IsDescendant(deep));

  // The order a, b, c becomes c, a, b.
  root.SendToBack(c);
  EXPECT_EQ(root.GetChild(0), c);
  EXPECT_EQ(root.GetChild(1), a);
  root.SendToBack(deep);  // not a direct child: nothing changes
  root.RemoveChild(a);
  // Removing an element that is no longer in the list changes nothing: c and b remain.
  root.RemoveChild(a);
  ASSERT_EQ(root.GetChildCount(), 2);
  EXPECT_EQ(root.GetChild(1), b);
  // RemoveChild only unlinks, so the test now owns "a" and has to destroy its child "deep" and
  // then "a" itself.
  a->DestroyChildren();
  delete a;
}

// The count of recorded invalidations is the measure here: a call that leaves the state as it was
// must not add one.
TEST_F(LayerTreeTest, VisibilityRepaintsOnlyOnChangeAndOnlyShowShows) {
  RecordingElement* e = Add(&root, "e", {10, 20, 30, 40});
  e->SetVisible(TRUE, TRUE);
  EXPECT_TRUE(root.invalidations.empty());
  // SW_SHOWNORMAL hides the element, because only SW_SHOW counts as showing. The SW_HIDE below
  // then finds it hidden already and repaints nothing.
  e->ShowWindow(SW_SHOWNORMAL);
  EXPECT_FALSE(e->IsVisible());
  ASSERT_EQ(root.invalidations.size(), 1u);
  EXPECT_TRUE(SameRect(root.invalidations[0].rect, {10, 20, 30, 40}));
  EXPECT_FALSE(root.invalidations[0].full);
  e->ShowWindow(SW_HIDE);
  EXPECT_EQ(root.invalidations.size(), 1u);
  e->ShowWindow(SW_SHOW);
  EXPECT_TRUE(e->IsVisible());
  EXPECT_EQ(root.invalidations.size(), 2u);

  e->SetRect({0, 0, 5, 5}, TRUE);
  ASSERT_EQ(root.invalidations.size(), 3u);
  EXPECT_TRUE(root.invalidations[2].full);
  // SetPos keeps the 5 by 5 size, so the rect becomes (7, 8)-(12, 13), and it leaves the repaint
  // to the caller.
  e->SetPos(7, 8);
  EXPECT_EQ(root.invalidations.size(), 3u);
  EXPECT_TRUE(SameRect(e->GetRect(), {7, 8, 12, 13}));
}

// The leaf's origin in the host is 20 + 5 + 3 = 28 across and 10 + 5 + 4 = 19 down. The rect
// starting at (1, 1) therefore arrives at (29, 20).
TEST_F(LayerTreeTest, InvalidationOfANestedElementReachesTheRootOffsetByEachAncestor) {
  RecordingElement* panel = Add(&root, "panel", {20, 10, 120, 110}, TRUE);
  RecordingElement* inner = Add(panel, "inner", {5, 5, 60, 60}, TRUE);
  RecordingElement* leaf = Add(inner, "leaf", {3, 4, 13, 14});
  leaf->InvalidateRect({1, 1, 2, 2}, TRUE);
  ASSERT_EQ(root.invalidations.size(), 1u);
  EXPECT_TRUE(SameRect(root.invalidations[0].rect, {29, 20, 30, 21}));
  EXPECT_TRUE(root.invalidations[0].full);

  RECT host{};
  leaf->GetHostRect(&host);
  EXPECT_TRUE(SameRect(host, {28, 19, 38, 29}));
  POINT p{1, 1};
  leaf->ClientToScreen(&p);
  // Window position plus host position plus the point itself: 100 + 28 + 1 = 129, and 50 + 19 + 1
  // = 70.
  EXPECT_EQ(p.x, 129);
  EXPECT_EQ(p.y, 70);
  RECT r{0, 0, 10, 10};
  leaf->ClientToScreen(&r);
  EXPECT_TRUE(SameRect(r, {128, 69, 138, 79}));

  leaf->RedrawElement(leaf);
  EXPECT_EQ(root.redrawn, std::vector<CLayerWnd*>{leaf});

  // Without a root nothing travels and nothing is posted.
  RecordingElement loose("loose", FALSE);
  loose.InvalidateRect({0, 0, 1, 1}, FALSE);
  EXPECT_EQ(loose.PostHostMessage(WM_USER, 0, 0), 0);
  EXPECT_EQ(loose.GetHostWnd(), nullptr);
  EXPECT_EQ(loose.GetHostDC(), nullptr);
  EXPECT_NE(leaf->PostHostMessage(2025, 7, 9), 0);
  MSG m;
  // The filter 2025 to 2025 picks out the posted message whatever else is queued, and PM_REMOVE
  // takes it off the queue.
  ASSERT_TRUE(PeekMessageW(&m, root.host_.m_hWnd, 2025, 2025, PM_REMOVE));
  EXPECT_EQ(m.wParam, 7u);
}

// Fills its own (0, 0)-(2, 2) with a colour, wherever the viewport origin puts it.
struct Painter : RecordingElement {
  Painter(COLORREF colour, BOOL container) : RecordingElement("painter", container), colour_(colour) {}
  void Paint(HDC dc, const RECT* clip) override {
    HBRUSH brush = CreateSolidBrush(colour_);
    RECT r{0, 0, 2, 2};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    // The base call paints the children, so it has to follow the fill; the other way round the
    // fill would cover them.
    CLayerWnd::Paint(dc, clip);
  }
  COLORREF colour_;
};

// Paints from a box larger than its rect, as a transformed control does.
struct WidePainter : Painter {
  WidePainter() : Painter(RGB(255, 0, 255), FALSE) {}
  RECT GetPaintRect() override {
    RECT r = GetRect();
    // For the rect (60, 60)-(70, 70) this gives (56, 57)-(74, 73), so the painter's origin moves
    // to (56, 57).
    return RECT{r.left - 4, r.top - 3, r.right + 4, r.bottom + 3};
  }
};

TEST_F(LayerTreeTest, ChildrenPaintAtTheirHostPositionAndTheOriginComesBack) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 200;
  // A negative height makes the bitmap top-down. Its pixels start out as zero, and the check
  // outside the clip rect relies on that black.
  info.bmiHeader.biHeight = -150;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP surface = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, surface);

  auto* panel = new Painter(RGB(0, 0, 255), TRUE);
  panel->Create({20, 10, 120, 110}, &root, 0);
  auto* leaf = new Painter(RGB(255, 0, 0), FALSE);
  leaf->Create({5, 6, 15, 16}, panel, 0);
  auto* far = new Painter(RGB(0, 255, 0), FALSE);
  far->Create({150, 120, 160, 130}, &root, 0);
  auto* wide = new WidePainter();
  wide->Create({60, 60, 70, 70}, &root, 0);

  SetViewportOrgEx(dc, 0, 0, nullptr);
  const RECT clip{0, 0, 100, 100};
  root.Paint(dc, &clip);
  // The start value (-1, -1) keeps the origin checks from passing if the call writes nothing.
  POINT origin{-1, -1};
  GetViewportOrgEx(dc, &origin);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  EXPECT_EQ(GetPixel(dc, 20, 10), RGB(0, 0, 255));
  // The leaf lands at the panel's origin plus its own: 20 + 5 = 25 and 10 + 6 = 16.
  EXPECT_EQ(GetPixel(dc, 25, 16), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 56, 57), RGB(255, 0, 255)) << "at the paint rect's corner";
  EXPECT_EQ(GetPixel(dc, 150, 120), RGB(0, 0, 0)) << "outside the clip rect";
  root.Paint(dc, nullptr);
  EXPECT_EQ(GetPixel(dc, 150, 120), RGB(0, 255, 0));

  // One element alone at its host position, from a shifted origin.
  leaf->colour_ = RGB(255, 255, 0);
  SetViewportOrgEx(dc, 3, 4, nullptr);
  leaf->PaintAtHostOrigin(dc);
  GetViewportOrgEx(dc, &origin);
  EXPECT_EQ(origin.x, 3);
  EXPECT_EQ(origin.y, 4);
  SetViewportOrgEx(dc, 0, 0, nullptr);
  // The position doesn't add to the shifted origin: (25, 16) has turned yellow, where a relative
  // paint would have gone to (28, 20) and left it red.
  EXPECT_EQ(GetPixel(dc, 25, 16), RGB(255, 255, 0));
  EXPECT_EQ(GetPixel(dc, 20, 10), RGB(0, 0, 255));

  // A bitmap can't be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(surface);
  DeleteDC(dc);
}

TEST_F(LayerTreeTest, DestroyingTheFocusedElementGivesItsKillFocusAndOthersLeaveFocusAlone) {
  RecordingElement* panel = Add(&root, "panel", {0, 0, 100, 100}, TRUE);
  RecordingElement* focused = Add(panel, "focused", {0, 0, 10, 10});
  RecordingElement* other = Add(&root, "other", {0, 0, 10, 10}, TRUE);
  RecordingElement* otherChild = Add(other, "otherChild", {0, 0, 5, 5});
  // Focus sits under one container, capture and hover under the other, so destroying one subtree
  // shows which of the root's pointers are let go.
  focused->SetFocus();
  otherChild->SetCapture();
  root.hovered = otherChild;
  ASSERT_EQ(root.GetFocusElement(), focused);

  other->DestroyChildren();
  EXPECT_EQ(root.GetFocusElement(), focused);
  EXPECT_EQ(root.GetCaptureElement(), nullptr);
  EXPECT_EQ(root.hovered, nullptr);
  // Dropping the capture and the hovered pointer sends no event to the dying element.
  EXPECT_TRUE(Log().empty());

  panel->DestroyChildren();
  EXPECT_EQ(Log(), (Lines{"focused:killfocus"}));
  EXPECT_EQ(root.GetFocusElement(), nullptr);

  // Deleted directly while still linked, the element lets go of the focus too.
  RecordingElement* last = Add(panel, "last", {0, 0, 5, 5});
  last->SetFocus();
  delete last;
  panel->RemoveChild(last);
  EXPECT_EQ(root.GetFocusElement(), nullptr);

  RecordingElement* capt = Add(panel, "capt", {0, 0, 5, 5});
  capt->SetCapture();
  capt->ReleaseCapture();
  EXPECT_EQ(root.GetCaptureElement(), nullptr);
  capt->SetFocus();
  capt->KillFocus();
  EXPECT_EQ(root.GetFocusElement(), nullptr);
}

TEST_F(LayerTreeTest, HoverIsClearedThroughTheTreeAndRunTimeClassIsTheElements) {
  RecordingElement* panel = Add(&root, "panel", {0, 0, 100, 100}, TRUE);
  RecordingElement* leaf = Add(panel, "leaf", {0, 0, 10, 10});
  RecordingElement* top = Add(&root, "top", {0, 0, 10, 10});
  leaf->SetHover(TRUE);
  top->SetHover(TRUE);
  root.OnMouseLeaveAll();
  // The root's leave reaches "top" but not the leaf inside the container, which stays hovered.
  EXPECT_EQ(Log(), (Lines{"top:leave"}));
  root.ClearHover(TRUE);
  EXPECT_TRUE(leaf->GetHover());
  Log().clear();
  root.ClearHover(FALSE);
  // With FALSE the leave goes through the whole tree in child order, also to elements that aren't
  // hovered, such as the panel.
  EXPECT_EQ(Log(), (Lines{"panel:leave", "leaf:leave", "top:leave"}));
  EXPECT_FALSE(leaf->GetHover());

  // RecordingElement reports the class of its base, and IsKindOf follows the chain of bases, which
  // holds CObject but not CWnd.
  EXPECT_STREQ(leaf->GetRuntimeClass()->m_lpszClassName, "CLayerWnd");
  EXPECT_TRUE(leaf->IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_TRUE(leaf->IsKindOf(RUNTIME_CLASS(CLayerWnd)));
  EXPECT_FALSE(leaf->IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_TRUE(leaf->IsCreated());
  RecordingElement fresh("fresh", FALSE);
  EXPECT_FALSE(fresh.IsCreated());
  EXPECT_TRUE(fresh.IsVisible() && fresh.IsEnabled(TRUE));
  EXPECT_EQ(fresh.GetStretchMode(), 0);
}

}  // namespace
