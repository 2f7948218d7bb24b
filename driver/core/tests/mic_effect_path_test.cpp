// The microphone effects on the capture path: switched through id 9 from user mode, the echo and the voice
// changer act on what an application records from the microphone jack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/effect_setting.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"
#include "platform/testing/sine_fit.h"

namespace {

using wave_test::Filters;

constexpr ULONG kRecord = 3;
constexpr UCHAR kRearMicPin = 0x1a;
// The rate is shared by the filter's format, the recording and all the window arithmetic below, so
// 48000 frames are one second throughout.
constexpr ULONG kRate = 48000;
// Selectors of the microphone-effect setting.
constexpr LONG kEnable = 0;
constexpr LONG kMode = 1;
constexpr LONG kEcho = 2;
constexpr LONG kPreset = 4;
constexpr LONG kVoiceChanger = 5;

// A tone for a given number of frames, then silence.
class ToneBurst final : public sim::hw::AudioSource {
 public:
  ToneBurst(double hertz, double amplitude, size_t frames) : tone_(hertz, amplitude), left_(frames) {}
  void Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) override {
    tone_.Read(format, data, frames);
    // The tone is generated for the whole request and the part past the burst is then zeroed. With
    // 100 frames left and 480 asked for, 100 are kept and 380 cleared; once left_ is 0 the whole
    // block is silence.
    const size_t kept = std::min(frames, left_);
    const size_t frameBytes = size_t(format.containerBits / 8) * format.channels;
    std::memset(data + kept * frameBytes, 0, (frames - kept) * frameBytes);
    left_ -= kept;
  }

 private:
  sim::hw::ToneSource tone_;
  size_t left_;
};

// Root mean square over the half-open range from..to. The range must lie inside x and must not be
// empty, because its length is the divisor.
double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}

class MicEffectPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = wave_test::BootWithRecordedFilters();
    process_ = sim::CreateProcessContext("recording program");
    ASSERT_EQ(Filters()[kRecord]->SetCurrentFormat(wave_test::Plain(2, kRate, 16)), STATUS_SUCCESS);
    filter_ = std::make_unique<wave_test::UserModeFilter>(Filters()[kRecord], KSCATEGORY_CAPTURE, process_);
    ASSERT_TRUE(filter_->IsOpen());
  }
  void TearDown() override {
    // The user-mode handle closes before the process it was opened for ends, and the machine goes
    // after both. The leak report comes last, so that it counts what is still allocated after
    // everything was let go.
    filter_.reset();
    sim::TerminateProcessContext(process_);
    machine_.reset();
    Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // One selector of the microphone-effect setting from user mode.
  NTSTATUS Effect(LONG selector, LONG value) {
    LONG request[2] = {selector, value};
    return filter_->Private(kSettingMicEffect, KSPROPERTY_TYPE_SET, request, sizeof request);
  }

  // The left channel an application records from the jack's `source`, full scale 1.0.
  std::vector<float> Record(std::shared_ptr<sim::hw::AudioSource> source, double seconds) {
    machine_->Codec().SetSource(kRearMicPin, std::move(source));
    sim::AudioClientOptions options;
    options.capture = true;
    options.referenceString = const_cast<PWSTR>(filter_->Name().c_str());
    options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, kRate, 16, 2);
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    // A function that returns a value can't use ASSERT, so a failed open returns an empty
    // recording. The size checks in both tests then stop them before they index into it.
    if (!client) return {};
    sim::hw::MemoryRecorder recorder;
    EXPECT_EQ(client->StartCapture(&recorder), STATUS_SUCCESS);
    sim::RunFor(LONGLONG(seconds * double(sim::Seconds(1))));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    return wave_test::LeftChannel16(recorder.Data());
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS process_ = nullptr;
  std::unique_ptr<wave_test::UserModeFilter> filter_;
};

TEST_F(MicEffectPathTest, TheEchoFollowsAToneBurstIntoTheApplicationsBuffer) {
  // 48000 / 5 = 9600 frames, a burst of 200 ms.
  constexpr size_t kBurst = kRate / 5;
  struct Case {
    bool echo;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.echo ? "echo on" : "echo off");
    ASSERT_EQ(Effect(kMode, 0), STATUS_SUCCESS);
    ASSERT_EQ(Effect(kEcho, c.echo), STATUS_SUCCESS);
    // The main switch comes last: set while no effect is on, it stays off.
    ASSERT_EQ(Effect(kEnable, 1), STATUS_SUCCESS);
    const std::vector<float> left = Record(std::make_shared<ToneBurst>(1000.0, 0.5, kBurst), 2.0);
    size_t start = 0;
    while (start < left.size() && std::fabs(left[start]) < 0.05f) ++start;
    // At least 57600 frames must follow the first loud sample. That also keeps the windows below,
    // which end at most 33600 frames after it, inside the recording.
    ASSERT_LT(start + kBurst + kRate, left.size()) << "the burst arrives";
    // The 1000 frames cut from each end keep the burst's edges out of the window. A sine of
    // amplitude 0.5 has an RMS of about 0.354, so 0.25 leaves room for some loss.
    EXPECT_GT(Rms(left, start + 1000, start + kBurst - 1000), 0.25) << "the burst itself";
    // From 20 ms after the burst, for half a second.
    const double after = Rms(left, start + kBurst + kRate / 50, start + kBurst + kRate / 2);
    if (c.echo) {
      EXPECT_GT(after, 0.005) << "the echo reverberates";
    } else {
      // One 16-bit step is about 3e-5 of full scale, so the limit allows a few steps of noise and
      // no audible tail.
      EXPECT_LT(after, 1e-4) << "nothing follows without the echo";
    }
  }
}

// Preset 1 lowers the voice by six semitones: 1000 Hz x 2^(-6/12).
TEST_F(MicEffectPathTest, TheVoiceChangerLowersAToneBySixSemitones) {
  ASSERT_EQ(Effect(kVoiceChanger, 1), STATUS_SUCCESS);
  ASSERT_EQ(Effect(kMode, 1), STATUS_SUCCESS);
  ASSERT_EQ(Effect(kPreset, 1), STATUS_SUCCESS);
  ASSERT_EQ(Effect(kEnable, 1), STATUS_SUCCESS);
  const std::vector<float> left = Record(std::make_shared<sim::hw::ToneSource>(1000.0, 0.5), 2.0);
  ASSERT_GT(left.size(), size_t(kRate * 3 / 2));
  // One second of sound, frames 24000 to 72000, taken after the first half second so that start-up
  // doesn't blur the fit. The size check above keeps both iterators valid.
  const std::vector<float> window(left.begin() + kRate / 2, left.begin() + kRate * 3 / 2);
  double best = 0.0;
  double bestAmplitude = 0.0;
  // The sweep also covers 1000 Hz, so a tone that passes through unchanged would win there and
  // fail the check on the pitch. FitSine takes the frequency in cycles per sample, hence the
  // division by the rate.
  for (double hertz = 600.0; hertz <= 1050.0; hertz += 0.5) {
    const double amplitude = sim::testing::FitSine(window, 0, hertz / kRate).amplitude;
    if (amplitude > bestAmplitude) {
      bestAmplitude = amplitude;
      best = hertz;
    }
  }
  // The target is about 707.1 Hz and the tolerance one percent of it.
  EXPECT_NEAR(best, 1000.0 * std::pow(2.0, -0.5), 7.07);
  EXPECT_GT(bestAmplitude, 0.1) << "the lowered tone carries the signal";
}

}  // namespace
