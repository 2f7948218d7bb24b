// The driver's global reverb through the whole driver: a user-mode program plays clicks through the audio
// client on the speaker's wave filter and switches the reverb (private id 4, new form) on the same filter;
// what reaches the speaker jack carries the environment's reverberation, and nothing of it once off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/global_reverb_values.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_environment_tables.h"
#include "driver/core/wave_filter_properties.h"
#include "driver/core/wave_miniport.h"
#include "driver/voice3d/tests/reverb_decay.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kSpeaker = 0;
constexpr UCHAR kSpeakerFrontConverter = 0x02;
constexpr ULONG kRate = 48000;
constexpr LONG kLargeRoom = 2;
constexpr LONG kEnvironment = 5;

class GlobalReverbPathTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = wave_test::BootWithRecordedFilters(); }
  void TearDown() override {
    client_.reset();
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // Opens a 48 kHz stereo stream on the speaker filter that plays a full-scale click every `every` seconds.
  void Start(double seconds, double every) {
    const sim::AudioClientOptions options = wave_test::ClientOptions(
        wave_test::Filters()[kSpeaker],
        sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, kRate, 16, 2));
    ASSERT_EQ(sim::AudioClient::Open(options, &client_), STATUS_SUCCESS);
    recorder_ = wave_test::RecordConverter(*machine_, kSpeakerFrontConverter);
    std::vector<BYTE> file(size_t(seconds * kRate) * 4);
    auto* samples = reinterpret_cast<SHORT*>(file.data());
    const size_t period = size_t(every * kRate);
    for (size_t n = period / 2; n < file.size() / 4; n += period) samples[2 * n] = samples[2 * n + 1] = 32767;
    source_ = std::make_unique<sim::BufferSource>(std::move(file));
    ASSERT_EQ(client_->StartRender(source_.get()), STATUS_SUCCESS);
  }
  // The global reverb request from the client's process on its filter handle.
  void SendReverb(LONG flags, LONG roomSize) {
    LONG words[2] = {flags, roomSize};
    ASSERT_EQ(wave_test::PrivateRequest(client_->FilterHandle(), client_->Process(),
                                        KSPROPERTY_RVPRIVATE_GLOBAL_REVERB, KSPROPERTY_TYPE_SET, words, sizeof words),
              STATUS_SUCCESS);
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  std::unique_ptr<sim::AudioClient> client_;
  std::unique_ptr<sim::BufferSource> source_;
  std::shared_ptr<sim::hw::MemoryRecorder> recorder_;
};

// Clicks every 5 s with environment 5 of the large table switched on, then off: on, each click leaves a
// tail that decays over the row's decay time; off, nothing follows the click.
TEST_F(GlobalReverbPathTest, ReverbOfTheRowFollowsEachClickUntilSwitchedOff) {
  const double decay = EnvironmentRecord(kLargeRoom, kEnvironment).decayTime;
  Start(20, 5);
  SendReverb(kEnvironment | kGlobalReverbOn, kLargeRoom);
  sim::RunFor(sim::Ms(10000));
  SendReverb(kEnvironment | kGlobalReverbOff, kLargeRoom);
  sim::RunFor(sim::Ms(10000));
  ASSERT_EQ(client_->Stop(), STATUS_SUCCESS);
  const std::vector<BYTE> data = recorder_->Data();
  const auto* samples = reinterpret_cast<const SHORT*>(data.data());
  const size_t frames = data.size() / 4;
  ASSERT_GE(frames, size_t(19.5 * kRate));

  // The jack's left line from 50 ms after the click of each 5 s stretch for 2.5 s: past the click itself
  // and its first reflections, before the next click.
  std::vector<size_t> clicks;
  std::vector<std::vector<float>> tails;
  for (size_t start = 0; start + 4 * kRate <= frames; start += 5 * kRate) {
    size_t click = start;
    for (size_t n = start; n < std::min(start + 5 * kRate, frames); ++n)
      if (std::abs(samples[2 * n]) > std::abs(samples[2 * click])) click = n;
    ASSERT_GT(std::abs(samples[2 * click]), 10000) << "a click near " << start;
    std::vector<float> tail;
    for (size_t n = click + kRate / 20; n < std::min(click + 5 * kRate / 2, frames); ++n)
      tail.push_back(samples[2 * n]);
    ASSERT_GT(tail.size(), size_t(kRate)) << "a tail after " << click;
    tails.push_back(std::move(tail));
  }
  ASSERT_EQ(tails.size(), 4u);
  const auto rms = [](const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return std::sqrt(sum / double(x.size()));
  };
  for (size_t k : {0u, 1u}) {
    EXPECT_GT(rms(tails[k]), 20.0) << "click " << k << " under the reverb";
    EXPECT_NEAR(fxreverb::SchroederT60({tails[k]}, kRate, -40.0), decay, 0.1 * decay) << "click " << k;
  }
  for (size_t k : {2u, 3u}) EXPECT_LT(rms(tails[k]), 0.5) << "click " << k << " with the reverb off";
}

}  // namespace
