// A game's DirectSound 3D requests on a 3D voice, as the render stream forwards them: a mono source moved
// around the listener with distance, cone and Doppler, measured at the engine's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "driver/engine/fx_graph.h"
#include "driver/engine/fx_property_handler.h"
#include "driver/voice3d/tests/voice_test_support.h"
#include "platform/portcls/ks_constants.h"
#include "platform/testing/zero_crossings.h"

namespace fxvoice {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr ULONG kSourceRate = 22050;
constexpr ULONG kOutputRate = 48000;

struct Levels {
  double left = 0, right = 0;  // dB of the RMS, relative to full scale
  double hertz = 0;            // of the louder side, from its zero crossings
};

// Open has to come before Set, Position or ListenerFacing, because it fetches the handler they go
// through. Measure runs the engine itself, so a test alternates property writes with Measure calls
// and compares the results.
class Voice3DAudibleTest : public VoiceTest {
 protected:
  void Open(LONG panSwitch, ULONG sourceRate = kSourceRate) {
    Params().fixedSwitch = panSwitch;
    ASSERT_EQ(engineInterface->Start(kOutputRate, 2, 0), S_OK);
    voice = MakeVoice(Pcm(1, sourceRate, 16), 1);
    ASSERT_NE(voice, nullptr);
    streams.back()->signal = [](ULONG frame, ULONG) {
      // An amplitude of 8000 has an RMS of about 5657, or -15.3 dB relative to full scale, which
      // leaves room for the -30 dB check that the tone plays.
      return 8000.0 * std::sin(2.0 * kPi * 1000.0 * frame / kSourceRate);
    };
    void* found = nullptr;
    ASSERT_EQ(voice->Operations()->QueryInterface(IID_IFxPropertyHandler, &found), S_OK);
    handler = static_cast<IFxPropertyHandler*>(found);
    handler->Release();  // the voice's own interface; the test's voice reference keeps it
    ASSERT_EQ(voice->Run(), S_OK);
  }
  // The node argument names the listener instance: 0 is the built-in listener, and other numbers
  // are those allocated through listener property 8.
  HRESULT Set(const GUID& set, ULONG id, const void* value, ULONG size, ULONG node = 0) {
    KSNODEPROPERTY request{{set, id, KSPROPERTY_TYPE_SET}, node, 0};
    return handler->SetProperty(&request, value, size);
  }
  HRESULT Position(float x, float y, float z) {
    const float p[3] = {x, y, z};
    return Set(FXPROPSETID_Buffer3D, 1, p, sizeof p);
  }
  HRESULT ListenerFacing(float z) {
    // The first three floats are the front vector and the last three the up vector. With z at -1
    // the listener faces backwards while up stays up, so a source at +x moves from its right to
    // its left.
    const float orientation[6] = {0, 0, z, 0, 1, 0};
    return Set(FXPROPSETID_Listener3D, 3, orientation, sizeof orientation);
  }
  // Lets the change settle, then measures the output.
  Levels Measure(int periods = 40) {
    for (int i = 0; i < 6; ++i) RunOnePeriod();
    std::vector<double> left, right;
    const ULONG frames = FxPeriodFramesForRate(kOutputRate);
    for (int p = 0; p < periods; ++p) {
      RunOnePeriod();
      // The samples are read from the start of the staging buffer after every period, as
      // interleaved left and right 16-bit values, so they must be copied out before the next
      // period runs.
      const auto* samples = reinterpret_cast<const int16_t*>(host.sink->staging.data());
      for (ULONG f = 0; f < frames; ++f) {
        left.push_back(samples[2 * f]);
        right.push_back(samples[2 * f + 1]);
      }
    }
    Levels levels;
    const auto db = [](const std::vector<double>& line) {
      double sum = 0;
      for (double v : line) sum += v * v;
      // The 1e-12 floor keeps the logarithm finite when a side is silent, as the far side can be
      // with the pan switch on. Such a side reads about -210 dB.
      return 10.0 * std::log10(std::max(sum / double(line.size()), 1e-12) / (32768.0 * 32768.0));
    };
    levels.left = db(left);
    levels.right = db(right);
    // The frequency comes from the louder side because a silent one has no usable zero crossings.
    // On a tie the left side is used.
    const std::vector<double>& louder = levels.left >= levels.right ? left : right;
    levels.hertz = sim::testing::ZeroCrossingHertz(louder, kOutputRate);
    return levels;
  }

