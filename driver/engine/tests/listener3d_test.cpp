// The voice 3D state against a listener: angles, distance law, cones, Doppler, focus and change bits.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/engine/fx_listener3d.h"

namespace {

// Measures one voice state against the listener that `listener` points to, which is the set's
// built-in one until a test repoints it. Tests write pending values, call Recompute and read the
// derived results.
class Voice3DStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.Init();
    set.Add(&state);
    listener = &set.BuiltIn();
  }
  // Members are destroyed in reverse order, so `state` goes before `set`; removing it here keeps
  // the set from holding a dead pointer.
  void TearDown() override { set.Remove(&state); }
  void Place(float x, float y, float z) {
    state.pending.position[0] = x;
    state.pending.position[1] = y;
    state.pending.position[2] = z;
  }
  // The listener commits its pending record, then the voice recomputes.
  bool Recompute() {
    listener->DetectChanges(false);
    const bool result = state.Recompute(*listener);
    // Drops the bits the voice has just used, so that the next call does not carry them over and
    // report a change that did not happen.
    listener->changeMask = 0;
    return result;
  }

  CFxListener3DSet set;
  CFxListener3D* listener = nullptr;
  CFxVoice3DState state;
};

TEST_F(Voice3DStateTest, DirectionGivesAzimuthAndElevation) {
  // Angles are in degrees with +z ahead, +x at +90 and +y up. For (-1, 0, -1) the azimuth is
  // atan2(-1, -1) = -135; straight up has no horizontal direction, and the azimuth is then
  // expected to be 0.
  struct Case {
    float x, y, z;
    float azimuth, elevation;
  } cases[] = {{0, 0, 5, 0, 0},   {5, 0, 0, 90, 0},   {0, 0, -5, 180, 0}, {-5, 0, 0, -90, 0},
               {5, 0, 5, 45, 0},  {0, 5, 0, 0, 90},   {0, 5, 5, 0, 45},   {-1, 0, -1, -135, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    Place(c.x, c.y, c.z);
    EXPECT_TRUE(Recompute());
    EXPECT_NEAR(state.azimuth, c.azimuth, 1e-3);
    EXPECT_NEAR(state.elevation, c.elevation, 1e-3);
  }
}

TEST_F(Voice3DStateTest, VoiceAtTheListenerIsCentredAndUnshifted) {
  // At zero distance there is no direction to project the velocity on, so even a moving voice must
  // keep the ratio 1.0, which is 0x10000 in 16.16 fixed point.
  state.pending.velocity[2] = 30.0f;
  EXPECT_TRUE(Recompute());
  EXPECT_EQ(state.distance, 0.0);
  EXPECT_EQ(state.azimuth, 0.0f);
  EXPECT_EQ(state.elevation, 0.0f);
  EXPECT_EQ(state.doppler, 0x10000u);
  EXPECT_EQ(state.gain16, 0xFFFFu);
}

TEST_F(Voice3DStateTest, SamePositionTwiceChangesNothing) {
  Place(1, 2, 3);
  EXPECT_TRUE(Recompute());
  EXPECT_FALSE(Recompute());
  EXPECT_EQ(state.changeMask, 0u);
  // Change detection goes by value: writing the value already applied must raise no bit.
  listener->pending.position[0] = 0.0f;  // unchanged value
  EXPECT_EQ(listener->DetectChanges(false), 0u);
}

// The inverse-distance model: -2000·log10(1 + r(d/m - 1)), held at the maximum distance.
TEST_F(Voice3DStateTest, DistanceLawAndItsMaximum) {
  state.pending.minDistance = 1.0f;
  state.pending.maxDistance = 10.0f;
  // At distance 2 with rolloff 2 the law gives 1 + 2 * (2 - 1) = 3, so -2000 * log10(3) = -954.24.
  // Distance 0.5 is below the minimum and gets no boost, and 100 is held at 10, which gives -2000
  // and a gain of 0.1.
  struct Case {
    float distance, rolloff, millibels;
  } cases[] = {{0.5f, 1, 0}, {1, 1, 0}, {2, 1, -602.06f}, {4, 1, -1204.12f}, {2, 2, -954.24f}, {100, 1, -2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    listener->pending.rolloffFactor = c.rolloff;
    Place(0, 0, c.distance);
    Recompute();
    EXPECT_NEAR(state.distanceAttenuation, c.millibels, 0.05);
    EXPECT_NEAR(state.finalGain, std::pow(10.0, c.millibels / 2000.0), 1e-5);
  }
}

TEST_F(Voice3DStateTest, ConesAttenuateOutsideTheirAngles) {
  Place(0, 0, 5);
  // The cone angle is the full opening, twice the angle off the axis: pointing straight away is
  // 180 degrees off, hence 360. That does not exceed an outside angle of 360, but it lies beyond
  // 180, where the whole outside volume applies.
  state.pending.coneOrientation[2] = 1.0f;  // pointing away from the listener
  state.pending.coneOutsideVolume = -1000;
  Recompute();
  EXPECT_NEAR(state.coneAngle, 360.0f, 1e-3);
  EXPECT_EQ(state.coneAttenuation, 0.0f) << "360 and 360 never attenuate";
  state.pending.insideConeAngle = 90;
  state.pending.outsideConeAngle = 180;
  Recompute();
  EXPECT_EQ(state.coneAttenuation, -1000.0f);
  state.pending.coneOrientation[2] = -1.0f;  // towards the listener
  Recompute();
  EXPECT_EQ(state.coneAttenuation, 0.0f);
}

TEST_F(Voice3DStateTest, DopplerIsBounded) {
  Place(0, 0, 10);
  // Negative velocity closes in and raises the pitch: -34.2 gives 1.1, or 72090 in 16.16. The
  // extreme speeds stop at the bounds 10 (655360) and 0.1 (6554).
  struct Case {
    float velocity;  // along the direction from the listener
    ULONG doppler;
  } cases[] = {{-34.2f, ULONG(std::lround(1.1 * 65536))}, {-5000, 655360}, {5000, ULONG(std::lround(0.1 * 65536))}};
  for (const Case& c : cases) {
    state.pending.velocity[2] = c.velocity;
    Recompute();
    EXPECT_EQ(state.doppler, c.doppler) << c.velocity;
  }
}

// The game-audio values reach the allocated listeners only: the built-in one keeps its reset values (scale
// 1.0, switches 0), so its voices keep their gain under the focus switch.
TEST_F(Voice3DStateTest, FocusLowersEveryVoiceTwentyDecibelsBeforeTheBoost) {
  const ZUParam reset = listener->gameApplied;
  EXPECT_EQ(reset.scale, 1.0f);
  for (LONG value : {reset.value1, reset.value2, reset.value3, reset.value4, reset.rotation}) EXPECT_EQ(value, 0);
  Place(0, 0, 2);
  Recompute();
  // Baseline with the distance attenuation already in it, so the later checks compare ratios to
  // it.
  const double off = state.finalGain;
  ZUParam focus{1.0f, 1, 0, 2000, 0, 0};
  set.SetGameAudio(focus);
  // Set by hand, because these steps call the state directly and skip the fixture's DetectChanges.
  listener->changeMask = 0x600;
  state.Recompute(*listener);
  EXPECT_EQ(state.finalGain, off) << "on the built-in listener";

  ASSERT_TRUE(set.Allocate(1, focus));
  set.Bind(&state, 1);
  listener = set.Find(1);
  listener->changeMask = 0x76F;
  state.Recompute(*listener);
  // Twenty decibels down is a factor of 0.1 in amplitude.
  EXPECT_NEAR(state.finalGain, 0.1 * off, 1e-6);
  focus.value4 = 60;  // +60 mB boost inside the focus cone
  set.SetGameAudio(focus);  // commits, but the state is re-planned through its callback only
  listener->changeMask = 0x600;
  state.Recompute(*listener);
  // 60 mB is 0.6 dB, a factor of about 1.0715, so the result is about 0.107 of the baseline.
  EXPECT_NEAR(state.finalGain, 0.1 * off * std::pow(10.0, 60 / 2000.0), 1e-5);
}

TEST_F(Voice3DStateTest, ModeTwoFollowsTheListener) {
  Place(5, 0, 0);
  Recompute();
  state.pending.mode = 2;
  // The mode switch itself counts as a change and drops the distance from 5 to 0; after it, moving
  // the voice changes nothing.
  EXPECT_TRUE(Recompute());
  EXPECT_EQ(state.distance, 0.0);
  Place(0, 0, 9);
  EXPECT_FALSE(Recompute()) << "no 3D while the mode stays 2";
}

TEST(Listener3DSetTest, AllocationIsCappedAndBindsWaitingVoices) {
  CFxListener3DSet set;
  struct Counting : CFxVoice3DState {
    void Changed() override { ++changes; }
    int changes = 0;
  } waiting;
  waiting.Init();
  set.Add(&waiting);
  // Binding to an id that is not allocated leaves the voice on the built-in listener, but the id
  // is remembered: allocating 70 later moves the voice there.
  set.Bind(&waiting, 70);
  EXPECT_EQ(waiting.listener, &set.BuiltIn()) << "instance 70 does not exist yet";
  for (ULONG id = 1; id <= CFxListener3DSet::kMaxAllocated; ++id) ASSERT_TRUE(set.Allocate(id, {})) << id;
  EXPECT_FALSE(set.Allocate(70, {})) << "the 65th";
  EXPECT_FALSE(set.Allocate(3, {})) << "a duplicate";
  EXPECT_FALSE(set.Allocate(0, {})) << "the built-in one";
  // Frees one of the 64 places, so that 70 can be allocated.
  ASSERT_TRUE(set.Destroy(64));
  ASSERT_TRUE(set.Allocate(70, {}));
  EXPECT_EQ(waiting.listener, set.Find(70));
  // Only the move to listener 70 has notified the voice; adding it and binding it to the absent id
  // did not.
  EXPECT_EQ(waiting.changes, 1);
  ASSERT_TRUE(set.Destroy(70));
  EXPECT_EQ(waiting.listener, &set.BuiltIn());
  EXPECT_FALSE(set.Destroy(0));
  set.Remove(&waiting);
}

TEST(Listener3DSetTest, DeferredWritesApplyInOneCommit) {
  CFxListener3DSet set;
  struct Counting : CFxVoice3DState {
    void Changed() override { ++changes; }
    int changes = 0;
  } voice;
  voice.Init();
  set.Add(&voice);
  CFxListener3D& listener = set.BuiltIn();
  // While deferred, a commit neither reaches `applied` nor notifies the voice. Switching deferral
  // off applies both writes together with a single notification.
  listener.SetDeferred(1);
  listener.pending.position[0] = 1.0f;
  listener.Commit();
  listener.pending.velocity[0] = 1.0f;
  listener.Commit();
  EXPECT_EQ(voice.changes, 0);
  EXPECT_EQ(listener.applied.position[0], 0.0f);
  listener.SetDeferred(0);
  EXPECT_EQ(voice.changes, 1);
  EXPECT_EQ(listener.applied.position[0], 1.0f);
  EXPECT_EQ(listener.applied.velocity[0], 1.0f);
  set.Remove(&voice);
}

}  // namespace
