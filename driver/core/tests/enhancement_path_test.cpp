// The enhancement settings through the whole driver: a user-mode program plays a file through the audio
// client on the speaker's wave filter and switches a setting (ids 3001 to 3004) with IOCTL_KS_PROPERTY
// requests on the same filter while it plays; what reaches the speaker jack is compared with the same
// file's dry stretches of the same run.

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
#include "driver/core/wave_filter_properties.h"
#include "driver/core/wave_miniport.h"
#include "driver/effects/tests/processor_test_support.h"
#include "driver/effects/tests/tone_measure.h"
#include "platform/dsp/fft.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kSpeaker = 0;
constexpr UCHAR kSpeakerFrontConverter = 0x02;
constexpr ULONG kRate = 48000;
constexpr size_t kLoop = kRate;  // every file repeats each second, so equal phases carry equal input

// Interleaved 16-bit stereo of the two lines, repeated to `seconds`.
std::vector<BYTE> StereoFile(const std::vector<float>& left, const std::vector<float>& right, double seconds) {
  const size_t frames = size_t(seconds * kRate);
  std::vector<BYTE> bytes(frames * 4);
  auto* samples = reinterpret_cast<SHORT*>(bytes.data());
  for (size_t n = 0; n < frames; ++n) {
    samples[2 * n] = SHORT(std::clamp(std::lround(left[n % left.size()]), -32768L, 32767L));
    samples[2 * n + 1] = SHORT(std::clamp(std::lround(right[n % right.size()]), -32768L, 32767L));
  }
  return bytes;
}

// The jack's left, right and mid (L + R) / 2 lines.
struct Jack {
  std::vector<float> left, right, mid;
};
Jack Lines(const std::vector<BYTE>& bytes) {
  Jack jack;
  const auto* samples = reinterpret_cast<const SHORT*>(bytes.data());
  for (size_t n = 0; n < bytes.size() / 4; ++n) {
    jack.left.push_back(samples[2 * n]);
    jack.right.push_back(samples[2 * n + 1]);
    jack.mid.push_back(0.5f * (float(samples[2 * n]) + float(samples[2 * n + 1])));
  }
  return jack;
}

// Energy of x[first, first + 32768) between lo and hi Hz.
double BandEnergy(const std::vector<float>& x, size_t first, double lo, double hi) {
  constexpr int kOrder = 15;
  constexpr size_t kSize = size_t(1) << kOrder;
  dsp::RealFft* fft = dsp::CreateRealFft(kOrder);
  std::vector<dsp::ComplexFloat> spectrum(kSize / 2 + 1);
  dsp::ForwardRealFft(fft, x.data() + first, spectrum.data());
  dsp::DestroyRealFft(fft);
  double sum = 0;
  for (size_t k = size_t(lo * kSize / kRate); k <= size_t(hi * kSize / kRate) && k <= kSize / 2; ++k)
    sum += double(spectrum[k].re) * spectrum[k].re + double(spectrum[k].im) * spectrum[k].im;
  return sum;
}
double BandDb(const std::vector<float>& x, size_t first, const std::vector<float>& y, size_t yFirst, double lo,
              double hi) {
  return 10 * std::log10(BandEnergy(x, first, lo, hi) / BandEnergy(y, yFirst, lo, hi));
}

double Rms(const std::vector<float>& x, size_t first, size_t count) {
  double sum = 0;
  for (size_t n = first; n < first + count; ++n) sum += double(x[n]) * x[n];
  return std::sqrt(sum / double(count));
}

// The largest sample-to-sample change of x in [first, first + count).
float LargestStep(const std::vector<float>& x, size_t first, size_t count) {
  float step = 0;
  for (size_t n = first + 1; n < first + count; ++n) step = std::max(step, std::fabs(x[n] - x[n - 1]));
  return step;
}

// A run of a file played dry, then with a record switched on, then off again.
struct SwitchRun {
  Jack jack;
  size_t dry;  // a dry stretch at the jack, past the stream's latency
  size_t on;   // where the jack stood when the switch-on was sent
  size_t off;  // and the switch-off
  // The first frame from `from` on at the dry stretch's phase of a file of `loop` frames.
  size_t AtDryPhase(size_t from, size_t loop = kLoop) const { return dry + (from - dry + loop - 1) / loop * loop; }
};

class EnhancementPathTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = wave_test::BootWithRecordedFilters(); }
  void TearDown() override {
    client_.reset();
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // Opens a 48 kHz stereo stream on the speaker filter and starts playing `file`.
  void Start(std::vector<BYTE> file) {
    const sim::AudioClientOptions options = wave_test::ClientOptions(
        wave_test::Filters()[kSpeaker],
        sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, kRate, 16, 2));
    ASSERT_EQ(sim::AudioClient::Open(options, &client_), STATUS_SUCCESS);
    recorder_ = wave_test::RecordConverter(*machine_, kSpeakerFrontConverter);
    source_ = std::make_unique<sim::BufferSource>(std::move(file));
    ASSERT_EQ(client_->StartRender(source_.get()), STATUS_SUCCESS);
  }
  // An enhancement record sent from the client's process on its filter handle.
  void Send(ULONG id, std::vector<LONG> words) {
    ASSERT_EQ(wave_test::PrivateRequest(client_->FilterHandle(), client_->Process(), id, KSPROPERTY_TYPE_SET,
                                        words.data(), ULONG(words.size() * 4)),
              STATUS_SUCCESS)
        << "id " << id;
  }
  // Plays on for `seconds` and answers the jack frame where that stretch began.
  size_t RunFor(double seconds) {
    const size_t at = recorder_->Frames();
    sim::RunFor(sim::Ms(LONGLONG(seconds * 1000)));
    return at;
  }
  Jack Stop() {
    EXPECT_EQ(client_->Stop(), STATUS_SUCCESS);
    return Lines(recorder_->Data());
  }

  // Plays `file` dry, with the record `on` sent, then with `off` sent, for the given seconds.
  SwitchRun SwitchOnAndOff(std::vector<BYTE> file, ULONG id, std::vector<LONG> on, std::vector<LONG> off,
                     double drySeconds, double onSeconds, double offSeconds) {
    SwitchRun run;
    Start(std::move(file));
    run.dry = RunFor(drySeconds) + kRate / 4;
    Send(id, std::move(on));
    run.on = RunFor(onSeconds);
    Send(id, std::move(off));
    run.off = RunFor(offSeconds);
    run.jack = Stop();
    EXPECT_GE(run.jack.left.size(), run.off + size_t(offSeconds * kRate) * 3 / 4);
    return run;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  std::unique_ptr<sim::AudioClient> client_;
  std::unique_ptr<sim::BufferSource> source_;
  std::shared_ptr<sim::hw::MemoryRecorder> recorder_;
};

// Both switch points of a run: around each the left jack moves by little more than the steady dry or
// processed output (a second of each, from run.dry and onFrom) does; the one-period fade between the dry
// copy and a processor's delayed output may steepen the slope somewhat, a jump between the two would not
// fit. Switched off, the jack carries the dry output again from `againFrom`: equal to the dry stretch at
// the same phase of the file, but for the last-bit rounding of the mix.
void ExpectSmoothSwitches(const SwitchRun& run, size_t onFrom, size_t againFrom, const char* name) {
  const std::vector<float>& x = run.jack.left;
  const float steady = std::max(LargestStep(x, run.dry, kLoop), LargestStep(x, onFrom, kLoop));
  for (size_t at : {run.on, run.off})
    EXPECT_LE(LargestStep(x, at, kRate / 2), 1.5f * steady + 2) << name << " around frame " << at;
  const size_t shift = run.AtDryPhase(againFrom) - run.dry;
  for (size_t n = run.dry; n < run.dry + kLoop; ++n) {
    ASSERT_NEAR(run.jack.left[n + shift], run.jack.left[n], 2.0f) << name << " at frame " << n + shift;
    ASSERT_NEAR(run.jack.right[n + shift], run.jack.right[n], 2.0f) << name << " at frame " << n + shift;
  }
}

