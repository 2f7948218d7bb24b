// Keyframe tracks, the zoom and fade presets, and CLayerWnd::Animate playing them frame by frame.
#include "panel/ui/effects/item_animation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "panel/ui/testing/layer_test_support.h"
#include "platform/gui/messages.h"

namespace {

using namespace layer_test;

// The target's state as each frame invalidates it.
struct Frame {
  BOOL visible;
  // Read from the matrix's first element, so 1 means a transform at full size, which is different
  // from no transform at all.
  float scale;  // 0 without a transform
  CPoint pos;
  // 0 is unfaded and larger values are fainter: a hide climbs from 5 to 90, a show falls from 95
  // to 0.
  int fade;
  RECT invalidated;
  BOOL animating;
};

// Records one Frame for each invalidation of the root, so the length of `frames` is the number of
// frames played. The target is 70 by 70 with its centre at (55, 65), and the tests' expected
// positions and rectangles follow from that.
class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log().clear();
    root.AttachWindow(0, 0, 300, 200);
    target = Add(&root, "target", {20, 30, 90, 100});
    root.onInvalidate = [this] {
      float scale = 0.0f;
      if (Gdiplus::Matrix* m = target->GetTransform()) {
        float e[6];
        m->GetElements(e);
        scale = e[0];
        // Elements 0 and 3 are the horizontal and vertical scale; they must agree, since only one
        // of them is kept in the Frame.
        EXPECT_FLOAT_EQ(e[0], e[3]);
      }
      // Relies on the root appending to `invalidations` before it calls the hook; otherwise back()
      // would give the previous frame's rectangle.
      frames.push_back(Frame{target->IsVisible(), scale, target->GetPos(), target->GetFadeLevel(),
                             root.invalidations.back().rect, root.IsAnimating()});
    };
  }
  TestRoot root;
  RecordingElement* target = nullptr;
  std::vector<Frame> frames;
};

TEST(AnimationTrack, KeysOutsideTheRangeAreIgnoredAndValuesInterpolate) {
  AnimationTrack track;
  track.AddKey(-0.01f, 5);
  track.AddKey(1.01f, 5);
  EXPECT_FALSE(track.IsActive());
  EXPECT_EQ(track.Evaluate(0.5f, 3.0f), 3.0f);

  track.AddKey(0.5f, 10);
  // Halfway from the default 2 at progress 0 to the key 10 at 0.5: 2 + 8 / 2 = 6.
  EXPECT_FLOAT_EQ(track.Evaluate(0.25f, 2.0f), 6.0f) << "from the default before the first key";
  track.AddKey(1.0f, 4);
  track.AddKey(0.5f, 20);  // after the key already at 0.5
  track.AddKey(0.0f, 0);
  track.AddKey(1.0f, 7);
  // The keys now run 0:0, 0.5:10, 0.5:20, 1:4, 1:7, whatever order they were added in. Before 0.5
  // the track heads for the first of the two equal keys, so halfway from 0 to 10 gives 5.
  EXPECT_FLOAT_EQ(track.Evaluate(0.25f, 2.0f), 5.0f);
  // On a shared progress the key added last wins, which lets a track jump from 10 to 20 at one
  // point.
  EXPECT_FLOAT_EQ(track.Evaluate(0.5f, 2.0f), 20.0f);
  // Halfway from 20 to 4 is 12; heading for the later key 7 would give 13.5.
  EXPECT_FLOAT_EQ(track.Evaluate(0.75f, 2.0f), 12.0f) << "towards the first key past the progress";
  EXPECT_FLOAT_EQ(track.Evaluate(1.0f, 2.0f), 7.0f) << "progress 1 takes the last key";
  EXPECT_FLOAT_EQ(track.Evaluate(3.0f, 2.0f), 7.0f);
  // Below the range the first key's 0 is used, not the default 2, because a key sits at progress
  // 0.
  EXPECT_FLOAT_EQ(track.Evaluate(-1.0f, 2.0f), 0.0f);
}

