// The virtual-speaker room view on the simulated desktop: its geometry, single and whole-set drags by
// injected input, the automatic rotation on its own thread (steps, direction, stopping, destruction
// during a busy listener call), turned and upright drawing, the disabled look, and a room without width.
#include "panel/ui/controls/panel_virtual_speaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "panel/ui/handler_interface.h"
#include "panel/ui/controls/skin_exception.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdi/drawn_layout.h"
#include "platform/gui/gdi/layout_check.h"
#include "platform/kernel/scheduler.h"
#include "platform/testing/image_probes.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

using panel_testing::SkinTest;
using panel_testing::SkinTestHost;
using sim::testing::PixelIs;

constexpr std::uint32_t kBackgroundColour = 0xFF2080C0;
constexpr std::uint32_t kHeadColour = 0xFFE0C080;
constexpr std::uint32_t kSpeakerColour = 0xFFFF0000;

// The panel sits at (20, 20) with 260 x 260 pixels: the room is 200 pixels wide, centred at (130, 130)
// of the panel, (150, 150) of the dialog.
constexpr int kPanelLeft = 20;
constexpr int kPanelSize = 260;
constexpr int kCentre = kPanelSize / 2;
constexpr int kRoomHalf = 100;

// Every call, with the thread it came on. Rotation steps arrive on the panel's thread.
class SpeakerListener : public IPanelVirtualSpeakerListener {
 public:
  // Single-speaker drags end here and turns of the whole set in OnSpeakerAnglesChanged, so a test
  // can prove which path ran by finding the other list empty.
  BOOL OnSpeakerMoved(int index, float angle, float distance, BOOL redraw) override {
    std::lock_guard<std::mutex> hold(mutex_);
    moves.push_back(Move{index, angle, distance, redraw});
    return TRUE;
  }
  BOOL OnSpeakerAnglesChanged(const float angles[8], BOOL redraw) override {
    // The exchange takes the delay and clears it in one step, so one call sleeps and the later
    // ones run at once. The sleep comes before the lock: holding mutex_ through it would block
    // TurnCount and Turns on the test's thread.
    if (DWORD ms = blockMs.exchange(0)) {
      ++entered;
      ::Sleep(ms);
      finishedAt = sim::Now();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    turns.push_back(Turn{std::vector<float>(angles, angles + 8), redraw, ::GetCurrentThreadId()});
    return TRUE;
  }
  void OnSpeakerPanelRedraw() override { ++redraws; }

  struct Move {
    int index;
    float angle, distance;
    BOOL redraw;
  };
  struct Turn {
    std::vector<float> angles;
    BOOL redraw;
    DWORD thread;
  };
  size_t TurnCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return turns.size();
  }
  // Hands out a copy made under the lock, so a test can walk it while the rotation thread adds
  // more.
  std::vector<Turn> Turns() {
    std::lock_guard<std::mutex> hold(mutex_);
    return turns;
  }

  std::vector<Move> moves;
  std::vector<Turn> turns;
  std::atomic<int> redraws{0};
  // The next angle call on any thread sleeps this long (virtual time) before it returns.
  std::atomic<DWORD> blockMs{0};
  std::atomic<int> entered{0};
  // Virtual time at which the delayed call woke; 0 means that it has not finished.
  std::atomic<LONGLONG> finishedAt{0};

 private:
  std::mutex mutex_;
};