// Voice clarity at level 10: centred speech over side-only music comes out with the speech's 1-4 kHz band
// at least 3 dB louder than the dry stretch of the same run.
TEST_F(EnhancementPathTest, VoiceClarityLiftsCentredSpeechOverSideMusic) {
  const std::vector<float> speech = fxtest::VoicedSpeech(kRate, kLoop, 6000);
  std::vector<float> left(kLoop), right(kLoop);
  for (size_t n = 0; n < kLoop; ++n) {
    double music = 0;
    for (double f : {220.0, 277.0, 330.0, 440.0, 1320.0, 2640.0}) music += std::sin(2 * std::numbers::pi * f * n / kRate);
    left[n] = speech[n] + float(1200 * music);
    right[n] = speech[n] - float(1200 * music);
  }
  const SwitchRun run = SwitchOnAndOff(StereoFile(left, right, 16), 3001, {1, 10, 0}, {0, 10, 0}, 2, 8, 3);
  // The last on-second.
  const size_t late = run.AtDryPhase(run.off) - 2 * kLoop;
  ASSERT_GT(late, run.on + 4 * kRate);
  EXPECT_GE(BandDb(run.jack.mid, late, run.jack.mid, run.dry, 1000, 4000), 3.0);
  ExpectSmoothSwitches(run, late, run.off + kRate, "voice clarity");
}

// Virtual bass (processor A, level 10, crossover 100): a 60 Hz tone gains its 120 and 180 Hz harmonics.
TEST_F(EnhancementPathTest, VirtualBassAddsTheHarmonicsOfALowTone) {
  const std::vector<float> tone = fxtest::Sine(60, kRate, 6000, kLoop);
  const SwitchRun run = SwitchOnAndOff(StereoFile(tone, tone, 8), 3002, {1, 0, 10, 100}, {0, 0, 10, 100}, 1.5, 3, 2);
  const size_t late = run.on + 2 * kRate;
  for (double harmonic : {120.0, 180.0}) {
    const double before = std::abs(fxtest::Tone(run.jack.left, run.dry, kRate / 2, harmonic, kRate));
    const double after = std::abs(fxtest::Tone(run.jack.left, late, kRate / 2, harmonic, kRate));
    EXPECT_GT(fxtest::Db(after / std::max(before, 0.5)), 20.0) << harmonic << " Hz: " << before << " -> " << after;
  }
  ExpectSmoothSwitches(run, late, run.off + kRate / 2, "virtual bass");
}

// Adaptive volume (curve 0): speech whose own measure reads -43 dB comes out 9.57 dB louder after 3 s.
TEST_F(EnhancementPathTest, AdaptiveVolumeLiftsQuietSpeech) {
  const size_t loop = 2 * kLoop;
  const std::vector<float> speech = fxtest::CalibratedSyllables(-43, loop);
  const SwitchRun run = SwitchOnAndOff(StereoFile(speech, speech, 15), 3003, {1, 0, 70}, {0, 0, 70}, 2.5, 7, 3);
  // From 3 s on; the gain stops within the processor's 1 dB dead band of the curve.
  const size_t late = run.AtDryPhase(run.on + 3 * kRate, loop);
  ASSERT_LE(late + loop, run.off);
  EXPECT_NEAR(fxtest::Db(Rms(run.jack.left, late, loop) / Rms(run.jack.left, run.dry, loop)), 9.57, 1.0);
  EXPECT_NEAR(fxtest::Db(Rms(run.jack.right, late, loop) / Rms(run.jack.right, run.dry, loop)), 9.57, 1.0);
  ExpectSmoothSwitches(run, late, run.off + kRate / 2, "adaptive volume");
}

// Brilliance (level 7): speech band-limited to 6 kHz gains energy above 8 kHz.
TEST_F(EnhancementPathTest, BrillianceAddsTrebleAboveTheBandLimit) {
  const std::vector<float> speech = fxtest::VoicedSpeech(kRate, kLoop, 8000, 6000);
  const SwitchRun run = SwitchOnAndOff(StereoFile(speech, speech, 8), 3004, {1, 7}, {0, 7}, 1.5, 3, 2);
  const size_t late = run.AtDryPhase(run.on + kRate);
  EXPECT_GT(BandDb(run.jack.left, late, run.jack.left, run.dry, 8000, 20000), 10.0);
  EXPECT_GT(BandEnergy(run.jack.left, late, 8000, 20000), 1e-4 * BandEnergy(run.jack.left, late, 100, 6000));
  ExpectSmoothSwitches(run, late, run.off + kRate / 2, "brilliance");
}

}  // namespace