TEST_F(AnimationTest, ShowingZoomGrowsTheElementAboutItsCentre) {
  CItemAnimation animation;
  animation.SetTarget(target);
  animation.SetKind(1);
  RegisterAnimationPreset(0, 1);
  BuildAnimationKeys(&animation, 0);
  ASSERT_EQ(GetAnimationFrameCount(), 7);
  // Progress starts at 1/7, not 0, so the first frame already shows something and the seventh
  // lands exactly on 1.
  for (int i = 1; i <= 7; ++i) animation.ApplyFrame(static_cast<float>(i) / 7.0f);
  ASSERT_EQ(frames.size(), 7u);
  for (int i = 1; i <= 7; ++i) {
    const Frame& f = frames[static_cast<size_t>(i - 1)];
    const float scale = i < 7 ? static_cast<float>(i) / 7.0f : 1.0f;
    EXPECT_NEAR(f.scale, scale, 1e-6) << i;
    // The position plus half the scaled side must stay at the centre. At frame 1 the side is 70 /
    // 7 = 10, so the element sits near (50, 60) and 50 + 5 = 55. Positions are whole pixels, hence
    // the tolerance of 1.
    EXPECT_NEAR(f.pos.x + 70 * scale / 2, 55, 1.0) << i;
    EXPECT_NEAR(f.pos.y + 70 * scale / 2, 65, 1.0) << i;
    EXPECT_TRUE(f.visible);
  }
  EXPECT_EQ(frames.back().pos, CPoint(20, 30));

  // Progress outside [0, 1] applies nothing, not even the hooks.
  struct Hooks : CItemAnimation {
    void OnFrameBegin(float) override { ++calls; }
    int calls = 0;
  } hooks;
  hooks.SetTarget(target);
  // Gives the animation a key to apply, so that a wrongly accepted progress could show as a move
  // away from (20, 30).
  hooks.setPosAt(0.0f, Gdiplus::PointF(0, 0));
  hooks.ApplyFrame(1.5f);
  hooks.ApplyFrame(-0.5f);
  EXPECT_EQ(hooks.calls, 0);
  EXPECT_EQ(target->GetPos(), CPoint(20, 30));
  // The frames were applied directly rather than through Animate, so the transform is taken off
  // here, before the local animations go out of scope.
  target->SetTransform(nullptr);
}

TEST_F(AnimationTest, HidingZoomShrinksOverSevenFramesThenHidesAtFullSizeAndPlace) {
  target->SetAnimationStyle(1);
  target->Animate(FALSE);
  ASSERT_EQ(frames.size(), 7u);
  // Sevenths of full size. The shrink stops at 2/7, which the fifth and sixth frames share, so the
  // element is never drawn at 1/7 or at nothing.
  const float scales[] = {6, 5, 4, 3, 2, 2};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(frames[i].scale, scales[i] / 7.0f, 1e-5) << i;
    EXPECT_TRUE(frames[i].visible) << i;
    EXPECT_TRUE(frames[i].animating) << i;
    // The element moved and shrank, yet the repaint covers where it was at the start.
    EXPECT_EQ(CRect(frames[i].invalidated), CRect(20, 30, 90, 100)) << i;
  }
  // The last frame hides the element and puts size and place back together, so the restored
  // element is not seen at full size and a later show starts from its proper place.
  EXPECT_FALSE(frames[6].visible);
  EXPECT_FLOAT_EQ(frames[6].scale, 1.0f);
  EXPECT_EQ(frames[6].pos, CPoint(20, 30));
  EXPECT_FALSE(root.IsAnimating());
  // The seventh frame still carried a transform of scale 1; it and the animation are gone once
  // Animate returns.
  EXPECT_EQ(target->GetTransform(), nullptr);
  EXPECT_EQ(target->GetAnimation(), nullptr);
}

TEST_F(AnimationTest, HidingFadeHoldsNinetyThenHidesWithTheFadeCleared) {
  target->SetAnimationStyle(2);
  target->Animate(FALSE);
  ASSERT_EQ(frames.size(), 20u);
  // Five more per frame: frame 1 has 5 and frame 18 has 90. The nineteenth repeats 90 and the
  // twentieth hides.
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(frames[i].fade, 5 * static_cast<int>(i + 1)) << i;
  EXPECT_EQ(frames[18].fade, 90);
  EXPECT_TRUE(frames[18].visible);
  EXPECT_FALSE(frames[19].visible);
  EXPECT_EQ(frames[19].fade, 0);
  EXPECT_EQ(frames[19].scale, 0.0f) << "a fade sets no transform";
}