// The listener belongs to the fixture and each host is a local of its test, so the listener
// outlives the host and the panels on it.
class SpeakerPanelTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    background_ = PutImage("Skin\\Room.png", 40, 40, kBackgroundColour);
    head_ = PutImage("Skin\\Head.png", 30, 30, kHeadColour);
    speaker_ = PutImage("Skin\\Speaker.png", 20, 20, kSpeakerColour);
    // 30 wide and 6 high: turned by a right angle it stands 6 wide and 30 high.
    bar_ = PutImage("Skin\\Bar.png", 30, 6, kSpeakerColour);
  }

  // Every speaker at its home angle and distance 0.8 unless `distance` says otherwise.
  CPanelVirtualSpeaker* AddPanel(SkinTestHost& host, const std::u16string& speakerImage, int size = kPanelSize) {
    auto* panel = new CPanelVirtualSpeaker();
    IPanelVirtualSpeaker* p = panel;
    p->SetBarNormalSkin(background_);
    p->SetSpeakerImage(CPanelVirtualSpeaker::kHead, head_);
    for (int i = 0; i < CPanelVirtualSpeaker::kSpeakers; ++i) p->SetSpeakerImage(i, speakerImage);
    host.Add(panel, RECT{kPanelLeft, kPanelLeft, kPanelLeft + size, kPanelLeft + size});
    p->SetListener(&listener_);
    host.Root().Invalidate(TRUE);
    return panel;
  }

  // Dialog coordinates of a panel point.
  static int D(int panelCoordinate) { return kPanelLeft + panelCoordinate; }

  static void ExpectNear(POINT a, POINT b, int tolerance, const std::string& what) {
    EXPECT_LE(std::abs(a.x - b.x), tolerance) << what;
    EXPECT_LE(std::abs(a.y - b.y), tolerance) << what;
  }

  SpeakerListener listener_;
  std::u16string background_, head_, speaker_, bar_;
};

TEST_F(SpeakerPanelTest, PointsAndAnglesOfTheRoomAgree) {
  SkinTestHost host(320, 320);
  CPanelVirtualSpeaker* panel = AddPanel(host, speaker_);
  // The room keeps 30 pixels free on each side, 30 to 230 of 260; the background starts further
  // out, at 10.
  EXPECT_EQ(panel->GetRoomRect().left, 30);
  EXPECT_EQ(panel->GetRoomRect().right, 230);
  EXPECT_EQ(panel->GetBackgroundRect().left, 10);

  struct Known {
    double angle, distance;
    POINT point;
  };
  // Angle 0 points up and positive angles run clockwise, so a right angle lies to the right.
  // Distance is a share of the half width of 100 pixels: 0.5 lands 50 pixels from the centre.
  const Known known[] = {
      {0, 1, {kCentre, kCentre - kRoomHalf}},
      {CPanelVirtualSpeaker::kRightAngle, 0.5, {kCentre + 50, kCentre}},
      {-CPanelVirtualSpeaker::kRightAngle, 0.5, {kCentre - 50, kCentre}},
      {2 * CPanelVirtualSpeaker::kRightAngle, 1, {kCentre, kCentre + kRoomHalf}},
  };
  for (const Known& k : known) {
    ExpectNear(panel->PointOf(k.angle, k.distance), k.point, 1, "angle " + std::to_string(k.angle));
    double angle = 0, distance = 0;
    ASSERT_TRUE(panel->AngleAndDistanceOf(k.point, &angle, &distance));
    EXPECT_NEAR(distance, k.distance, 0.01);
  }
  // The grid reaches beyond the room: (0, 0) lies 130 pixels off on both axes, a distance of about
  // 1.84. The conversions must not clamp, or such points would not come back to where they
  // started.
  for (int x = 0; x <= kPanelSize; x += 37) {
    for (int y = 0; y <= kPanelSize; y += 29) {
      double angle = 0, distance = 0;
      ASSERT_TRUE(panel->AngleAndDistanceOf(POINT{x, y}, &angle, &distance));
      ExpectNear(panel->PointOf(angle, distance), POINT{x, y}, 1, std::to_string(x) + "," + std::to_string(y));
    }
  }
}

