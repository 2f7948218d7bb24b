// The echo-cancelling modes end to end on the engine, with a playback reference the capture side would
// pass: mode 1 (the echo canceller) and mode 0 (echo cancellation on both microphones with beamforming).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/voice/tests/voip_test_support.h"
#include "driver/voice/voip_engine_interface.h"
#include "platform/hw/mic_scene.h"

namespace {

using voip_test::Db;

constexpr std::size_t kRate = 48000;
// 96 frames at 48 kHz are 2 ms.
constexpr ULONG kCall = 96;

using EchoEngineTest = voip_test::PoolTest;
using Frames = std::vector<SHORT>;  // interleaved left, right

// Engines are given back through Release(), not delete, so the smart pointer needs its own
// deleter.
struct EngineDeleter {
  void operator()(CVoipEngineBase* engine) const { engine->Release(); }
};
using EnginePtr = std::unique_ptr<CVoipEngineBase, EngineDeleter>;

enum class EchoMode { kCancellerOnly, kWithBroadside, kWithEndFire };

// Array type 0 is the end-fire pair and 1 the broadside pair. The spacing of 40 must agree with
// spacingMm in Talker, or the beamformer would assume a geometry other than the one the scene
// renders.
EnginePtr MakeEngine(EchoMode mode) {
  CVoipEngineBase* engine = nullptr;
  EXPECT_EQ(CreateVoipEngine(&engine, nullptr), STATUS_SUCCESS);
  engine->SetAecEnable(1);
  if (mode != EchoMode::kCancellerOnly) {
    engine->SetArrayType(mode == EchoMode::kWithEndFire ? 0 : 1);
    engine->SetMicSpacing(40.0f);
    engine->SetBeamFormingEnable(1);
  }
  return EnginePtr(engine);
}

// Both channels of the scene's first microphone, or its two microphones, at 48 kHz in 16-bit units.
struct Signals {
  std::vector<float> mic0, mic1;
};

Signals Talker(double seconds, ULONG seed, sim::hw::MicArray array) {
  sim::hw::MicSceneConfig config;
  config.sampleRate = kRate;
  config.array = array;
  config.spacingMm = 40.0;
  config.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}};
  config.seed = seed;
  sim::hw::MicScene scene(config);
  Signals s{std::vector<float>(std::size_t(seconds * kRate)),
            std::vector<float>(std::size_t(seconds * kRate))};
  scene.Render(s.mic0.data(), s.mic1.data(), s.mic0.size());
  for (std::size_t i = 0; i < s.mic0.size(); ++i) {
    s.mic0[i] *= 32768.0f;
    s.mic1[i] *= 32768.0f;
  }
  return s;
}

// Clamping comes before the conversion because a value outside the SHORT range would not survive
// the cast: 40000 becomes 32767. The right channel must be at least as long as the left, whose
// size sets the length.
Frames Interleave(const std::vector<float>& left, const std::vector<float>& right) {
  Frames f(2 * left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    f[2 * i] = SHORT(std::lround(std::clamp(left[i], -32768.0f, 32767.0f)));
    f[2 * i + 1] = SHORT(std::lround(std::clamp(right[i], -32768.0f, 32767.0f)));
  }
  return f;
}

// In place in capture-sized calls; the reference may be null.
Frames RunEngine(CVoipEngineBase& engine, Frames frames, const Frames* reference) {
  // The frames were passed by value, so the caller's signal stays intact for comparison with the
  // result. Positions count stereo frames, hence the factor 2 for the sample offset; a rest
  // shorter than kCall would come back unprocessed.
  for (std::size_t at = 0; at + kCall <= frames.size() / 2; at += kCall)
    EXPECT_EQ(engine.ProcessInPlace(frames.data() + 2 * at, reference ? reference->data() + 2 * at : nullptr,
                                    kCall),
              STATUS_SUCCESS);
  return frames;
}

