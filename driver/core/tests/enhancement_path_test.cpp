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
#include "platform/kernel/io.h"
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
    CKernelLibWaveCyclic* speaker = wave_test::Filters()[kSpeaker];
    sim::AudioClientOptions options;
    PWSTR name = nullptr;
    speaker->GetSubdeviceName(&name);
    options.referenceString = name;
    options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, kRate, 16, 2);
    options.pinId = 0;
    ASSERT_EQ(sim::AudioClient::Open(options, &client_), STATUS_SUCCESS);
    recorder_ = wave_test::RecordConverter(*machine_, kSpeakerFrontConverter);
    source_ = std::make_unique<sim::BufferSource>(std::move(file));
    ASSERT_EQ(client_->StartRender(source_.get()), STATUS_SUCCESS);
  }
  // An enhancement record sent from the client's process on its filter handle.
  void Send(ULONG id, std::vector<LONG> words) {
    KSPROPERTY request{KSPROPSETID_RvPrivate, id, KSPROPERTY_TYPE_SET};
    sim::ProcessScope scope(client_->Process());
    IO_STATUS_BLOCK io{};
    ASSERT_EQ(sim::IoDeviceControl(client_->FilterHandle(), IOCTL_KS_PROPERTY, &request, sizeof request,
                                   words.data(), ULONG(words.size() * 4), UserMode, &io),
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

  std::unique_ptr<core_test::CoreMachine> machine_;
  std::unique_ptr<sim::AudioClient> client_;
  std::unique_ptr<sim::BufferSource> source_;
  std::shared_ptr<sim::hw::MemoryRecorder> recorder_;
};

// Both switch points of a run: around each the jack moves by little more than the steady dry or processed
// output (a second of each from dryFrom and onFrom) does. The one-period fade between the dry copy and a
// processor's delayed output may steepen the slope somewhat; a jump between the two would not fit.
void ExpectNoStep(const std::vector<float>& x, size_t dryFrom, size_t onFrom, size_t onAt, size_t offAt,
                  const char* name) {
  const float steady = std::max(LargestStep(x, dryFrom, kLoop), LargestStep(x, onFrom, kLoop));
  for (size_t at : {onAt, offAt})
    EXPECT_LE(LargestStep(x, at, kRate / 2), 1.5f * steady + 2) << name << " around frame " << at;
}

// Switched off again, the jack carries the dry output again: equal to the first dry second at the same
// phase of the file, but for the last-bit rounding of the mix.
void ExpectDryAgain(const Jack& jack, size_t dryFrom, size_t againFrom, const char* name) {
  const size_t shift = (againFrom - dryFrom + kLoop - 1) / kLoop * kLoop;
  for (size_t n = dryFrom; n < dryFrom + kLoop; ++n) {
    ASSERT_NEAR(jack.left[n + shift], jack.left[n], 2.0f) << name << " at frame " << n + shift;
    ASSERT_NEAR(jack.right[n + shift], jack.right[n], 2.0f) << name << " at frame " << n + shift;
  }
}

// Voice clarity at level 10: centred speech over side-only music comes out with the speech's 1-4 kHz band
// at least 3 dB louder than the dry stretch of the same run.
TEST_F(EnhancementPathTest, VoiceClarityLiftsCentredSpeechOverSideMusic) {
  const std::vector<float> speech = fxtest::VoicedSpeech(kRate, kLoop, 6000);
  std::vector<float> music(kLoop);
  for (size_t n = 0; n < kLoop; ++n) {
    double chord = 0;
    for (double f : {220.0, 277.0, 330.0, 440.0, 1320.0, 2640.0}) chord += std::sin(2 * std::numbers::pi * f * n / kRate);
    music[n] = float(1200 * chord);
  }
  std::vector<float> left(kLoop), right(kLoop);
  for (size_t n = 0; n < kLoop; ++n) {
    left[n] = speech[n] + music[n];
    right[n] = speech[n] - music[n];
  }
  Start(StereoFile(left, right, 16));
  const size_t dry = RunFor(2) + kRate / 2;
  Send(3001, {1, 10, 0});
  const size_t on = RunFor(8);
  Send(3001, {0, 10, 0});
  const size_t off = RunFor(3);
  const Jack jack = Stop();
  ASSERT_GE(jack.mid.size(), off + 2 * kRate);

  // The last on-second, at the dry second's phase.
  const size_t late = dry + (off - dry) / kLoop * kLoop - kLoop;
  ASSERT_GT(late, on + 4 * kRate);
  EXPECT_GE(BandDb(jack.mid, late, jack.mid, dry, 1000, 4000), 3.0);
  ExpectNoStep(jack.left, dry, late, on, off, "voice clarity");
  ExpectDryAgain(jack, dry, off + kRate, "voice clarity");
}

// Virtual bass (processor A, level 10, crossover 100): a 60 Hz tone gains its 120 and 180 Hz harmonics.
TEST_F(EnhancementPathTest, VirtualBassAddsTheHarmonicsOfALowTone) {
  const std::vector<float> tone = fxtest::Sine(60, kRate, 6000, kLoop);
  Start(StereoFile(tone, tone, 8));
  const size_t dry = RunFor(1.5) + kRate / 4;
  Send(3002, {1, 0, 10, 100});
  const size_t on = RunFor(3);
  Send(3002, {0, 0, 10, 100});
  const size_t off = RunFor(2);
  const Jack jack = Stop();
  ASSERT_GE(jack.left.size(), off + 3 * kRate / 2);

  const size_t late = on + 2 * kRate;
  for (double harmonic : {120.0, 180.0}) {
    const double before = std::abs(fxtest::Tone(jack.left, dry, kRate / 2, harmonic, kRate));
    const double after = std::abs(fxtest::Tone(jack.left, late, kRate / 2, harmonic, kRate));
    EXPECT_GT(fxtest::Db(after / std::max(before, 0.5)), 20.0) << harmonic << " Hz: " << before << " -> " << after;
  }
  ExpectNoStep(jack.left, dry, late, on, off, "virtual bass");
  ExpectDryAgain(jack, dry, off + kRate / 2, "virtual bass");
}

// Adaptive volume (curve 0): speech whose own measure reads -43 dB comes out 9.57 dB louder after 3 s.
TEST_F(EnhancementPathTest, AdaptiveVolumeLiftsQuietSpeech) {
  const std::vector<float> speech = fxtest::CalibratedSyllables(-43, 2 * kLoop);
  Start(StereoFile(speech, speech, 14));
  const size_t dry = RunFor(2) + kRate / 4;
  Send(3003, {1, 0, 70});
  const size_t on = RunFor(7);
  Send(3003, {0, 0, 70});
  const size_t off = RunFor(3);
  const Jack jack = Stop();
  ASSERT_GE(jack.left.size(), off + 2 * kRate);

  // Two seconds of the file, a whole number of loops after the dry stretch, from 3 s on; the gain stops
  // within the processor's 1 dB dead band of the curve.
  const size_t late = dry + (on + 3 * kRate - dry + 2 * kLoop - 1) / (2 * kLoop) * (2 * kLoop);
  ASSERT_LE(late + 2 * kLoop, off);
  EXPECT_NEAR(fxtest::Db(Rms(jack.left, late, 2 * kLoop) / Rms(jack.left, dry, 2 * kLoop)), 9.57, 1.0);
  EXPECT_NEAR(fxtest::Db(Rms(jack.right, late, 2 * kLoop) / Rms(jack.right, dry, 2 * kLoop)), 9.57, 1.0);
  ExpectNoStep(jack.left, dry, late, on, off, "adaptive volume");
  ExpectDryAgain(jack, dry, off + kRate / 2, "adaptive volume");
}

// Brilliance (level 7): speech band-limited to 6 kHz gains energy above 8 kHz.
TEST_F(EnhancementPathTest, BrillianceAddsTrebleAboveTheBandLimit) {
  const std::vector<float> speech = fxtest::VoicedSpeech(kRate, kLoop, 8000, 6000);
  Start(StereoFile(speech, speech, 8));
  const size_t dry = RunFor(1.5) + kRate / 4;
  Send(3004, {1, 7});
  const size_t on = RunFor(3);
  Send(3004, {0, 7});
  const size_t off = RunFor(2);
  const Jack jack = Stop();
  ASSERT_GE(jack.left.size(), off + 3 * kRate / 2);

  const size_t late = dry + (on + kRate - dry + kLoop - 1) / kLoop * kLoop;
  EXPECT_GT(BandDb(jack.left, late, jack.left, dry, 8000, 20000), 10.0);
  EXPECT_GT(BandEnergy(jack.left, late, 8000, 20000), 1e-4 * BandEnergy(jack.left, late, 100, 6000));
  ExpectNoStep(jack.left, dry, late, on, off, "brilliance");
  ExpectDryAgain(jack, dry, off + kRate / 2, "brilliance");
}

}  // namespace