TEST_F(SpeakerPanelTest, ASingleDragIsClampedToTheRoomAndStaysInsideThePanel) {
  SkinTestHost host(320, 320);
  CPanelVirtualSpeaker* panel = AddPanel(host, speaker_);
  panel->SetSpeakerPosition(0, 0, 0.8f);
  const POINT start = panel->GetSpeaker(0)->GetCentre();
  ASSERT_EQ(start.x, kCentre);
  ASSERT_EQ(start.y, kCentre - 80);

  // The pointer goes to the speaker's exact centre before the press, so that later pointer
  // positions and the icon's centre can be compared without an offset.
  host.Move(D(start.x), D(start.y));
  host.Press();
  EXPECT_EQ(panel->GetDraggedSpeaker(), 0);

  // Between the limits the speaker follows the pointer itself.
  host.Move(D(kCentre + 60), D(kCentre));
  ASSERT_EQ(listener_.moves.size(), 1u);
  EXPECT_NEAR(listener_.moves[0].angle, CPanelVirtualSpeaker::kRightAngle, 1e-4);
  EXPECT_NEAR(listener_.moves[0].distance, 0.6, 1e-4);
  EXPECT_EQ(listener_.moves[0].redraw, TRUE);
  ExpectNear(panel->GetSpeaker(0)->GetCentre(), POINT{kCentre + 60, kCentre}, 0, "follows");

  // Towards the head it stops at 0.38, on the pointer's angle.
  host.Move(D(kCentre + 10), D(kCentre + 10));
  // The pointer is (10, 10) off the centre, 14 pixels or 0.14, below the limit. Right and down is
  // halfway between one and two right angles, hence 1.5 of them.
  EXPECT_NEAR(panel->GetDistance(0), 0.38, 1e-6);
  EXPECT_NEAR(panel->GetAngle(0), 3 * CPanelVirtualSpeaker::kRightAngle / 2, 1e-3);
  ExpectNear(panel->GetSpeaker(0)->GetCentre(), panel->PointOf(panel->GetAngle(0), 0.38), 0, "near");

  // Past the room's edge it stays at 1.
  host.Move(D(kCentre), D(kCentre - 115));
  EXPECT_NEAR(panel->GetDistance(0), 1.0, 1e-6);
  EXPECT_NEAR(panel->GetAngle(0), 0, 1e-5);
  ExpectNear(panel->GetSpeaker(0)->GetCentre(), POINT{kCentre, kCentre - kRoomHalf}, 0, "edge");

  // An image that would leave the panel (top edge at -5) does nothing.
  const size_t before = listener_.moves.size();
  // The test for leaving the panel looks at the pointer's position before the clamp: cut back to
  // distance 1 the speaker would stand near (146, 31), well inside, yet the move is dropped whole.
  host.Move(D(kCentre + 20), D(5));
  EXPECT_EQ(listener_.moves.size(), before);
  ExpectNear(panel->GetSpeaker(0)->GetCentre(), POINT{kCentre, kCentre - kRoomHalf}, 0, "stays");

  host.Release();
  EXPECT_EQ(panel->GetDraggedSpeaker(), -1);
  EXPECT_EQ(listener_.TurnCount(), 0u);
}

