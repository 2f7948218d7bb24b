// A game's EAX requests through the whole driver, as its audio runtime sends them: user-mode node property
// requests on the 3D node of a render stream opened through the audio client on the speaker's wave filter.
// What reaches the speaker jack carries the environment they choose, and each voice's share of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_interfaces.h"
#include "driver/voice3d/fx_environment_presets.h"
#include "driver/voice3d/tests/reverb_decay.h"
#include "platform/kernel/io.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kSpeaker = 0;
constexpr UCHAR kSpeakerFrontConverter = 0x02;
constexpr ULONG kRate = 48000;
constexpr ULONG k3dNode = 1;
constexpr ULONG kDeferred = 0x80000000;
constexpr ULONG kStoneRoom = 5;
constexpr ULONG kAuditorium = 6;

// EAX 2.0 buffer ids.
constexpr ULONG kDirect = 2, kRoom = 4, kOcclusion = 9, kOcclusionLFRatio = 10;

std::vector<BYTE> Stereo(size_t frames) { return std::vector<BYTE>(frames * 4); }

// Full-scale clicks every `every` seconds, the first half a period in.
std::vector<BYTE> Clicks(double seconds, double every) {
  std::vector<BYTE> file = Stereo(size_t(seconds * kRate));
  auto* samples = reinterpret_cast<SHORT*>(file.data());
  const size_t period = size_t(every * kRate);
  for (size_t n = period / 2; n < file.size() / 4; n += period) samples[2 * n] = samples[2 * n + 1] = 32767;
  return file;
}

std::vector<BYTE> Tone(double seconds, double hertz) {
  std::vector<BYTE> file = Stereo(size_t(seconds * kRate));
  auto* samples = reinterpret_cast<SHORT*>(file.data());
  for (size_t n = 0; n < file.size() / 4; ++n) {
    const double x = 16000 * std::sin(2 * std::numbers::pi * hertz * double(n) / kRate);
    samples[2 * n] = samples[2 * n + 1] = SHORT(std::lround(x));
  }
  return file;
}

double Rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += double(v) * v;
  return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

class EaxWaveFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = wave_test::BootWithRecordedFilters(); }
  void TearDown() override {
    clients_.clear();
    sources_.clear();
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // A stopped 48 kHz stereo stream on the speaker filter; with `spatial` a first DirectSound 3D request
  // makes its voice a 3D voice 1 m ahead of the listener.
  sim::AudioClient* Open(bool spatial) {
    sim::AudioClientOptions options;
    PWSTR name = nullptr;
    EXPECT_EQ(wave_test::Filters()[kSpeaker]->GetSubdeviceName(&name), STATUS_SUCCESS);
    options.referenceString = name;
    options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, kRate, 16, 2);
    options.pinId = 0;
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    if (!client) return nullptr;
    clients_.push_back(std::move(client));
    sim::AudioClient* opened = clients_.back().get();
    if (spatial) {
      const FLOAT ahead[3] = {0, 0, 1};
      EXPECT_EQ(Set(opened, KSPROPSETID_DirectSound3DBuffer, 1, ahead, sizeof ahead), STATUS_SUCCESS);
    }
    return opened;
  }
  void Play(sim::AudioClient* client, std::vector<BYTE> file) {
    if (!recorder_) recorder_ = wave_test::RecordConverter(*machine_, kSpeakerFrontConverter);
    sources_.push_back(std::make_unique<sim::BufferSource>(std::move(file)));
    ASSERT_EQ(client->StartRender(sources_.back().get()), STATUS_SUCCESS);
  }
  // A node request on the stream's 3D node from the client's process.
  static NTSTATUS Request(sim::AudioClient* client, const GUID& set, ULONG id, ULONG verb, void* value, ULONG size) {
    KSNODEPROPERTY request{};
    request.Property = {set, id, verb | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeId = k3dNode;
    sim::ProcessScope scope(client->Process());
    IO_STATUS_BLOCK io{};
    return sim::IoDeviceControl(client->PinHandle(), IOCTL_KS_PROPERTY, &request, sizeof request, value, size,
                                UserMode, &io);
  }
  static NTSTATUS Set(sim::AudioClient* client, const GUID& set, ULONG id, const void* value, ULONG size) {
    return Request(client, set, id, KSPROPERTY_TYPE_SET, const_cast<void*>(value), size);
  }
  template <class T>
  static NTSTATUS SetWord(sim::AudioClient* client, const GUID& set, ULONG id, T value) {
    return Set(client, set, id, &value, sizeof value);
  }
  // The jack's left line from `from` seconds on, for `seconds`.
  std::vector<float> Heard(double from, double seconds) {
    const std::vector<BYTE> data = recorder_->Data();
    const auto* samples = reinterpret_cast<const SHORT*>(data.data());
    const size_t frames = data.size() / 4;
    std::vector<float> line;
    for (size_t n = size_t(from * kRate); n < std::min(size_t((from + seconds) * kRate), frames); ++n)
      line.push_back(samples[2 * n]);
    return line;
  }
  // The tail of each click heard in a stretch of `every` seconds: from 50 ms after the click for `length`.
  std::vector<std::vector<float>> Tails(double every, double length) {
    const std::vector<BYTE> data = recorder_->Data();
    const auto* samples = reinterpret_cast<const SHORT*>(data.data());
    const size_t frames = data.size() / 4;
    const size_t stretch = size_t(every * kRate);
    std::vector<std::vector<float>> tails;
    for (size_t start = 0; start + stretch <= frames; start += stretch) {
      size_t click = start;
      for (size_t n = start; n < start + stretch; ++n)
        if (std::abs(samples[2 * n]) > std::abs(samples[2 * click])) click = n;
      std::vector<float> tail;
      for (size_t n = click + kRate / 20; n < std::min(click + size_t(length * kRate), frames); ++n)
        tail.push_back(samples[2 * n]);
      tails.push_back(std::move(tail));
    }
    return tails;
  }
  double DecayOf(const std::vector<float>& tail) { return fxreverb::SchroederT60({tail}, kRate); }
  // Where the first click of the recording lies, in frames.
  size_t FirstClick() {
    const std::vector<float> line = Heard(0, 5);
    return size_t(std::max_element(line.begin(), line.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                  line.begin());
  }
  // The energy within 5 ms of frame `at`, as the root of its sum of squares: a click's, whatever the
  // resampling does to its shape.
  double ClickNear(size_t at) { return Rms(Heard(double(at) / kRate - 0.005, 0.01)) * std::sqrt(0.01 * kRate); }

  std::unique_ptr<core_test::CoreMachine> machine_;
  std::vector<std::unique_ptr<sim::AudioClient>> clients_;
  std::vector<std::unique_ptr<sim::BufferSource>> sources_;
  std::shared_ptr<sim::hw::MemoryRecorder> recorder_;
};

// The environment chosen by index gives each click of a 3D voice the row's decay time at the jack; the
// voice's room level of -10000 takes its reverberation away.
TEST_F(EaxWaveFilterTest, Eax2EnvironmentByIndexGivesItsDecayTime) {
  sim::AudioClient* game = Open(true);
  ASSERT_NE(game, nullptr);
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX20_ListenerProperties, 11, kStoneRoom), STATUS_SUCCESS);
  Play(game, Clicks(10, 5));
  sim::RunFor(sim::Ms(5000));
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX20_BufferProperties, kRoom, LONG(-10000)), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(5000));
  ASSERT_EQ(game->Stop(), STATUS_SUCCESS);
  const auto tails = Tails(5, 3);
  ASSERT_EQ(tails.size(), 2u);
  const double decay = FxEax2EnvironmentRow(kStoneRoom).decayTime;
  EXPECT_GT(Rms(tails[0]), 5.0);
  EXPECT_NEAR(DecayOf(tails[0]), decay, 0.1 * decay);
  EXPECT_LT(Rms(tails[1]), 0.5) << "room -10000";
}

// Direct -10000 takes away the voice's dry sound, and occlusion lowers it by its share of the direct level:
// occlusion x occlusion LF ratio, -500 mB here, on a low tone that the HF part leaves alone.
TEST_F(EaxWaveFilterTest, Eax2DirectAndOcclusionSetTheDryLevel) {
  sim::AudioClient* game = Open(true);
  ASSERT_NE(game, nullptr);
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX20_BufferProperties, kRoom, LONG(-10000)), STATUS_SUCCESS);
  Play(game, Tone(3.2, 100));
  sim::RunFor(sim::Ms(1000));
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX20_BufferProperties, kOcclusionLFRatio, 0.5f), STATUS_SUCCESS);
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX20_BufferProperties, kOcclusion, LONG(-1000)), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(1000));
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX20_BufferProperties, kDirect, LONG(-10000)), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(1000));
  ASSERT_EQ(game->Stop(), STATUS_SUCCESS);
  const double plain = Rms(Heard(0.3, 0.6));
  ASSERT_GT(plain, 1000.0);
  EXPECT_NEAR(20 * std::log10(Rms(Heard(1.3, 0.6)) / plain), -5.0, 0.5);
  EXPECT_LT(Rms(Heard(2.3, 0.6)), 0.5) << "direct -10000";
}