// The range is in frames, not samples. Summing in double matters because one full-scale square is
// already about 1.07e9, so a 32-bit sum would overflow after two of them.
double ChannelEnergy(const Frames& f, int channel, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i)
    sum += double(f[2 * i + std::size_t(channel)]) * f[2 * i + std::size_t(channel)];
  return sum;
}

TEST_F(EchoEngineTest, EchoModesRemoveARoomEchoAndKeepANearEndTalker) {
  const double seconds = 6.0;
  // The first three seconds are left out of the echo measurement to give the filters time to
  // adapt.
  const std::size_t from = 3 * kRate, to = std::size_t(seconds * kRate);
  const std::vector<float> played = Talker(seconds, 31, sim::hw::MicArray::kEndFire).mic0;
  const Frames reference = Interleave(played, played);
  const Frames echo = Interleave(voip_test::Convolve(voip_test::DecayingPath(96, 960, 0.5, 1), played),
                                 voip_test::Convolve(voip_test::DecayingPath(100, 960, 0.45, 2), played));
  for (EchoMode mode : {EchoMode::kCancellerOnly, EchoMode::kWithBroadside, EchoMode::kWithEndFire}) {
    SCOPED_TRACE(int(mode));
    // Each microphone hears the loudspeaker through its own room (2 ms, then 20 ms of reflections); the
    // processed signal replaces the right channel.
    const Frames out = RunEngine(*MakeEngine(mode), echo, &reference);
    // The input is read from channel 0 and the result from channel 1, since the engine writes its
    // processed signal to the right.
    EXPECT_GE(Db(ChannelEnergy(echo, 0, from, to) / ChannelEnergy(out, 1, from, to)), 20.0);

    const Signals talker =
        Talker(seconds, 37,
               mode == EchoMode::kWithEndFire ? sim::hw::MicArray::kEndFire : sim::hw::MicArray::kBroadside);
    const Frames near = Interleave(talker.mic0, talker.mic1);
    const Frames silence(near.size(), 0);
    // Each run gets a new engine, so nothing adapted on the echo carries over. The temporary lives
    // until the full expression ends, so it is released only after RunEngine returns. Equal
    // starting states are also what lets the run without a reference be compared with this one
    // sample for sample.
    const Frames passed = RunEngine(*MakeEngine(mode), near, &silence);
    EXPECT_NEAR(Db(ChannelEnergy(passed, 1, kRate, to) / ChannelEnergy(near, 0, kRate, to)), 0.0, 3.0);
    // Without a reference the engine reads silence.
    EXPECT_EQ(RunEngine(*MakeEngine(mode), near, nullptr), passed);
  }
}

// The microphone is the playback at half amplitude, 480 samples (10 ms) late. The expected level
// is 7, as for the same delay in the canceller's own test.
TEST_F(EchoEngineTest, DelayEstimationThroughTheEngineReportsTheDelay) {
  const std::vector<float> played = voip_test::WhiteNoise(6 * kRate, 3000.0, 41);
  std::vector<float> mic(played.size());
  for (std::size_t i = 480; i < mic.size(); ++i) mic[i] = 0.5f * played[i - 480];  // 10 ms
  const Frames reference = Interleave(played, played);
  const Frames frames = Interleave(mic, mic);
  for (EchoMode mode : {EchoMode::kCancellerOnly, EchoMode::kWithEndFire}) {
    SCOPED_TRACE(int(mode));
    EnginePtr engine = MakeEngine(mode);
    // One silent call of 96 frames has to come first: the level and the control below are meant
    // for a processor that exists only once audio has run.
    RunEngine(*engine, Frames(2 * kCall), &reference);  // creates the processor
    EXPECT_EQ(engine->GetAecLevel(), 0.0f);
    EXPECT_EQ(engine->SetAecControl(1), STATUS_SUCCESS);
    RunEngine(*engine, frames, &reference);
    EXPECT_EQ(engine->GetAecLevel(), 7.0f);
  }
}

}  // namespace
