/*
 * Exercises the headphone room stage directly, without a render graph. The fixture supplies a
 * coefficient file, either the generated rooms or a small set built by hand, and makes a stage on
 * the engine's coefficient reader. Run then feeds eight buffers through the stage in 128-frame
 * calls and gathers the two ear signals, which the tests compare with delayed input, a mixing
 * matrix or a decay time. The last tests change rooms while periods are running, first with a
 * preempted requester and then from a second thread.
 */
#include "driver/engine/fx_headphone_room_stage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "driver/engine/fx_coefficient_reader.h"
#include "driver/engine/fx_params.h"
#include "driver/engine/tests/coefficient_test_support.h"
#include "outside/rvifltr/rvifltr_rooms.h"
#include "platform/testing/preempted_writes.h"

namespace {

constexpr ULONG kCall = 128;
// The stage's latency in samples, equal to three calls of 128 frames. An input sample n is
// expected at output n + 384.
constexpr ULONG kDelay = 384;
constexpr double kFullScale = 32768.0;
using Source = std::function<float(int buffer, ULONG n)>;

class HeadphoneRoomStage : public fxtest::CoefficientTest {
 protected:
  std::vector<uint8_t> File() override {
    // A derived fixture must fill rooms_ before the base SetUp runs; an empty list selects the
    // generated file.
    if (rooms_.empty()) return fxtest::GeneratedFile();
    return rvifltr::ScrambleFile(fxtest::EncodeSet(rooms_));
  }
  void SetUp() override {
    fxtest::CoefficientTest::SetUp();
    ASSERT_NE(engine->coefficients, nullptr);
    stage = new CFxDolbyHeadphoneStage(engine->coefficients, engine);
    ASSERT_NE(stage, nullptr);
    ASSERT_EQ(stage->CreateTransform(), 1);
    // Mode 1 is the headphone case, in which the LFE is heard; one test below switches to 4 to see
    // it vanish.
    Params().speakerMode = 1;
    Params().dolbyHeadphoneEnable = 1;
    Params().dolbyVirtualSpeakerEnable = 1;
  }
  void TearDown() override {
    // The stage was built on the engine and its coefficient reader, so it goes before the base
    // fixture takes those down.
    delete stage;
    fxtest::CoefficientTest::TearDown();
  }

  // Runs `frames` frames of `source` in 128-frame calls; left and right outputs.
  std::vector<float> Run(const Source& source, ULONG frames, std::vector<float>* right = nullptr) {
    // Works in whole calls, so 100 frames would return 128 samples. The source's count starts at 0
    // in each Run, but the stage is not reset here; a test that depends on a fresh state has to
    // arrange it.
    std::vector<float> left;
    std::vector<float> lines(8 * kCall);
    float* buffers[8];
    for (int b = 0; b < 8; ++b) buffers[b] = lines.data() + b * kCall;
    for (ULONG start = 0; start < frames; start += kCall) {
      // Process writes its output over the input buffers, so all eight are filled again before
      // each call.
      for (int b = 0; b < 8; ++b)
        for (ULONG n = 0; n < kCall; ++n) buffers[b][n] = source(b, start + n);
      stage->Process(buffers, buffers, kCall);
      left.insert(left.end(), buffers[0], buffers[0] + kCall);
      if (right) right->insert(right->end(), buffers[1], buffers[1] + kCall);
    }
    return left;
  }