  CFxPcmVoice* voice = nullptr;
  IFxPropertyHandler* handler = nullptr;
};

TEST_F(Voice3DAudibleTest, DistanceFollowsTheInverseDistanceLaw) {
  Open(0);
  ASSERT_EQ(Position(0, 0, 1), S_OK);
  const double near = Measure().left;
  EXPECT_GT(near, -30.0) << "the tone plays";
  ASSERT_EQ(Position(0, 0, 2), S_OK);
  // Gain falls as 1/distance, so going from 1 m to 2 m costs 20*log10(2) = 6.02 dB, and 4 m costs
  // twice that, 12.04 dB.
  EXPECT_NEAR(near - Measure().left, 6.02, 0.3);
  ASSERT_EQ(Position(0, 0, 4), S_OK);
  EXPECT_NEAR(near - Measure().left, 12.04, 0.3);
}

TEST_F(Voice3DAudibleTest, ApproachingSourceIsRaisedByDoppler) {
  Open(0);
  ASSERT_EQ(Position(0, 0, 50), S_OK);
  EXPECT_NEAR(Measure().hertz, 1000.0, 5.0);
  // The source is straight ahead, so negative z is towards the listener. 34.2 m/s is a tenth of
  // 342 m/s and the expected pitch factor is 1 + 0.1. The form 1 / (1 - 0.1) would give 1111 Hz,
  // which the 5.5 Hz tolerance rules out.
  const float velocity[3] = {0, 0, -34.2f};
  ASSERT_EQ(Set(FXPROPSETID_Buffer3D, 2, velocity, sizeof velocity), S_OK);
  EXPECT_NEAR(Measure().hertz, 1100.0, 5.5);
}

TEST_F(Voice3DAudibleTest, ConeTurnedAwayLowersByItsOutsideVolume) {
  Open(0);
  ASSERT_EQ(Position(0, 0, 1), S_OK);
  // These are full cone angles in degrees: inside volume applies up to 45 degrees off the axis,
  // and outside volume from 90 degrees on.
  const ULONG angles[2] = {90, 180};
  ASSERT_EQ(Set(FXPROPSETID_Buffer3D, 3, angles, sizeof angles), S_OK);
  // Volumes are in hundredths of a decibel, so this is the 10 dB drop checked at the end.
  const LONG outside = -1000;
  ASSERT_EQ(Set(FXPROPSETID_Buffer3D, 5, &outside, sizeof outside), S_OK);
  // The source stands at z = 1 and the listener at the origin, so -z points at the listener. The
  // opposite direction is 180 degrees off the axis, well beyond the outer cone.
  const float towards[3] = {0, 0, -1};
  ASSERT_EQ(Set(FXPROPSETID_Buffer3D, 4, towards, sizeof towards), S_OK);
  const double facing = Measure().left;
  const float away[3] = {0, 0, 1};
  ASSERT_EQ(Set(FXPROPSETID_Buffer3D, 4, away, sizeof away), S_OK);
  EXPECT_NEAR(facing - Measure().left, 10.0, 0.5);
}

// The game-audio focus reaches every allocated listener: a voice is 20 dB lower (which the 3D mix stage
// makes up) and raised by the focus boost inside the focus cone.
TEST_F(Voice3DAudibleTest, FocusBoostsVoicesInsideItsCone) {
  Open(0);
  const ULONG allocate = 1;
  // Listener 1 must be allocated and the voice placed through it, since the focus does not act on
  // voices of the built-in listener.
  ASSERT_EQ(Set(FXPROPSETID_Listener3D, 8, &allocate, 4, 1), S_OK);
  const float position[3] = {0, 0, 2};
  ASSERT_EQ(Set(FXPROPSETID_Buffer3D, 1, position, sizeof position, 1), S_OK);
  const double off = Measure().left;
  IFxZu* zu = static_cast<CFxZuPart*>(engine);
  ASSERT_EQ(zu->SetValue4(0), S_OK);
  ASSERT_EQ(zu->SetValue1(1), S_OK);
  // The factor 0.1 is the 20 dB cut and the power term is the distance loss at 2 m, about 0.5, so
  // the final gain is near 0.05. The output level checked next still equals the one before the
  // focus.
  EXPECT_NEAR(voice->State3D().finalGain, 0.1 * std::pow(10.0, -602.06 / 2000.0), 1e-4);
  EXPECT_NEAR(Measure().left, off, 0.3);
  // The boost is in hundredths of a decibel: 200 raises the output by 2.0 dB over the level
  // without focus.
  ASSERT_EQ(zu->SetValue4(200), S_OK);
  EXPECT_NEAR(Measure().left - off, 2.0, 0.3);
}

// The built-in listener keeps its own game-audio values (every switch off): the focus leaves its voices.
TEST_F(Voice3DAudibleTest, FocusLeavesVoicesOfTheBuiltInListener) {
  Open(0);
  ASSERT_EQ(Position(0, 0, 2), S_OK);
  // Called only to run periods, so that the gain read next has settled. The result is not used.
  Measure();
  const FLOAT gain = voice->State3D().finalGain;
  IFxZu* zu = static_cast<CFxZuPart*>(engine);
  ASSERT_EQ(zu->SetValue1(1), S_OK);
  Measure();
  // Exact equality is intended: even a small change would mean the focus had touched this voice.
  EXPECT_EQ(voice->State3D().finalGain, gain);
}

// With the pan switch a source at the side plays on its own side only; turning the listener round
// swaps the sides.
TEST_F(Voice3DAudibleTest, SidesFollowTheListener) {
  Open(1);
  ASSERT_EQ(Position(1, 0, 0), S_OK);
  Levels right = Measure();
  // At azimuth 90 the pan law gives the whole signal to the right side and a gain of 0 to the
  // left, so 40 dB is a loose lower bound.
  EXPECT_GT(right.right - right.left, 40.0);
  ASSERT_EQ(ListenerFacing(-1), S_OK);
  Levels turned = Measure();
  EXPECT_GT(turned.left - turned.right, 40.0);
  EXPECT_NEAR(turned.left, right.right, 0.5);
}

TEST_F(Voice3DAudibleTest, DeferredListenerWritesWaitForTheCommit) {
  Open(1);
  ASSERT_EQ(Position(1, 0, 0), S_OK);
  const Levels before = Measure();
  const ULONG on = 1, off = 0;
  // While property 7 is 1, listener writes are accepted but held back. Writing 0 commits them.
  ASSERT_EQ(Set(FXPROPSETID_Listener3D, 7, &on, 4), S_OK);
  ASSERT_EQ(ListenerFacing(-1), S_OK);
  // Running all the periods of a Measure must not apply the held orientation, so both sides should
  // keep their earlier levels.
  const Levels waiting = Measure();
  EXPECT_NEAR(waiting.right, before.right, 0.1);
  EXPECT_NEAR(waiting.left, before.left, 0.1);
  ASSERT_EQ(Set(FXPROPSETID_Listener3D, 7, &off, 4), S_OK);
  const Levels committed = Measure();
  EXPECT_GT(committed.left - committed.right, 40.0);
}

TEST_F(Voice3DAudibleTest, RefusedRequestsChangeNothing) {
  Open(0);
  ASSERT_EQ(Position(0, 0, 2), S_OK);
  const double level = Measure().left;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float bad[3] = {nan, 0, 0};
  // Buffer requests report a bad value or size as E_INVALIDARG, unlike the listener requests
  // below.
  EXPECT_EQ(Set(FXPROPSETID_Buffer3D, 1, bad, sizeof bad), E_INVALIDARG);
  // A failed listener request of any kind ends as not served.
  EXPECT_EQ(Set(FXPROPSETID_Listener3D, 1, bad, sizeof bad), E_NOTIMPL);
  const float negative = -1.0f;
  EXPECT_EQ(Set(FXPROPSETID_Listener3D, 6, &negative, 4), E_NOTIMPL) << "Doppler factor";
  EXPECT_EQ(Set(FXPROPSETID_Listener3D, 4, &nan, 4), E_NOTIMPL) << "distance factor";
  EXPECT_EQ(Set(FXPROPSETID_Listener3D, 4, &negative, 2), E_NOTIMPL) << "wrong size";
  // One hundredth of a decibel below -10000, the lowest volume accepted.
  const LONG tooLow = -10001;
  EXPECT_EQ(Set(FXPROPSETID_Buffer3D, 5, &tooLow, 4), E_INVALIDARG);
  EXPECT_EQ(Set(FXPROPSETID_Buffer3D, 1, bad, 8), E_INVALIDARG) << "wrong size";
  // One measurement covers all the refusals so far: had a position or factor been stored, the
  // level would be likely to move.
  EXPECT_NEAR(Measure().left, level, 0.1);

  const ULONG allocate = 1;
  // Numbering starts at 1 because 0 addresses the built-in listener. All 64 allocations must
  // succeed before the 65th is refused.
  for (ULONG id = 1; id <= 64; ++id) ASSERT_EQ(Set(FXPROPSETID_Listener3D, 8, &allocate, 4, id), S_OK) << id;
  EXPECT_EQ(Set(FXPROPSETID_Listener3D, 8, &allocate, 4, 65), E_NOTIMPL) << "the 65th";
  EXPECT_EQ(Set(FXPROPSETID_Listener3D, 8, &allocate, 4, 7), E_NOTIMPL) << "a duplicate";
  const float p[3] = {0, 0, 1};
  EXPECT_EQ(Set(FXPROPSETID_Listener3D, 1, p, sizeof p, 99), E_NOTIMPL) << "no such listener";
}

// A 192 kHz source at the Doppler ceiling reads at the clamped 100 kHz, not at a wrapped rate.
TEST_F(Voice3DAudibleTest, DopplerCeilingAtAHighSourceRateIsClamped) {
  // This has to precede Open, which starts the engine and creates the 192 kHz voice in one go.
  engineInterface->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
  Open(0, 192000);
  ASSERT_EQ(Position(0, 0, 10), S_OK);
  const float velocity[3] = {0, 0, -5000};
  ASSERT_EQ(Set(FXPROPSETID_Buffer3D, 2, velocity, sizeof velocity), S_OK);
  // The factor is 16.16 fixed point, so 655360 is 10.0. At 5000 m/s the unclamped factor 1 +
  // 5000/342 would be about 15.6.
  EXPECT_EQ(voice->State3D().doppler, 655360u);
  RunOnePeriod();
  // The step is in source frames per mixed frame, in 16.16, so multiplying by the mixing rate
  // gives source frames per second. Unclamped, 192000 * 10 would ask for 1.92 MHz.
  const double readRate = double(voice->Converter().Step()) * voice->MixingRate() / 65536.0;
  EXPECT_NEAR(readRate, 100000.0, 500.0);
}

// A buffer request naming an instance that does not exist yet stores its value and binds the voice once
// the instance is allocated.
TEST_F(Voice3DAudibleTest, BufferRequestBindsToALaterListener) {
  Open(0);
  const float p[3] = {0, 0, 2};
  // Instance 5 is not allocated yet, but the request succeeds and the value can be read back
  // below.
  ASSERT_EQ(Set(FXPROPSETID_Buffer3D, 1, p, sizeof p, 5), S_OK);
  float stored[3] = {};
  ULONG bytes = 0;
  KSNODEPROPERTY get{{FXPROPSETID_Buffer3D, 1, KSPROPERTY_TYPE_GET}, 5, 0};
  ASSERT_EQ(handler->GetProperty(&get, stored, sizeof stored, &bytes), S_OK);
  EXPECT_EQ(bytes, 12u);
  EXPECT_EQ(stored[2], 2.0f);
  // Until instance 5 exists the voice stays bound to the built-in listener.
  EXPECT_EQ(voice->State3D().listener, &FxListeners3D(engine)->BuiltIn());
  const ULONG allocate = 1;
  ASSERT_EQ(Set(FXPROPSETID_Listener3D, 8, &allocate, 4, 5), S_OK);
  EXPECT_EQ(voice->State3D().listener, FxListeners3D(engine)->Find(5));
  // The new listener stands 1 m behind: the source is 3 m away.
  const float behind[3] = {0, 0, -1};
  ASSERT_EQ(Set(FXPROPSETID_Listener3D, 1, behind, sizeof behind, 5), S_OK);
  // No period runs between the listener write and this check, so the write itself has to bring the
  // voice's distance up to date.
  EXPECT_NEAR(voice->State3D().distance, 3.0, 1e-6);
}

TEST_F(Voice3DAudibleTest, StandaloneHandlerServesTheVoiceItIsBoundTo) {
  Open(0);
  auto* standalone = new CFxStandalonePropertyHandler(engine);
  void* found = nullptr;
  // The reference taken by this query is given back through other at the end of the test.
  ASSERT_EQ(static_cast<CFxUnknown*>(standalone)->QueryInterface(IID_IFxPropertyHandler, &found), S_OK);
  auto* other = static_cast<IFxPropertyHandler*>(found);
  const float p[3] = {3, 0, 0};
  KSNODEPROPERTY request{{FXPROPSETID_Buffer3D, 1, KSPROPERTY_TYPE_SET}, 0, 0};
  EXPECT_EQ(other->SetProperty(&request, p, sizeof p), E_NOTIMPL) << "no voice yet";
  // From here on the handler works on this voice's state. The same request that was refused before
  // now succeeds.
  standalone->Attach(&voice->State3D());
  EXPECT_EQ(other->SetProperty(&request, p, sizeof p), S_OK);
  EXPECT_NEAR(voice->State3D().distance, 3.0, 1e-6);
  // A source at +x is directly to the right of a listener facing +z, which is azimuth 90.
  EXPECT_EQ(voice->State3D().quantAzimuth, 90);
  found = nullptr;
  EXPECT_EQ(other->QueryInterface(IID_IFxPull, &found), E_NOINTERFACE);
  other->Release();
}

TEST_F(Voice3DAudibleTest, SupportAndSetsNotServed) {
  Open(0);
  struct Case {
    const GUID* set;
    // Bit 1 means the property can be read and bit 2 that it can be written: 3 is both, 2 is
    // write-only, as for the allocation request, and 0 is not served.
    ULONG id, flags;
  } cases[] = {{&FXPROPSETID_Listener3D, 0, 3},  {&FXPROPSETID_Listener3D, 7, 3}, {&FXPROPSETID_Listener3D, 8, 2},
               {&FXPROPSETID_Listener3D, 9, 0},  {&FXPROPSETID_Speaker, 0, 3},    {&FXPROPSETID_Speaker, 1, 0},
               {&FXPROPSETID_Buffer3D, 8, 3},    {&FXPROPSETID_Buffer3D, 9, 0},
               {&DSPROPSETID_EAX20_ListenerProperties, 2, 0}, {&EAXPROPERTYID_EAX40_Context, 0, 0}};
  for (const Case& c : cases) {
    // Preset to a value no case expects, so a flag word left unwritten fails. A property that is
    // not served still returns S_OK, with 0 here.
    ULONG flags = 0xFF;
    EXPECT_EQ(handler->GetSupport(*c.set, c.id, &flags), S_OK);
    EXPECT_EQ(flags, c.flags) << c.id;
  }
  const LONG value = 0;
  EXPECT_EQ(Set(DSPROPSETID_EAX20_ListenerProperties, 2, &value, 4), E_NOTIMPL);
  EXPECT_EQ(Set(FXPROPSETID_Identification, 4, &value, 4), E_NOTIMPL);
  const ULONG refused = 9;
  EXPECT_EQ(Set(FXPROPSETID_Speaker, 0, &refused, 4), E_NOTIMPL);
  ULONG config = 0, bytes = 0;
  KSNODEPROPERTY get{{FXPROPSETID_Speaker, 0, KSPROPERTY_TYPE_GET}, 0, 0};
  EXPECT_EQ(handler->GetProperty(&get, &config, 4, &bytes), S_OK);
  EXPECT_EQ(bytes, 4u);
}

}  // namespace
}  // namespace fxvoice