TEST_F(AnimationTest, ShowingFadesAHiddenElementInOverTwentyFrames) {
  // This must not add a frame: the list is not cleared before the count of 20 is checked.
  target->SetVisible(FALSE, FALSE);
  target->SetAnimationStyle(1);
  target->Animate(TRUE);
  // Animate(TRUE) replaced the zoom style set above with the fade, so the style does not survive a
  // show.
  EXPECT_EQ(target->GetAnimationStyle(), 2);
  ASSERT_EQ(frames.size(), 20u);
  // Visible from the first frame on, with the fade falling from 95 to 5; the twentieth frame
  // brings it to 0.
  for (size_t i = 0; i < 19; ++i) {
    EXPECT_TRUE(frames[i].visible) << i;
    EXPECT_EQ(frames[i].fade, 100 - 5 * static_cast<int>(i + 1)) << i;
  }
  EXPECT_TRUE(frames[19].visible);
  EXPECT_EQ(frames[19].fade, 0);
  EXPECT_TRUE(target->IsVisible());
}

// Each test case runs in a process of its own, so no preset has been registered yet.
TEST_F(AnimationTest, OtherKindsRunTheLastPresetsFrameCountWithoutKeys) {
  // The count before any preset is registered. It is shared state that a zoom sets to 7, so this
  // line depends on the separate process.
  EXPECT_EQ(GetAnimationFrameCount(), 10);
  target->SetAnimationStyle(0);
  target->Animate(FALSE);
  ASSERT_EQ(frames.size(), 10u);
  // Nine frames pass with nothing changed, and only the tenth hides the element.
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_TRUE(frames[i].visible);
    EXPECT_EQ(frames[i].scale, 0.0f);
    EXPECT_EQ(frames[i].fade, 0);
    EXPECT_EQ(frames[i].pos, CPoint(20, 30));
  }
  EXPECT_FALSE(frames[9].visible);

  // After a zoom, an unknown kind keeps its seven frames and builds nothing.
  RegisterAnimationPreset(1, 1);
  CItemAnimation animation;
  animation.SetTarget(target);
  RegisterAnimationPreset(1, 5);
  BuildAnimationKeys(&animation, 1);
  EXPECT_EQ(GetAnimationFrameCount(), 7);
  EXPECT_FALSE(animation.PositionX().IsActive() || animation.ScaleX().IsActive() || animation.Ratio().IsActive());
  EXPECT_FALSE(ApplyAnimationRatio(1, 5, target, 0.5f, 50));
}

TEST_F(AnimationTest, FrameRedrawElementsAreInvalidatedEveryFrameAndClicksMeanwhileAreDropped) {
  RecordingElement* panel = Add(&root, "panel", {100, 0, 200, 100}, TRUE);
  RecordingElement* live = Add(panel, "live", {10, 10, 20, 20}, TRUE);
  RecordingElement* underLive = Add(live, "underLive", {1, 1, 2, 2});
  live->SetNeedsFrameRedraw(TRUE);
  underLive->SetNeedsFrameRedraw(TRUE);
  frames.clear();
  bool posted = false;
  // Replaces the fixture's recording hook. The messages are posted once, from inside the first
  // frame, so they are waiting in the queue while the animation is still running.
  root.onInvalidate = [&] {
    EXPECT_TRUE(root.IsAnimating());
    if (!posted) {
      posted = true;
      PostMessageW(root.host_.m_hWnd, WM_LBUTTONDOWN, 1, 0);
      PostMessageW(root.host_.m_hWnd, WM_MOUSEMOVE, 2, 0);
      PostMessageW(root.host_.m_hWnd, WM_KEYDOWN, 3, 0);
    }
  };
  target->SetAnimationStyle(2);
  target->Animate(FALSE);
  EXPECT_FALSE(root.IsAnimating());
  int liveRepaints = 0, targetRepaints = 0;
  for (const Invalidation& inv : root.invalidations) {
    // The panel's origin (100, 0) plus the element's own (10, 10) gives (110, 10) in the root's
    // coordinates.
    if (CRect(inv.rect) == CRect(110, 10, 120, 20)) ++liveRepaints;
    if (CRect(inv.rect) == CRect(20, 30, 90, 100)) ++targetRepaints;
  }
  EXPECT_EQ(liveRepaints, 20);
  EXPECT_EQ(targetRepaints, 20);
  // Twenty fade frames with two repaints each. `underLive` asks for a redraw too, but its parent's
  // rectangle already covers it.
  EXPECT_EQ(root.invalidations.size(), 40u) << "nothing below an element that asked for its frame redraw";

  MSG m;
  std::vector<UINT> left;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) left.push_back(m.message);
  // Both mouse messages were removed during the animation, the move as well as the click, while
  // the key press stays for the normal message loop.
  EXPECT_EQ(left, std::vector<UINT>{WM_KEYDOWN});
}

}  // namespace