TEST_F(SpeakerPanelTest, InModeThreeDraggingOneSpeakerTurnsTheSetButNotTheSubwoofer) {
  SkinTestHost host(320, 320);
  CPanelVirtualSpeaker* panel = AddPanel(host, speaker_);
  panel->SetRotateMode(3);
  // Mode 3 turns the set by hand only: no rotation runs by itself.
  EXPECT_FALSE(panel->IsRotating());
  float distances[8];
  for (int i = 0; i < 8; ++i) distances[i] = panel->GetDistance(i);

  // The subwoofer cannot start a turn.
  const POINT sub = panel->GetSpeaker(7)->GetCentre();
  host.Move(D(sub.x), D(sub.y));
  host.Press();
  host.Move(D(kCentre + 90), D(kCentre));
  host.Release();
  EXPECT_EQ(listener_.TurnCount(), 0u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(panel->GetAngle(i), CPanelVirtualSpeaker::kHomeAngles[i]);

  // The centre speaker dragged to the right by a right angle.
  const POINT centre = panel->GetSpeaker(0)->GetCentre();
  host.Move(D(centre.x), D(centre.y));
  host.Press();
  // The pointer ends 90 pixels out, yet the distances checked below stay as they were: in this
  // mode a drag passes on only its change of angle.
  host.Move(D(kCentre + 90), D(kCentre));
  host.Release();
  const std::vector<SpeakerListener::Turn> turns = listener_.Turns();
  ASSERT_FALSE(turns.empty());
  EXPECT_EQ(turns.back().redraw, FALSE);
  for (int i = 0; i < 8; ++i) {
    const float expected = i == 7 ? CPanelVirtualSpeaker::kHomeAngles[i]
                                  : CPanelVirtualSpeaker::kHomeAngles[i] + CPanelVirtualSpeaker::kRightAngle;
    EXPECT_NEAR(panel->GetAngle(i), expected, 1e-5) << i;
    EXPECT_EQ(turns.back().angles[static_cast<size_t>(i)], panel->GetAngle(i)) << i;
    EXPECT_EQ(panel->GetDistance(i), distances[i]) << i;
    ExpectNear(panel->GetSpeaker(i)->GetCentre(), panel->PointOf(panel->GetAngle(i), distances[i]), 0,
               "speaker " + std::to_string(i));
  }
  EXPECT_TRUE(listener_.moves.empty());
}

TEST_F(SpeakerPanelTest, AutomaticRotationStepsOnItsThreadAndTurnsBackAndStops) {
  SkinTestHost host(320, 320);
  CPanelVirtualSpeaker* panel = AddPanel(host, speaker_);
  const DWORD ui = ::GetCurrentThreadId();
  float expected[8];
  // The expected angles are summed up step by step, since they are compared for equality and a
  // product of count and step could differ in the last bits of a float.
  for (int i = 0; i < 8; ++i) expected[i] = CPanelVirtualSpeaker::kHomeAngles[i];
  // Leaves out index 7: the subwoofer keeps its angle in automatic rotation too.
  auto step = [&](float by) {
    for (int i = 0; i < 7; ++i) expected[i] += by;
  };
  auto expectAngles = [&](const std::string& when) {
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(panel->GetAngle(i), expected[i]) << when << " speaker " << i;
      ExpectNear(panel->GetSpeaker(i)->GetCentre(), panel->PointOf(expected[i], panel->GetDistance(i)), 0, when);
    }
  };

  panel->SetRotateMode(1);
  ASSERT_TRUE(panel->IsRotating());
  const DWORD rotation = panel->GetRotationThreadId();
  // The first step comes as soon as the new thread gets to run, without waiting out a period, so
  // pumping is enough and no time is advanced.
  host.Pump();
  step(CPanelVirtualSpeaker::kRotationStep);
  expectAngles("first step");
  // Asking resets the answer: the first call after the step says yes, the next says no. A second
  // caller would miss the redraw.
  EXPECT_TRUE(panel->NeedsFrameRedraw());
  EXPECT_FALSE(panel->NeedsFrameRedraw()) << "until speaker 0 turns 0.03 further";

  // One step per 150 ms: three more make four turns with the first one, and each brings one redraw
  // call.
  for (int n = 0; n < 3; ++n) {
    host.Advance(150);
    step(CPanelVirtualSpeaker::kRotationStep);
  }
  expectAngles("three periods later");
  ASSERT_EQ(listener_.TurnCount(), 4u);
  EXPECT_EQ(listener_.redraws.load(), 4);
  for (const SpeakerListener::Turn& turn : listener_.Turns()) {
    EXPECT_EQ(turn.thread, rotation);
    EXPECT_NE(turn.thread, ui);
    EXPECT_EQ(turn.redraw, FALSE);
  }

  // A click on a speaker moves nothing while the set turns by itself.
  const POINT at = panel->GetSpeaker(3)->GetCentre();
  host.Click(D(at.x), D(at.y));
  host.Move(D(at.x + 30), D(at.y));
  EXPECT_TRUE(listener_.moves.empty());
  expectAngles("after the click");

  panel->SetRotateMode(2);
  EXPECT_EQ(panel->GetRotationThreadId(), rotation) << "the same thread turns the other way";
  // The new direction takes hold at the next period, and the change itself adds no extra step: 150
  // ms give exactly one step back.
  host.Advance(150);
  step(-CPanelVirtualSpeaker::kRotationStep);
  expectAngles("reversed");

  const size_t turns = listener_.TurnCount();
  panel->SetRotateMode(0);
  EXPECT_FALSE(panel->IsRotating());
  host.Advance(600);
  EXPECT_EQ(listener_.TurnCount(), turns);
  expectAngles("stopped");
}

