/*
 * Follows listener property writes to the record the reverb works from. I3DL2, EAX 1.0, EAX 2.0
 * and preset writes go into a CFxListenerParamsEax2, Apply settles them into one applied record,
 * and the reverb picks that up when TakeOffered runs. EAX 2.0 property writes need CommitDeferred
 * before Apply, while the resets and the other writes need Apply alone. The tests check
 * conversions between the property sets, limits on values, the hold a preset can place on
 * application writes, and the handling of NaN and infinity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "driver/engine/fx_engine.h"
#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_environment_presets.h"
#include "driver/voice3d/fx_listener_params.h"

namespace {

class RecordingReverb final : public CFxReverbBase {
 public:
  LONG Init(ULONG, ULONG, ULONG) override { return 0; }
  // Copies the record and the change word before clearing the word, so a test can still see what
  // was reported after the caller's word is back to zero.
  void Update(const CFxReverbParams* applied, ULONG* changed) override {
    ++updates;
    last = *applied;
    lastWord = *changed;
    *changed = 0;
  }
  int updates = 0;
  CFxReverbParams last{};
  ULONG lastWord = 0;
};

class ListenerParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { listener.InitParams(&reverb); }
  const CFxReverbParams& Applied() const { return listener.Applied(); }
  void CommitAndApply() {
    listener.CommitDeferred();
    listener.Apply();
  }
  // The reverb's next block takes what the listener handed over.
  void NextBlock() { reverb.TakeOffered(); }

  // Declared before listener, which is given its address in SetUp. Members are destroyed in
  // reverse order, so the reverb outlives the listener.
  RecordingReverb reverb;
  CFxListenerParamsEax2 listener{nullptr};
};

// A reverberant preset that differs from the no-reverb record in its reflections, so a test can
// tell which of the two is applied.
FxI3dl2ListenerRecord Hall() {
  FxI3dl2ListenerRecord r = kFxEnvironmentWithoutReverb;
  r.room = -1000;
  r.reflections = -1500;
  r.reverb = -500;
  r.decayTime = 2.0f;
  r.density = 50.0f;
  r.diffusion = 80.0f;
  return r;
}

// The published EAX 2.0 listener defaults.
TEST_F(ListenerParamsTest, ResetEax2GivesTheGenericEnvironment) {
  listener.ResetEax2();
  listener.Apply();
  EXPECT_EQ(listener.Model(), kFxModelEax2);
  const CFxReverbParams& a = Applied();
  EXPECT_EQ(a.room, -1000);
  EXPECT_EQ(a.roomHF, -100);
  EXPECT_EQ(a.roomRolloffFactor, 0.0f);
  EXPECT_FLOAT_EQ(a.decayTime, 1.49f);
  EXPECT_FLOAT_EQ(a.decayHFRatio, 0.83f);
  EXPECT_EQ(a.reflections, -2602);
  EXPECT_FLOAT_EQ(a.reflectionsDelay, 0.007f);
  EXPECT_EQ(a.reverb, 200);
  EXPECT_FLOAT_EQ(a.reverbDelay, 0.011f);
  EXPECT_FLOAT_EQ(a.size, 7.5f);
  EXPECT_FLOAT_EQ(a.diffusion, 1.0f);
  EXPECT_FLOAT_EQ(a.airAbsorptionHF, -5.0f);
  EXPECT_EQ(a.eaxFlags, 0x3Fu);
  // The reverb got everything once at its next block, and the change word is
  // clear for the next apply.
  EXPECT_EQ(reverb.updates, 0);
  NextBlock();
  EXPECT_EQ(reverb.updates, 1);
  EXPECT_EQ(reverb.lastWord, 0x31FFFFu);
  EXPECT_EQ(listener.Changed(), 0u);
  listener.Apply();
  NextBlock();
  EXPECT_EQ(reverb.updates, 1);
  // The other views follow.
  EXPECT_EQ(listener.ListenerRecord().room, -1000);
  EXPECT_FLOAT_EQ(listener.ListenerRecord().diffusion, 100.0f);
  EXPECT_EQ(listener.CurrentI3dl2Listener().reflections, -2602);
  // EAX 1.0 volume is a linear gain and room is in hundredths of a decibel: 10^(-1000 / 2000) is
  // 10^-0.5, about 0.316.
  EXPECT_NEAR(listener.Eax1().volume, std::pow(10.0, -0.5), 1e-6);
}

TEST_F(ListenerParamsTest, WritersSettleIntoTheAppliedRecord) {
  struct Case {
    const char* what;
    std::function<void(CFxListenerParamsEax2&)> write;
    std::function<void(const CFxListenerParamsEax2&)> check;
  };
  auto i3dl2 = [](std::function<void(FxI3dl2ListenerRecord&)> edit) {
    return [edit](CFxListenerParamsEax2& l) {
      FxI3dl2ListenerRecord r = kFxEnvironmentWithoutReverb;
      edit(r);
      l.SetI3dl2Listener(r);
      l.Apply();
    };
  };
  // The generic environment is applied first, so edit changes a settled base. The commit is needed
  // because the EAX 2.0 setters are deferred.
  auto eax2 = [](std::function<void(CFxListenerParamsEax2&)> edit) {
    return [edit](CFxListenerParamsEax2& l) {
      l.ResetEax2();
      l.Apply();
      edit(l);
      l.CommitDeferred();
      l.Apply();
    };
  };
  auto eax1 = [](std::function<void(CFxListenerParamsEax2&)> edit) {
    return [edit](CFxListenerParamsEax2& l) {
      l.ResetEax1();
      l.Apply();
      edit(l);
      l.Apply();
    };
  };
  // Volume 0.5 is 2000 × log10(0.5) = -602 as a room level, and volume 0, whose logarithm is minus
  // infinity, stops at the floor of -10000. Damping 3 is cut to 2.0. Flags 0x1F lack the 0x20 bit
  // of the generic 0x3F, which leaves the decay limit at 20.
  const Case cases[] = {
      {"I3DL2 decay 1", i3dl2([](auto& r) { r.decayTime = 1.0f; }),
       [](auto& l) { EXPECT_EQ(l.Applied().size, 1.0f); }},
      {"I3DL2 decay 20, density 100", i3dl2([](auto& r) { r.decayTime = 20.0f, r.density = 100.0f; }),
       [](auto& l) { EXPECT_EQ(l.Applied().size, 60.0f); }},
      {"I3DL2 decay 5, density 50", i3dl2([](auto& r) { r.decayTime = 5.0f, r.density = 50.0f; }),
       [](auto& l) { EXPECT_FLOAT_EQ(l.Applied().size, 30.0f); }},
      {"I3DL2 rolloff 12", i3dl2([](auto& r) { r.roomRolloffFactor = 12.0f; }),
       [](auto& l) {
         EXPECT_EQ(l.Applied().roomRolloffFactor, 10.0f);
         EXPECT_EQ(l.ListenerRecord().roomRolloffFactor, 10.0f) << "clamped in place";
       }},
      {"I3DL2 density -1", i3dl2([](auto& r) { r.density = -1.0f, r.decayTime = 2.0f; }),
       [](auto& l) {
         EXPECT_EQ(l.ListenerRecord().density, 0.0f);
         EXPECT_FLOAT_EQ(l.Applied().size, 10.0f);
       }},
      {"I3DL2 diffusion 100", i3dl2([](auto&) {}),
       [](auto& l) { EXPECT_FLOAT_EQ(l.Applied().diffusion, 1.0f); }},
      {"EAX 1.0 volume 0", eax1([](auto& l) { l.SetEax1Volume(0.0f); }),
       [](auto& l) { EXPECT_EQ(l.Applied().room, -10000); }},
      {"EAX 1.0 volume 0.5", eax1([](auto& l) { l.SetEax1Volume(0.5f); }),
       [](auto& l) { EXPECT_EQ(l.Applied().room, -602); }},
      {"EAX 1.0 damping 3", eax1([](auto& l) { l.SetEax1Damping(3.0f); }),
       [](auto& l) { EXPECT_EQ(l.Applied().decayHFRatio, 2.0f); }},
      {"EAX 1.0 environment 30", eax1([](auto& l) { l.SetEax1Environment(30); }),
       [](auto& l) {
         // 30 is past the last row, so the index is limited to 25 and the applied values come from
         // that row.
         EXPECT_EQ(l.Eax1().environment, 25u);
         EXPECT_EQ(l.Applied().decayTime, FxEax1EnvironmentRow(25).decayTime);
         EXPECT_EQ(l.Applied().reflections, FxEax1EnvironmentRow(25).reflections);
         EXPECT_NEAR(l.Applied().room, FxEax1EnvironmentRow(25).room, 1);
       }},
      {"EAX 2.0 decay-HF limit", eax2([](auto& l) { l.SetAirAbsorptionHF(-5.0f); }),
       [](auto& l) { EXPECT_NEAR(l.Applied().decayLimit, 6.3246f, 1e-3f); }},
      {"EAX 2.0 flags without the limit", eax2([](auto& l) { l.SetFlags(0x1F); }),
       [](auto& l) { EXPECT_EQ(l.Applied().decayLimit, 20.0f); }},
      {"EAX 2.0 size 7.5 to 15", eax2([](auto& l) { l.SetEnvironmentSize(15.0f); }),
       [](auto& l) {
         // Doubling the size doubles the decay time and both delays, 1.49 to 2.98 for the decay.
         // Both levels drop by 2000 × log10(2) = 602 hundredths of a decibel.
         const CFxReverbParams& a = l.Applied();
         EXPECT_FLOAT_EQ(a.size, 15.0f);
         EXPECT_FLOAT_EQ(a.decayTime, 2.98f);
         EXPECT_FLOAT_EQ(a.reflectionsDelay, 0.014f);
         EXPECT_FLOAT_EQ(a.reverbDelay, 0.022f);
         EXPECT_EQ(a.reflections, -2602 - 602);
         EXPECT_EQ(a.reverb, 200 - 602);
       }},
      {"EAX 2.0 environment 17", eax2([](auto& l) { l.SetEnvironment(17); }),
       [](auto& l) {
         EXPECT_EQ(l.Applied().size, 100.0f);
         EXPECT_EQ(l.Applied().eaxFlags, 0x1Fu);
         EXPECT_FLOAT_EQ(l.Applied().presetWord15, 0.52f);
       }},
      {"EAX 2.0 environment 40", eax2([](auto& l) { l.SetEnvironment(40); }),
       [](auto& l) { EXPECT_FLOAT_EQ(l.Applied().decayTime, FxEax2EnvironmentRow(25).decayTime); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFxListenerParamsEax2 l(nullptr);
    RecordingReverb r;
    l.InitParams(&r);
    c.write(l);
    c.check(l);
    // Without this call r.last would still be the zeroed record, because Apply does not reach
    // Update by itself.
    r.TakeOffered();
    EXPECT_EQ(r.last.room, l.Applied().room) << "handed to the reverb";
  }
}

TEST_F(ListenerParamsTest, DeferredEax2WritesWaitForACommit) {
  listener.ResetEax2();
  listener.Apply();
  listener.SetRoom(-500);  // deferred: no commit
  listener.Apply();
  EXPECT_EQ(Applied().room, -1000);
  // The commit releases the writes gathered so far, so the earlier SetRoom takes effect together
  // with this one. The Apply in between did not discard it.
  listener.SetRoomHF(-200);
  CommitAndApply();
  EXPECT_EQ(Applied().room, -500);
  EXPECT_EQ(Applied().roomHF, -200);
}

TEST_F(ListenerParamsTest, HeldEnvironmentKeepsApplicationWritesAside) {
  listener.SetPresetRecord(Hall(), 1);
  listener.Apply();
  EXPECT_EQ(Applied().room, -1000);
  EXPECT_FLOAT_EQ(Applied().diffusion, 0.8f);
  EXPECT_FLOAT_EQ(Applied().size, (2.0f - 0.5f) * 1.0f * 5.0f);
  EXPECT_EQ(listener.CurrentI3dl2Listener().reflections, -1500);

  FxI3dl2ListenerRecord game = kFxEnvironmentWithoutReverb;
  game.room = -3000;
  listener.SetI3dl2Listener(game);
  listener.Apply();
  // A held-off write still lands in the application's own record, so it reads back as -3000 while
  // the reverb keeps the preset.
  EXPECT_EQ(listener.ListenerRecord().room, -3000);
  EXPECT_EQ(Applied().room, -1000);
  listener.ResetEax2();
  listener.Apply();
  // Room cannot show which environment won here, since Hall() and the EAX 2.0 generic both have
  // -1000. The reflections can: -1500 against -2602.
  EXPECT_EQ(Applied().room, -1000);
  EXPECT_EQ(Applied().reflections, -1500) << "the EAX 2.0 generic waits too";

  // Released by the next preset: the preset applies, and application writes apply again.
  FxI3dl2ListenerRecord off = kFxEnvironmentWithoutReverb;
  listener.SetPresetRecord(off, 0);
  listener.Apply();
  EXPECT_EQ(Applied().reflections, -10000);
  listener.SetI3dl2Listener(game);
  listener.Apply();
  EXPECT_EQ(Applied().room, -3000);
}

// Whatever an application writes, the applied record stays finite and within
// its ranges.
TEST_F(ListenerParamsTest, NonFiniteValuesGiveFiniteAppliedValues) {
  const float kBad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()};
  // isfinite rejects NaN and both infinities. The bounds after it catch a value that was made
  // finite but left out of range, such as a decay time of 0.
  auto checkFinite = [](const CFxReverbParams& a, const char* what, float bad) {
    for (float f : {a.roomRolloffFactor, a.decayTime, a.decayHFRatio, a.decayLimit, a.reflectionsDelay,
                    a.reverbDelay, a.size, a.diffusion, a.airAbsorptionHF, a.hfReference}) {
      EXPECT_TRUE(std::isfinite(f)) << what << " " << bad;
    }
    EXPECT_GE(a.decayTime, 0.1f) << what;
    EXPECT_GE(a.size, 1.0f) << what;
    EXPECT_LE(a.reflectionsDelay, 0.3f) << what;
  };
  for (float bad : kBad) {
    for (int field = 0; field < 8; ++field) {
      FxI3dl2ListenerRecord r = Hall();
      // The pointers refer to this pass's r, which starts from Hall() again, so one field is bad
      // at a time. The loop limit of 8 must match the length of this array.
      FLOAT* floats[] = {&r.roomRolloffFactor, &r.decayTime, &r.decayHfRatio, &r.reflectionsDelay,
                         &r.reverbDelay,       &r.diffusion, &r.density,      &r.hfReference};
      *floats[field] = bad;
      CFxListenerParamsEax2 l(nullptr);
      l.InitParams(&reverb);
      l.SetI3dl2Listener(r);
      l.Apply();
      checkFinite(l.Applied(), "I3DL2", bad);
      l.SetPresetRecord(r, 0);
      l.Apply();
      checkFinite(l.Applied(), "preset", bad);
    }
    using Writer = void (CFxListenerParamsEax2::*)(FLOAT);
    for (Writer write :
         {&CFxListenerParamsEax2::SetRoomRolloffFactor, &CFxListenerParamsEax2::SetDecayTime,
          &CFxListenerParamsEax2::SetDecayHFRatio, &CFxListenerParamsEax2::SetReflectionsDelay,
          &CFxListenerParamsEax2::SetReverbDelay, &CFxListenerParamsEax2::SetEnvironmentSize,
          &CFxListenerParamsEax2::SetEnvironmentDiffusion, &CFxListenerParamsEax2::SetAirAbsorptionHF}) {
      CFxListenerParamsEax2 l(nullptr);
      l.InitParams(&reverb);
      l.ResetEax2();
      l.Apply();
      (l.*write)(bad);
      l.SetEnvironmentSize(20.0f);  // rescales from whatever the base took
      l.CommitDeferred();
      l.Apply();
      checkFinite(l.Applied(), "EAX 2.0", bad);
    }
    using Eax1Writer = void (CFxListenerParamsBase::*)(FLOAT);
    for (Eax1Writer write : {&CFxListenerParamsBase::SetEax1Volume, &CFxListenerParamsBase::SetEax1DecayTime,
                             &CFxListenerParamsBase::SetEax1Damping}) {
      CFxListenerParamsEax2 l(nullptr);
      l.InitParams(&reverb);
      l.ResetEax1();
      (l.*write)(bad);
      l.Apply();
      checkFinite(l.Applied(), "EAX 1.0", bad);
      // Volume becomes a level through a logarithm, which falls without limit near zero, so the
      // floor is checked as well.
      EXPECT_GE(l.Applied().room, -10000);
    }
  }
}

// A whole record with size 0 as the base of a later rescale.
TEST_F(ListenerParamsTest, RescaleFromAZeroSizeStaysInRange) {
  FxEax2ListenerRecord r = {-1000, -100,   0.0f, 1.49f, 0.83f, -2602, 0.007f,
                            200,   0.011f, 0,    0.0f,  1.0f,  -5.0f, 0x3F};
  // Both writes are pending at the same commit, so the rescale starts from the record SetAll just
  // wrote and not from an applied one.
  listener.SetAll(r);
  listener.SetEnvironmentSize(15.0f);
  CommitAndApply();
  const CFxReverbParams& a = Applied();
  EXPECT_EQ(a.size, 15.0f);
  // Going from size 1 to 15 would make the decay time 1.49 × 15 = 22.35, which is cut to the upper
  // limit of 20.
  EXPECT_EQ(a.decayTime, 20.0f) << "the base size counts as 1";
  // 2352 is 2000 × log10(15), the level drop for a fifteenfold size.
  EXPECT_EQ(a.reflections, -2602 - 2352);
  EXPECT_GE(a.reverb, -10000);
}

}  // namespace