  std::vector<rvifltr::RoomRecord> rooms_;
  CFxDolbyHeadphoneStage* stage = nullptr;
};

// Computes each sample from its index and salt alone, so a test can work out the expected value at
// any delay without storing the input. Different salts give the buffers different signals.
float Noise(ULONG n, int salt) {
  uint32_t x = n * 2654435761u + uint32_t(salt) * 40503u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  // The remainder runs from 0 to 20000, which maps to -8000 through 8000: 0 gives -8000, 10000
  // gives 0 and 20000 gives 8000.
  return (float(x % 20001) / 10000.0f - 1.0f) * 8000.0f;
}

class IdentityRoom : public HeadphoneRoomStage {
 protected:
  void SetUp() override {
    rooms_ = {fxtest::IdentityRoom(1, 48000)};
    auto plain = fxtest::IdentityRoom(0, 48000);
    plain.direct = {};
    // Each row holds the left and right ear gains. The rows go front left, centre, front right,
    // surround left, surround right, which is not the order of the work buffers: the centre is row
    // 1 here but buffer 4 there.
    plain.matrix = {{{1, 0}, {0.5, 0.5}, {0, 1}, {0.25, 0}, {0, 0.25}}};
    rooms_.push_back(plain);
    auto plainFour = plain;
    plainFour.room = 4;
    rooms_.push_back(plainFour);
    // Stored for 44100 Hz only, so that loading it at 48000 must fail.
    auto elsewhere = fxtest::IdentityRoom(2, 44100);
    rooms_.push_back(elsewhere);
    auto anyRate = fxtest::IdentityRoom(3, 48000);
    anyRate.rateCode = rvifltr::kAnyRate;
    // Halving the first tap makes this room recognisable: a steady 1000 comes out as 500.
    anyRate.direct[0][0][0][0] = 0.5;
    rooms_.push_back(anyRate);
    // Room 6: a unit reverb in partition 0 behind the front left send; room 7 the same with no bins.
    auto reverb = fxtest::IdentityRoom(6, 48000);
    // With the direct filters cleared, whatever is heard from this room must have come through the
    // reverb path.
    reverb.direct = {};
    reverb.sendGain[0] = 1.0;
    reverb.reverb[0][0].assign(rvifltr::kFilterTaps, 0.0);
    reverb.reverb[0][0][0] = 1.0;
    reverb.partitionBins[0] = 256;
    rooms_.push_back(reverb);
    auto noBins = reverb;
    noBins.room = 7;
    noBins.partitionBins[0] = 0;
    rooms_.push_back(noBins);
    // Called last because it reads the rooms gathered above. The Reset that follows leaves room 1
    // in force, which the tests take as their starting point.
    HeadphoneRoomStage::SetUp();
    ASSERT_EQ(stage->Reset(), 1);
  }
};

TEST_F(IdentityRoom, ReproducesFrontLeftAtTheLeftEar384FramesLate) {
  std::vector<float> right;
  const auto left = Run([](int b, ULONG n) { return b == 0 ? Noise(n, 1) : 0.0f; }, 4096, &right);
  for (ULONG n = 0; n < left.size(); ++n) {
    const float expected = n >= kDelay ? Noise(n - kDelay, 1) : 0.0f;
    // Scaled to full scale, the tolerance of 1e-4 equals about 3.3 sample units. Samples before
    // the delay must be silent.
    ASSERT_NEAR(left[n] / kFullScale, expected / kFullScale, 1e-4) << n;
    ASSERT_NEAR(right[n] / kFullScale, 0.0, 1e-4) << n;
  }
}

TEST_F(IdentityRoom, LfeReachesTheEarsInHeadphoneModeOnly) {
  const Source lfe = [](int b, ULONG n) { return b == 5 ? Noise(n, 2) : 0.0f; };
  auto left = Run(lfe, 2048);
  EXPECT_NEAR(left[kDelay + 100], Noise(100, 2), 1e-4 * kFullScale);
  Params().speakerMode = 4;
  // The stage is reset after the mode change and before the second run, whose output must be
  // exactly zero from the first sample.
  stage->Reset();
  left = Run(lfe, 2048);
  for (float v : left) ASSERT_EQ(v, 0.0f);
}

TEST_F(IdentityRoom, PlainRoomsMixByTheRecordsMatrix) {
  for (ULONG room : {0u, 4u}) {
    stage->RequestRoom(room, 48000);
    std::vector<float> right;
    const auto left = Run([](int b, ULONG n) { return Noise(n, b); }, 2048, &right);
    // The room is read after the run, once periods have had the chance to take up the request.
    EXPECT_EQ(stage->Room(), room);
    for (ULONG n = kDelay; n < left.size(); ++n) {
      const ULONG m = n - kDelay;
      // Work buffers: 0 FL, 1 FR, 2 SL, 3 SR, 4 C; the LFE joins both fronts in headphone mode.
      const float fl = Noise(m, 0) + Noise(m, 5), fr = Noise(m, 1) + Noise(m, 5);
      ASSERT_NEAR(left[n], fl + 0.5f * Noise(m, 4) + 0.25f * Noise(m, 2), 1.0) << n;
      ASSERT_NEAR(right[n], fr + 0.5f * Noise(m, 4) + 0.25f * Noise(m, 3), 1.0) << n;
    }
  }
}

TEST_F(IdentityRoom, ARoomAtAnotherRateKeepsTheFiltersAndAnyRateMatches) {
  // The failed load must leave the former room playing, so the steady 1000 still comes through
  // unchanged.
  EXPECT_EQ(stage->LoadRoom(2, 48000), 0);
  EXPECT_EQ(stage->Room(), 1u);
  auto left = Run([](int b, ULONG n) { return b == 0 ? 1000.0f : 0.0f; }, 1024);
  EXPECT_NEAR(left[1000], 1000.0f, 0.1);
  // The same call with room 3 succeeds at 96000 although its record was built from a 48000 one,
  // since its rate code matches any rate.
  EXPECT_EQ(stage->LoadRoom(3, 96000), 1);
  EXPECT_EQ(stage->Room(), 3u);
  left = Run([](int b, ULONG n) { return b == 0 ? 1000.0f : 0.0f; }, 2048);
  EXPECT_NEAR(left[2000], 500.0f, 0.1);
}

TEST_F(IdentityRoom, ReverberationComesTwoBlocksLateOnlyInBinsWithPartitions) {
  const Source click = [](int b, ULONG n) { return b == 0 && n == 0 ? 10000.0f : 0.0f; };
  stage->RequestRoom(6, 48000);
  auto left = Run(click, 4096);
  // The click is due at 384 + 1024 = 1408: the usual latency plus two blocks of 512. All other
  // samples must be near silence.
  for (ULONG n = 0; n < left.size(); ++n)
    ASSERT_NEAR(left[n], n == kDelay + 1024 ? 10000.0f : 0.0f, 1.0) << n;
  // Room 7 differs from room 6 only in its bin count of 0, so silence here shows that the count
  // limits the reverb.
  stage->RequestRoom(7, 48000);
  left = Run(click, 4096);
  for (float v : left) ASSERT_NEAR(v, 0.0f, 1.0);
}

// Energy of x[first, first + count) between lowHz and highHz at 48 kHz, by a direct DFT.
double BandEnergy(const std::vector<float>& x, size_t first, size_t count, double lowHz, double highHz) {
  double energy = 0;
  // Frequencies become bin numbers, rounded down: with 1024 samples, 1000 to 4000 Hz covers bins
  // 21 to 85. The caller must make sure that x holds first + count samples.
  for (size_t k = size_t(lowHz * count / 48000); k <= size_t(highHz * count / 48000); ++k) {
    double re = 0, im = 0;
    for (size_t n = 0; n < count; ++n) {
      re += x[first + n] * std::cos(2 * M_PI * double(k * n) / double(count));
      im -= x[first + n] * std::sin(2 * M_PI * double(k * n) / double(count));
    }
    energy += re * re + im * im;
  }
  return energy;
}

TEST_F(HeadphoneRoomStage, GeneratedRoomsPlaceTheLeftSpeakerLeftAndDecayWithTheirT60) {
  ASSERT_EQ(stage->Reset(), 1);
  for (ULONG room : {1u, 2u, 3u}) {
    SCOPED_TRACE(room);
    stage->RequestRoom(room, 48000);
    std::vector<float> right;
    const auto left = Run([](int b, ULONG n) { return b == 0 && n == 0 ? 20000.0f : 0.0f; }, 8704, &right);
    EXPECT_EQ(stage->Room(), room);
    const double near = BandEnergy(left, kDelay, 1024, 1000, 4000);
    const double far = BandEnergy(right, kDelay, 1024, 1000, 4000);
    // Six decibels means about four times the energy at the left ear.
    EXPECT_GT(10 * std::log10(near / far), 6.0);
    const double t60 = fxtest::MeasuredT60(left, kDelay + 1200, kDelay + 7168);
    EXPECT_NEAR(t60, rvifltr::RoomT60(int(room)), 0.2 * rvifltr::RoomT60(int(room)));
  }
}

// Rooms requested with the requester preempted inside each request on the virtual clock: periods that
// run meanwhile play the room they had, never a set being decoded.
TEST_F(HeadphoneRoomStage, RoomRequestsPreemptedWhilePeriodsRun) {
  ASSERT_EQ(stage->Reset(), 1);
  std::vector<float> lines(8 * kCall);
  float* buffers[8];
  for (int b = 0; b < 8; ++b) buffers[b] = lines.data() + b * kCall;
  const auto period = [&] {
    // The buffers hold the previous output by now, so they are refilled before each period.
    for (size_t n = 0; n < lines.size(); ++n) lines[n] = Noise(ULONG(n), 1);
    stage->Process(buffers, buffers, kCall);
    const ULONG room = stage->Room();
    // Room 1 counts as valid because it plays until the first request takes effect.
    return (room == 1 || room == 2 || room == 3) && std::isfinite(buffers[0][0]);
  };
  const auto run = sim::testing::RunPreemptedWrites(
      period, [&](int i) { stage->RequestRoom(i % 2 ? 3 : 2, 48000); }, 20);
  EXPECT_EQ(run.torn, 0);
  // Without enough periods falling inside the requests, the check for torn ones would prove
  // little.
  EXPECT_GT(run.duringWrites, 10);
}

}  // namespace