TEST_F(SpeakerPanelTest, TurnedSpeakersAreDrawnTurnedAndNearlyHomeOnesUpright) {
  struct Case {
    double turn;
    bool upright;
  };
  // The limit below which an icon is drawn upright lies somewhere above 0.019; the cases stay
  // under it or go far beyond it, on both sides of zero.
  const Case cases[] = {{0.0, true}, {0.015, true}, {-0.019, true}, {CPanelVirtualSpeaker::kRightAngle, false},
                        {-CPanelVirtualSpeaker::kRightAngle, false}};
  for (const Case& c : cases) {
    SkinTestHost host(320, 320);
    CPanelVirtualSpeaker* panel = AddPanel(host, bar_);
    // Distance 0 gathers the other seven on the centre, 80 pixels from speaker 0, so none of their
    // 30-pixel bars covers the probed points.
    for (int i = 1; i < 8; ++i) panel->SetSpeakerPosition(i, CPanelVirtualSpeaker::kHomeAngles[i], 0.0f);
    // Speaker 0 alone on the left, away from the head and the others.
    panel->SetSpeakerPosition(0, static_cast<float>(c.turn), 0.8f);
    const POINT centre = panel->GetSpeaker(0)->GetCentre();
    host.Root().Invalidate(TRUE);
    if (c.upright) {
      // 12 pixels off the centre is within half the length of the bar (15) but beyond half its
      // thickness (3), so exactly one of the two probes meets the bar. The probe that must miss
      // gets a wide tolerance of 60, so a blended trace of the bar counts as found.
      EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{D(centre.x) + 12, D(centre.y)}, kSpeakerColour, 8)) << c.turn;
      EXPECT_FALSE(PixelIs(host.Snapshot(), POINT{D(centre.x), D(centre.y) + 12}, kSpeakerColour, 60)) << c.turn;
    } else {
      EXPECT_FALSE(PixelIs(host.Snapshot(), POINT{D(centre.x) + 12, D(centre.y)}, kSpeakerColour, 60)) << c.turn;
      EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{D(centre.x), D(centre.y) + 12}, kSpeakerColour, 8)) << c.turn;
    }
  }
}

// Each icon is an element of its own to the layout check, drawn over the panel's room, so that a subwoofer
// put back on the centre speaker is a finding while the set at its home angles is none.
TEST_F(SpeakerPanelTest, TheLayoutCheckSeesEveryIconOnItsOwn) {
  struct Case {
    float subwooferAngle;
    const char* finding;
  };
  // Home angles give no overlap. At angle 0 and the same distance the subwoofer lies exactly on
  // speaker 0, so the two 20x20 images overlap in full.
  const Case cases[] = {{CPanelVirtualSpeaker::kHomeAngles[7], nullptr},
                        {0.0f, "PanelVSRoom speaker 7: image overlaps image of PanelVSRoom speaker 0 by 20x20 px"}};
  for (const Case& c : cases) {
    SkinTestHost host(320, 320);
    CPanelVirtualSpeaker* panel = AddPanel(host, speaker_);
    panel->SetName(u"PanelVSRoom");
    for (int i = 0; i < 7; ++i) panel->SetSpeakerPosition(i, CPanelVirtualSpeaker::kHomeAngles[i], 0.8f);
    panel->SetSpeakerPosition(7, c.subwooferAngle, 0.8f);
    // Recording must be on before the repaint, and the records are read before Stop.
    sim::gui::drawn::Start();
    host.Root().Invalidate(TRUE);
    host.Snapshot();
    const std::vector<std::string> findings =
        sim::gui::layout_check::Check(sim::gui::drawn::Of(host.Window()), sim::gui::Image{});
    const std::vector<sim::gui::drawn::Drawn> drawn = sim::gui::drawn::Of(host.Window());
    sim::gui::drawn::Stop();
    // The panel's own element is drawn once; what is left of the list must be the nine icons, each
    // with an element other than the panel.
    const auto room = std::count_if(drawn.begin(), drawn.end(), [&](const auto& d) { return d.element == panel; });
    EXPECT_EQ(room, 1) << "the room under the icons";
    EXPECT_EQ(drawn.size() - room, 9u) << "the head and eight speakers";
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    if (c.finding) EXPECT_EQ(findings, std::vector<std::string>{c.finding});
    else EXPECT_TRUE(findings.empty()) << findings.front();
  }
}