// A batch of deferred writes changes nothing audible until the commit, which makes all of it heard at once.
TEST_F(EaxWaveFilterTest, DeferredEax2BatchSoundsAtOnceOnTheCommit) {
  sim::AudioClient* game = Open(true);
  ASSERT_NE(game, nullptr);
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX20_BufferProperties, kRoom, LONG(-10000)), STATUS_SUCCESS);
  Play(game, Tone(2.2, 100));
  sim::RunFor(sim::Ms(700));
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX20_BufferProperties, kOcclusion | kDeferred, LONG(-2000)), STATUS_SUCCESS);
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX20_BufferProperties, kDirect | kDeferred, LONG(-1000)), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(700));
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX20_BufferProperties, 0, ULONG(0)), STATUS_SUCCESS) << "the commit";
  sim::RunFor(sim::Ms(700));
  ASSERT_EQ(game->Stop(), STATUS_SUCCESS);
  const double before = Rms(Heard(0.2, 0.4));
  ASSERT_GT(before, 1000.0);
  EXPECT_NEAR(20 * std::log10(Rms(Heard(0.9, 0.4)) / before), 0.0, 0.1) << "deferred";
  // Direct -1000 and occlusion -2000 x 0.25 together: -15 dB, from the first period after the commit.
  const double committed = 20 * std::log10(Rms(Heard(1.5, 0.5)) / before);
  EXPECT_NEAR(committed, -15.0, 0.5);
}

// The EAX 1.0 environment by index gives its row's decay; the buffer's reverb mix 1 keeps only the
// reverberation and mix 0 only the dry click.
TEST_F(EaxWaveFilterTest, Eax1EnvironmentAndReverbMix) {
  sim::AudioClient* game = Open(true);
  ASSERT_NE(game, nullptr);
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAX_ReverbProperties, 1, kAuditorium), STATUS_SUCCESS);
  Play(game, Clicks(15, 5));
  sim::RunFor(sim::Ms(5000));
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAXBUFFER_ReverbProperties, 0, 1.0f), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(5000));
  ASSERT_EQ(SetWord(game, DSPROPSETID_EAXBUFFER_ReverbProperties, 1, 0.0f), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(5000));
  ASSERT_EQ(game->Stop(), STATUS_SUCCESS);
  const auto tails = Tails(5, 3);
  ASSERT_EQ(tails.size(), 3u);
  const double decay = FxEax1EnvironmentRow(kAuditorium).decayTime;
  EXPECT_GT(Rms(tails[0]), 20.0);
  EXPECT_NEAR(DecayOf(tails[0]), decay, 0.1 * decay);
  const size_t first = FirstClick();
  const double dry = ClickNear(first);
  ASSERT_GT(dry, 10000.0);
  EXPECT_LT(ClickNear(first + 5 * kRate), 0.01 * dry) << "mix 1: no dry click";
  EXPECT_GT(Rms(tails[1]), 20.0) << "mix 1: the reverberation stays";
  // The resampler's phase at the click moves its energy by up to a few decibels.
  EXPECT_GT(ClickNear(first + 10 * kRate), 0.5 * dry) << "mix 0: the dry click";
  EXPECT_LT(Rms(tails[2]), 0.5) << "mix 0: no reverberation";
}

// The I3DL2 form is not served on the 3D node: the request fails and the 2D clicks stay dry. The same
// environment as the global environment record reverberates them.
TEST_F(EaxWaveFilterTest, I3dl2EnvironmentReachesTwoDimensionalVoicesOnlyAsTheGlobalRecord) {
  sim::AudioClient* game = Open(true);
  sim::AudioClient* music = Open(false);
  ASSERT_TRUE(game && music);
  FxI3dl2ListenerRecord environment = {-1000, -100, 0.0f, 2.0f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f,
                                       5000.0f};
  EXPECT_EQ(Set(game, I3DL2_ListenerProperties, 0, &environment, sizeof environment), STATUS_NOT_IMPLEMENTED);
  Play(music, Clicks(10, 5));
  sim::RunFor(sim::Ms(5000));
  BYTE record[sizeof environment + 4] = {};
  std::memcpy(record, &environment, sizeof environment);
  record[sizeof environment] = 1;
  ASSERT_EQ(Set(game, FXPROPSETID_Identification, 6, record, sizeof record), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(5000));
  ASSERT_EQ(music->Stop(), STATUS_SUCCESS);
  const auto tails = Tails(5, 3);
  ASSERT_EQ(tails.size(), 2u);
  EXPECT_LT(Rms(tails[0]), 0.5) << "the I3DL2 request changed nothing";
  EXPECT_GT(Rms(tails[1]), 20.0);
  EXPECT_NEAR(DecayOf(tails[1]), environment.decayTime, 0.1 * environment.decayTime);
}

}  // namespace