namespace {

// Rooms requested from another thread while periods run: each period sees one whole filter set, and once
// the requests stop the stage plays the last room as a fresh stage does.
TEST_F(HeadphoneRoomStage, RoomRequestsWhilePeriodsRun) {
  ASSERT_EQ(stage->Reset(), 1);
  std::atomic<bool> done{false};
  std::thread requester([&] {
    for (int i = 0; i < 40; ++i) stage->RequestRoom(i % 2 ? 3 : 2, 48000);
    done = true;
  });
  const Source noise = [](int b, ULONG n) { return b < 6 ? Noise(n, b) : 0.0f; };
  ULONG frames = 0;
  // Runs until the requester has finished and at least 4096 frames have been played, so a fast
  // requester cannot cut the test short.
  while (!done || frames < 4096) {
    const auto left = Run(noise, 512);
    for (float v : left) ASSERT_TRUE(std::isfinite(v));
    const ULONG room = stage->Room();
    ASSERT_TRUE(room == 1 || room == 2 || room == 3) << room;
    frames += 512;
  }
  requester.join();
  // The thread's last request, with i at 39, was for room 3, so this one is a real change.
  stage->RequestRoom(2, 48000);
  std::vector<float> right;
  const auto after = Run(noise, 4096, &right);

  auto* fresh = new CFxDolbyHeadphoneStage(engine->coefficients, engine);
  ASSERT_EQ(fresh->CreateTransform(), 1);
  ASSERT_EQ(fresh->Reset(), 1);
  fresh->RequestRoom(2, 48000);
  // Run drives the member stage, so the fresh one is swapped in for its turn. Swapping back before
  // the delete leaves the original for TearDown to free.
  std::swap(stage, fresh);
  std::vector<float> freshRight;
  const auto alone = Run(noise, 4096, &freshRight);
  std::swap(stage, fresh);
  delete fresh;
  // The comparison is exact and includes the first samples, so no trace of the earlier rooms or
  // input may remain.
  EXPECT_EQ(after, alone);
  EXPECT_EQ(right, freshRight);
}

}  // namespace