TEST_F(SpeakerPanelTest, ADisabledPanelIsGreyAndCannotBeHit) {
  SkinTestHost host(320, 320);
  CPanelVirtualSpeaker* panel = AddPanel(host, speaker_);
  // A point of the background outside the room (x below 30), so that no speaker or head covers it.
  const POINT background{D(15), D(kPanelSize - 15)};
  EXPECT_TRUE(PixelIs(host.Snapshot(), background, kBackgroundColour, 2));

  panel->EnableWindow(FALSE, TRUE);
  // 0.299 * 32 + 0.587 * 128 + 0.114 * 192 = 106.6, cut to 106; the tolerance of 2 takes up a
  // different rounding in the drawing.
  const int grey = static_cast<int>(0.299 * 0x20 + 0.587 * 0x80 + 0.114 * 0xC0);
  const std::uint32_t expected = 0xFF000000u | (grey << 16) | (grey << 8) | grey;
  EXPECT_TRUE(PixelIs(host.Snapshot(), background, expected, 2));

  const POINT at = panel->GetSpeaker(0)->GetCentre();
  // While disabled, the point over a speaker yields the panel itself, so no drag can begin; the
  // last check shows that enabling brings the speaker back.
  EXPECT_EQ(panel->ChildFromPoint(CPoint(at.x, at.y)), panel);
  host.Move(D(at.x), D(at.y));
  host.Press();
  host.Move(D(at.x + 30), D(at.y + 20));
  host.Release();
  EXPECT_EQ(panel->GetDraggedSpeaker(), -1);
  EXPECT_TRUE(listener_.moves.empty());
  EXPECT_EQ(panel->GetSpeaker(0)->GetCentre().x, at.x);

  panel->EnableWindow(TRUE, TRUE);
  EXPECT_EQ(panel->ChildFromPoint(CPoint(at.x, at.y)), panel->GetSpeaker(0));
}

TEST_F(SpeakerPanelTest, ADisabledBackgroundImageReplacesTheGreyOne) {
  const std::u16string disabled = PutImage("Skin\\RoomOff.png", 40, 40, 0xFF604020);
  SkinTestHost host(320, 320);
  auto* panel = new CPanelVirtualSpeaker();
  IPanelVirtualSpeaker* p = panel;
  p->SetBarNormalSkin(background_);
  p->SetBarDisableSkin(disabled);
  host.Add(panel, RECT{kPanelLeft, kPanelLeft, kPanelLeft + kPanelSize, kPanelLeft + kPanelSize});
  panel->EnableWindow(FALSE, TRUE);
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{D(15), D(kPanelSize - 15)}, 0xFF604020, 2));
  panel->EnableWindow(TRUE, TRUE);
  EXPECT_TRUE(PixelIs(host.Snapshot(), POINT{D(15), D(kPanelSize - 15)}, kBackgroundColour, 2));
}

TEST_F(SpeakerPanelTest, APanelWithoutRoomIgnoresDrags) {
  SkinTestHost host(320, 320);
  CPanelVirtualSpeaker* panel = AddPanel(host, speaker_, 60);
  double angle = 0, distance = 0;
  // The 30-pixel margins use up all 60 pixels, so the room is 0 wide. A distance is a share of
  // that width and has no value here, so the conversion refuses even the centre.
  EXPECT_FALSE(panel->AngleAndDistanceOf(POINT{30, 30}, &angle, &distance));
  const POINT at = panel->GetSpeaker(0)->GetCentre();
  host.Move(D(at.x), D(at.y));
  host.Press();
  host.Move(D(at.x + 3), D(at.y + 4));
  host.Release();
  EXPECT_TRUE(listener_.moves.empty());
  EXPECT_EQ(panel->GetAngle(0), 0.0f);
  EXPECT_TRUE(std::isfinite(panel->GetDistance(0)));
}

TEST_F(SpeakerPanelTest, CreationNeedsAParentAndABackgroundThatLoads) {
  CPanelVirtualSpeaker panel;
  EXPECT_THROW(panel.Create(RECT{0, 0, 100, 100}, nullptr, 1), CxSkinControlsException);
  try {
    panel.SetBarNormalSkin(u"C:\\Skin\\Missing.png");
    ADD_FAILURE();
  } catch (const CxSkinControlsException& e) {
    EXPECT_EQ(e.GetMessage(), u"CPanelVirtualSpeaker::SetBarNormalSkin: failed to load skin (C:\\Skin\\Missing.png)!");
  }
  EXPECT_EQ(panel.GetBackgroundImage(), nullptr);
  EXPECT_TRUE(panel.SetBarNormalSkin(u""));
  // Valid indices are 0 to 7 and kHead; 8 and -1 return FALSE instead of throwing.
  EXPECT_FALSE(panel.SetSpeakerImage(8, speaker_));
  EXPECT_FALSE(panel.SetSpeakerTooltip(-1, u"x"));
  EXPECT_TRUE(panel.SetSpeakerTooltip(CPanelVirtualSpeaker::kHead, u"Listener"));
}

// Painting and hit tests on the window's thread while the rotation thread moves the speakers.
TEST_F(SpeakerPanelTest, PaintingAndHitTestsWhileTheSetTurns) {
  SkinTestHost host(320, 320);
  CPanelVirtualSpeaker* panel = AddPanel(host, speaker_);
  panel->SetRotateMode(2);
  // Slices of 50 ms, shorter than the 150 ms period, put paints and hit tests between the steps.
  // 600 ms in all leave room for the first step and three more.
  for (int n = 0; n < 12; ++n) {
    host.Advance(50);
    host.Root().Invalidate(TRUE);
    for (int x = 20; x < kPanelSize; x += 40) panel->ChildFromPoint(CPoint(x, kCentre - 80));
    host.Move(D(kCentre + n), D(kCentre - 80));
  }
  panel->SetRotateMode(0);
  EXPECT_GE(listener_.TurnCount(), 4u);
}

TEST_F(SpeakerPanelTest, DestructionWaitsForABusyListenerCallOnTheRotationThread) {
  SkinTestHost host(320, 320);
  CPanelVirtualSpeaker* panel = AddPanel(host, speaker_);
  // Must be set before the rotation starts, since the first step takes the delay.
  listener_.blockMs = 8000;
  panel->SetRotateMode(1);
  host.Pump();
  ASSERT_EQ(listener_.entered.load(), 1) << "the first step is inside the listener";
  const LONGLONG start = sim::Now();
  // The panel's destruction has to wait for the rotation thread: were it to return earlier, the
  // thread would go on in a destroyed panel. Of the 8000 ms at least 7000 must pass here.
  host.Root().DestroyChildren();
  EXPECT_NE(listener_.finishedAt.load(), 0) << "the call ended before the panel went";
  EXPECT_GE(sim::Now() - start, sim::Ms(7000));
}

}  // namespace
