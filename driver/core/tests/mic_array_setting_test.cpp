// The microphone-array setting: its switches and array values, the engine it builds, and the microphone
// path from the jack to an application recording from the capture filter.
#include "driver/core/mic_array_setting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/feature_record.h"
#include "driver/core/settings_store.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_filter_properties.h"
#include "driver/core/wave_miniport.h"
#include "driver/voice/voip_engine_interface.h"
#include "driver/voice/voip_pool.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/mic_scene.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"

namespace {

using wave_test::Filters;

constexpr ULONG kRecord = 3;
constexpr UCHAR kRearMicPin = 0x1a;
constexpr ULONG kGet = KSPROPERTY_TYPE_GET;
constexpr ULONG kSet = KSPROPERTY_TYPE_SET;

// Plays prepared 16-bit microphone pairs into the jack, then silence.
class PairSource final : public sim::hw::AudioSource {
 public:
  explicit PairSource(std::vector<SHORT> frames) : frames_(std::move(frames)) {}
  void Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) override {
    const size_t bytes = format.containerBits / 8;
    std::memset(data, 0, frames * format.channels * bytes);
    for (size_t f = 0; f < frames; ++f, ++next_) {
      for (USHORT c = 0; c < 2 && c < format.channels; ++c) {
        const SHORT sample = 2 * next_ + c < frames_.size() ? frames_[2 * next_ + c] : SHORT(0);
        // Valid bits sit at the top of the container.
        std::memcpy(data + (f * format.channels + c) * bytes + bytes - 2, &sample, 2);
      }
    }
  }

 private:
  std::vector<SHORT> frames_;
  size_t next_ = 0;
};

class MicArraySettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = wave_test::BootWithRecordedFilters();
    process_ = sim::CreateProcessContext("recording program");
    ASSERT_EQ(Filter()->SetCurrentFormat(wave_test::Plain(2, 48000, 16)), STATUS_SUCCESS);
    Open();
  }
  void TearDown() override {
    Close();
    sim::TerminateProcessContext(process_);
    machine_.reset();
    Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  CKernelLibWaveCyclic* Filter() { return Filters()[kRecord]; }
  IEffectSetting* Setting() { return Filter()->FindEffectSetting(kSettingMicArray); }

  void Open() {
    filter_ = std::make_unique<wave_test::UserModeFilter>(Filter(), KSCATEGORY_CAPTURE, process_);
    ASSERT_TRUE(filter_->IsOpen()) << "no capture interface for the record filter";
  }
  void Close() { filter_.reset(); }

  // A private property of the filter from user mode.
  NTSTATUS Private(ULONG id, ULONG verb, void* value, ULONG size) { return filter_->Private(id, verb, value, size); }
  NTSTATUS Set(ULONG id, ULONG value) { return Private(id, kSet, &value, sizeof value); }
  ULONG Get(ULONG id) {
    ULONG value = 0xDEAD;
    EXPECT_EQ(Private(id, kGet, &value, sizeof value), STATUS_SUCCESS) << "id " << id;
    return value;
  }
  // A stored 4-byte value of the record endpoint, or -1 when there is none.
  LONG Stored(PCWSTR name) {
    LONG value = -1;
    SettingsReadWriteIndexed(machine_->Fdo(), kSettingsRead, &value, sizeof value, name, Filter()->EndpointKey());
    return value;
  }
  void Store(PCWSTR name, ULONG value) {
    SettingsReadWriteIndexed(machine_->Fdo(), kSettingsWrite, &value, sizeof value, name, Filter()->EndpointKey());
  }
  // Makes the setting build its engine again from the registry.
  MicArrayConfiguration Rebuilt() {
    EXPECT_EQ(Set(kMicSwitchNoiseReduction, 0), STATUS_SUCCESS);
    return MicArrayConfigurationOf(Setting());
  }

  std::unique_ptr<sim::AudioClient> StartRecording(sim::hw::MemoryRecorder* recorder) {
    sim::AudioClientOptions options;
    options.capture = true;
    options.referenceString = const_cast<PWSTR>(filter_->Name().c_str());
    options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, rate_, 16, 2);
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    if (client) {
      EXPECT_EQ(client->StartCapture(recorder), STATUS_SUCCESS);
    }
    return client;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS process_ = nullptr;
  std::unique_ptr<wave_test::UserModeFilter> filter_;
  ULONG rate_ = 48000;  // of the hardware, the application and the jack's scene
};

TEST_F(MicArraySettingTest, TheCaptureFilterListsBothMicrophoneSettings) {
  EXPECT_NE(Filter()->FindEffectSetting(kSettingMicEffect), nullptr);
  EXPECT_NE(Setting(), nullptr);
  EXPECT_EQ(Filters()[0]->FindEffectSetting(kSettingMicArray), nullptr) << "render filters have none";
  // Id 9 answers from user mode on the capture filter: the effect switch (selector 0).
  LONG request[2] = {0, 7};
  EXPECT_EQ(Private(kSettingMicEffect, kGet, request, sizeof request), STATUS_SUCCESS);
  EXPECT_EQ(request[1] & 0xFF, 0);
}

TEST_F(MicArraySettingTest, EncAndBeamformingExcludeEachOtherAndEverySwitchIsStored) {
  ASSERT_EQ(Set(kMicSwitchBeamforming, 1), STATUS_SUCCESS);
  ASSERT_EQ(Set(kMicSwitchNoiseReduction, 1), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"BEAMFORMINGPROP"), 1);
  ASSERT_EQ(Set(kMicSwitchEnc, 1), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"BEAMFORMINGPROP"), 0);
  EXPECT_EQ(Stored(u"ENCPROP"), 1);
  EXPECT_EQ(Get(kMicSwitchBeamforming), 0u);
  EXPECT_EQ(Get(kMicSwitchEnc), 1u);
  ASSERT_EQ(Set(kMicSwitchBeamforming, 1), STATUS_SUCCESS);
  EXPECT_EQ(Stored(u"ENCPROP"), 0);
  EXPECT_EQ(Get(kMicSwitchBeamforming), 1u);
  EXPECT_EQ(Get(kMicSwitchNoiseReduction), 1u) << "beamforming leaves noise reduction alone";
  EXPECT_EQ(Stored(u"NOISEREDUCTIONPROP"), 1);

  // The switches come back after a restart; beamforming is not read while ENC is on.
  ASSERT_EQ(Set(kMicSwitchEnc, 1), STATUS_SUCCESS);
  Store(u"BEAMFORMINGPROP", 1);
  Close();
  ASSERT_EQ(machine_->Reboot(), STATUS_SUCCESS);
  Open();
  EXPECT_EQ(Get(kMicSwitchEnc), 1u);
  EXPECT_EQ(Get(kMicSwitchBeamforming), 0u);
  EXPECT_EQ(Get(kMicSwitchNoiseReduction), 1u);
}

TEST_F(MicArraySettingTest, SizesAndIdsOtherThanTheSwitchesAreRefused) {
  for (ULONG id : {kMicSwitchEnc, kMicSwitchBeamforming, kMicSwitchNoiseReduction}) {
    USHORT small = 1;
    EXPECT_EQ(Private(id, kSet, &small, sizeof small), STATUS_UNSUCCESSFUL) << id;
    EXPECT_EQ(Private(id, kGet, &small, sizeof small), STATUS_UNSUCCESSFUL) << id;
    EXPECT_EQ(Get(id), 0u) << "nothing changed";
  }
  ULONG value = 1;
  EffectSettingRequest other{13, &value};
  EXPECT_EQ(Setting()->Set(&other, sizeof value), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Setting()->Get(&other, sizeof value), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Setting()->Set(nullptr, sizeof value), STATUS_UNSUCCESSFUL);
}

TEST_F(MicArraySettingTest, TheEngineIsBuiltFromTheArrayValues) {
  const struct {
    const char* name;
    ULONG type, endFire, broadside, broadsideCriterion;
    ULONG arrayType;
    float spacing;
    LONG criterion;
    ULONG halfRate;
  } cases[] = {
      {"broadside spacing out of range", 1, 30, 120, 1, 1, 70.0f, 2, 0},
      {"broadside spacing in range", 1, 30, 55, 0, 1, 55.0f, 1, 0},
      {"end-fire spacing", 0, 30, 55, 1, 0, 30.0f, 2, 0},
      {"end-fire spacing out of range", 5, 43, 55, 1, 0, 40.0f, 2, 0},
      {"half rate on broadside", 1, 30, 70, 2, 1, 70.0f, 2, 1},
      {"half rate on end-fire", 0, 30, 70, 2, 0, 30.0f, 2, 1},
      {"other criteria pass", 1, 30, 70, 7, 1, 70.0f, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(u"MicArrayType", c.type);
    Store(u"MicArrayEFInterSpaceInMM", c.endFire);
    Store(u"MicArrayBSInterSpaceInMM", c.broadside);
    Store(u"MicArrayBSCriteria", c.broadsideCriterion);
    const MicArrayConfiguration built = Rebuilt();
    EXPECT_TRUE(built.hasEngine);
    EXPECT_EQ(built.arrayType, c.arrayType);
    EXPECT_EQ(built.spacing, c.spacing);
    EXPECT_EQ(built.broadsideCriterion, c.criterion);
    EXPECT_EQ(built.halfRate, c.halfRate);
  }
}

TEST_F(MicArraySettingTest, WithoutAStoredTypeBeamformingChoosesEndFire) {
  EXPECT_EQ(Rebuilt().arrayType, 1u);
  ASSERT_EQ(Set(kMicSwitchBeamforming, 1), STATUS_SUCCESS);
  EXPECT_EQ(MicArrayConfigurationOf(Setting()).arrayType, 0u);
  EXPECT_EQ(MicArrayConfigurationOf(Setting()).spacing, 40.0f);
}

TEST_F(MicArraySettingTest, TwoCaptureFiltersKeepTheirOwnSpacing) {
  // A second setting as a second microphone filter (or card) makes it, under another endpoint key.
  const LONG otherKey = Filter()->EndpointKey() + 1;
  ULONG spacing = 25;
  SettingsReadWriteIndexed(machine_->Fdo(), kSettingsWrite, &spacing, sizeof spacing, u"MicArrayEFInterSpaceInMM",
                           otherKey);
  ULONG endFire = 0;
  SettingsReadWriteIndexed(machine_->Fdo(), kSettingsWrite, &endFire, sizeof endFire, u"MicArrayType", otherKey);
  Store(u"MicArrayType", 0);
  Store(u"MicArrayEFInterSpaceInMM", 33);
  const EffectSettingContext context{machine_->Fdo(), otherKey, Filter()->Engine(), RvEffectMicArray};
  IEffectSetting* other = nullptr;
  ASSERT_EQ(CreateMicArraySetting(context, false, nullptr, &other), STATUS_SUCCESS);
  EXPECT_EQ(Rebuilt().spacing, 33.0f);
  EXPECT_EQ(MicArrayConfigurationOf(other).spacing, 25.0f);
  ULONG on = 1;
  EffectSettingRequest record{kMicSwitchNoiseReduction, &on};
  ASSERT_EQ(other->Set(&record, sizeof on), STATUS_SUCCESS);
  EXPECT_EQ(MicArrayConfigurationOf(Setting()).spacing, 33.0f);
  other->Release();
}

// Without the two-microphone array (the headset board's configurations) the left microphone is copied
// onto the right after the engine, and the processed right one back onto the left: noise reduction alone
// leaves the left microphone through the resamplers on both channels.
TEST_F(MicArraySettingTest, WithTheModeFlagNoiseReductionAloneLeavesTheLeftMicrophone) {
  const EffectSettingContext context{machine_->Fdo(), Filter()->EndpointKey() + 1, Filter()->Engine(),
                                     RvEffectMicArrayFirstConfig};
  IEffectSetting* setting = nullptr;
  ASSERT_EQ(CreateMicArraySetting(context, true, nullptr, &setting), STATUS_SUCCESS);
  ULONG on = 1;
  EffectSettingRequest record{kMicSwitchNoiseReduction, &on};
  ASSERT_EQ(setting->Set(&record, sizeof on), STATUS_SUCCESS);

  // The same engine as the setting builds by default, fed the same pairs.
  CVoipEngineBase* reference = nullptr;
  ASSERT_EQ(CreateVoipEngine(&reference, nullptr), STATUS_SUCCESS);
  reference->SetArrayType(1);
  reference->SetMicSpacing(70.0f);
  reference->SetMonitorTaps(0);
  reference->SetHalfRateMode(0);
  reference->SetAecMode(0);
  reference->SetBeamCriteria(2);
  reference->SetEncEnable(0);
  reference->SetBeamFormingEnable(0);
  reference->SetNoiseReductionEnable(1);

  std::vector<SHORT> frames(2 * 4800);
  for (size_t f = 0; f < 4800; ++f) {
    frames[2 * f] = SHORT(8000.0 * std::sin(0.05 * double(f)));
    frames[2 * f + 1] = SHORT(f * 7919 % 16000) - 8000;
  }
  std::vector<SHORT> expected = frames;
  for (size_t at = 0; at < 4800; at += 96) {
    ASSERT_EQ(setting->Process(frames.data() + 2 * at, 96), STATUS_SUCCESS);
    reference->ProcessInPlace(expected.data() + 2 * at, nullptr, 96);
  }
  reference->Release();
  setting->Release();
  for (size_t f = 0; f < 4800; ++f) {
    ASSERT_EQ(frames[2 * f], expected[2 * f]) << f;
    ASSERT_EQ(frames[2 * f + 1], expected[2 * f]) << f;
  }
}

// Without a voice engine the switches still take and the frames pass, the right microphone into both
// channels once a switch is on; the next change that gets an engine uses it.
TEST_F(MicArraySettingTest, WithoutAVoiceEngineTheFramesPassAndTheNextChangeBuildsOne) {
  const EffectSettingContext context{machine_->Fdo(), Filter()->EndpointKey() + 1, Filter()->Engine(),
                                     RvEffectMicArrayFirstConfig};
  sim::PoolFailAll(kVoipTag, true);
  IEffectSetting* setting = nullptr;
  ASSERT_EQ(CreateMicArraySetting(context, true, nullptr, &setting), STATUS_SUCCESS);
  ULONG on = 1;
  EffectSettingRequest record{kMicSwitchNoiseReduction, &on};
  EXPECT_EQ(setting->Set(&record, sizeof on), STATUS_SUCCESS);
  EXPECT_FALSE(MicArrayConfigurationOf(setting).hasEngine);
  std::vector<SHORT> frames(2 * 96);
  for (size_t f = 0; f < 96; ++f) frames[2 * f] = SHORT(f), frames[2 * f + 1] = SHORT(1000 + f);
  EXPECT_EQ(setting->Process(frames.data(), 96), STATUS_SUCCESS);
  for (size_t f = 0; f < 96; ++f) {
    ASSERT_EQ(frames[2 * f], SHORT(1000 + f)) << f;
    ASSERT_EQ(frames[2 * f + 1], SHORT(1000 + f)) << f;
  }
  sim::PoolFailAll(kVoipTag, false);
  EXPECT_EQ(setting->Set(&record, sizeof on), STATUS_SUCCESS);
  EXPECT_TRUE(MicArrayConfigurationOf(setting).hasEngine);
  setting->Release();
}

// Every SET saves its switch: this machine keeps its registry in memory-backed storage where there is
// some, so that ten thousand saves take no disk flushes.
class MicArrayStressTest : public MicArraySettingTest {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("TMPDIR");
    if (previous) previous_ = previous;
    hadPrevious_ = previous != nullptr;
    if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    MicArraySettingTest::SetUp();
  }
  void TearDown() override {
    MicArraySettingTest::TearDown();
    if (hadPrevious_) {
      setenv("TMPDIR", previous_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

// Every SET replaces the engine while the capture service runs the current one every 2 ms.
TEST_F(MicArrayStressTest, SwitchingWhileCapturingNeverRunsAReleasedEngine) {
  machine_->Codec().SetSource(kRearMicPin, std::make_shared<sim::hw::ToneSource>(440.0, 0.3));
  sim::hw::MemoryRecorder recorder;
  auto client = StartRecording(&recorder);
  ASSERT_TRUE(client);
  for (ULONG i = 0; i < 10000; ++i) {
    const ULONG id = i % 3 == 0 ? kMicSwitchNoiseReduction : i % 3 == 1 ? kMicSwitchBeamforming : kMicSwitchEnc;
    ASSERT_EQ(Set(id, (i / 3) & 1), STATUS_SUCCESS);
    sim::RunFor(sim::Us(300));
  }
  EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
  client.reset();
  EXPECT_GT(recorder.Frames(), 48000u * 2);
}

// ---- the microphone path end to end ----

constexpr size_t kBlock = 480;  // 10 ms
constexpr size_t kOffMs = 2000, kOnMs = 4500;

struct Jack {
  std::vector<SHORT> frames;  // what the jack plays: talker and noise
  std::vector<float> talker;  // the talker alone at microphone 0
};

std::vector<float> Render(const sim::hw::MicSceneConfig& config, std::vector<float>* mic1) {
  sim::hw::MicScene scene(config);
  const size_t frames = (kOffMs + kOnMs + 500) * config.sampleRate / 1000;
  std::vector<float> mic0(frames);
  mic1->resize(frames);
  scene.Render(mic0.data(), mic1->data(), frames);
  return mic0;
}

SHORT ToShort(double x) { return SHORT(std::lround(std::clamp(x * 32768.0, -32768.0, 32767.0))); }

// The talker straight ahead at -20 dBFS and the noise config rendered apart.
Jack MakeJack(sim::hw::MicSceneConfig talker, sim::hw::MicSceneConfig noise) {
  talker.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}};
  noise.seed = 2;
  std::vector<float> talker1, noise1;
  Jack jack{{}, Render(talker, &talker1)};
  jack.frames.resize(2 * jack.talker.size());
  const std::vector<float> noise0 = Render(noise, &noise1);
  for (size_t i = 0; i < jack.talker.size(); ++i) {
    jack.frames[2 * i] = ToShort(double(jack.talker[i]) + noise0[i]);
    jack.frames[2 * i + 1] = ToShort(double(talker1[i]) + noise1[i]);
  }
  return jack;
}

std::vector<SHORT> Samples(const std::vector<BYTE>& data) {
  std::vector<SHORT> samples(data.size() / 2);
  std::memcpy(samples.data(), data.data(), samples.size() * 2);
  return samples;
}

// The jack frame that recorded frame r holds is r + lag: the lag at which 2000 frames match exactly.
std::optional<long> ExactLag(const std::vector<SHORT>& recorded, const std::vector<SHORT>& jack, size_t from) {
  for (long lag = -long(from); lag < 9600; ++lag) {
    bool same = true;
    for (size_t r = from; r < from + 2000 && same; ++r) {
      const long j = long(r) + lag;
      same = j >= 0 && size_t(j) < jack.size() / 2 && recorded[2 * r] == jack[2 * j] &&
             recorded[2 * r + 1] == jack[2 * j + 1];
    }
    if (same) return lag;
  }
  return std::nullopt;
}

double BlockEnergy(const std::vector<SHORT>& frames, int channel, long from) {
  double sum = 0.0;
  for (long i = from; i < from + long(kBlock); ++i) {
    const double x = frames[2 * size_t(i) + size_t(channel)];
    sum += x * x;
  }
  return sum;
}

// What the path did to the talker and the noise between two stretches of recorded frames: the recorded
// left channel against the jack's microphone 0 (lag: jack frame = recorded frame + lag).
struct Measure {
  double troughIn = 0, loudIn = 0, troughOut = 0, loudOut = 0, talkerAlone = 0;
  size_t troughs = 0;
};

Measure MeasureStretch(const Jack& jack, const std::vector<SHORT>& recorded, long lag, size_t from, size_t to) {
  double meanTalker = 0.0;
  for (float x : jack.talker) meanTalker += double(x) * x;
  meanTalker /= double(jack.talker.size() / kBlock);
  Measure m;
  for (size_t r = from; r + kBlock <= to; r += kBlock) {
    const long j = long(r) + lag;
    if (j < 0 || size_t(j) + kBlock > jack.talker.size()) continue;
    double talker = 0.0;
    for (size_t i = size_t(j); i < size_t(j) + kBlock; ++i) talker += double(jack.talker[i]) * jack.talker[i];
    const double in = BlockEnergy(jack.frames, 0, j), out = BlockEnergy(recorded, 0, long(r));
    if (talker < meanTalker * 0.01) {
      m.troughIn += in;
      m.troughOut += out;
      ++m.troughs;
    } else if (talker > meanTalker * 2.0) {
      m.loudIn += in;
      m.loudOut += out;
      m.talkerAlone += talker * 32768.0 * 32768.0;
    }
  }
  return m;
}

// The lag of the processed talker: the best match of the recorded left channel with the talker alone,
// searched coarsely and then to the frame.
long ProcessedLag(const Jack& jack, const std::vector<SHORT>& recorded, long offLag, size_t from, size_t to) {
  auto score = [&](long lag, size_t stride) {
    double sum = 0.0;
    for (size_t r = from; r < to; r += stride) {
      const long j = long(r) + lag;
      if (j >= 0 && size_t(j) < jack.talker.size()) sum += double(recorded[2 * r]) * jack.talker[size_t(j)];
    }
    return sum;
  };
  auto best = [&](long first, long last, long step, size_t stride) {
    long found = first;
    double top = -1e300;
    for (long lag = first; lag <= last; lag += step) {
      const double here = score(lag, stride);
      if (here > top) {
        top = here;
        found = lag;
      }
    }
    return found;
  };
  const long coarse = best(offLag - 4000, offLag, 4, 7);
  return best(coarse - 4, coarse + 4, 1, 1);
}

double Db(double ratio) { return 10.0 * std::log10(ratio); }

struct BeamCase;

class MicPathTest : public MicArraySettingTest {
 protected:
  struct Run {
    std::vector<SHORT> recorded;
    long offLag = 0;        // jack frame = recorded frame + lag, with every switch off
    long onLag = 0;         // the same for the processed talker
    size_t switchedAt = 0;  // recorded frame at which the switches went on
  };

  // Every switch off for the first seconds, then `switchOn`, for the rest of the run.
  Run Record(const Jack& jack, const std::function<void()>& switchOn) {
    machine_->Codec().SetSource(kRearMicPin, std::make_shared<PairSource>(jack.frames));
    sim::hw::MemoryRecorder recorder;
    auto client = StartRecording(&recorder);
    Run run;
    if (!client) return run;
    sim::RunFor(sim::Ms(kOffMs));
    run.switchedAt = recorder.Frames();
    switchOn();
    sim::RunFor(sim::Ms(kOnMs));
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    client.reset();
    run.recorded = Samples(recorder.Data());
    const std::optional<long> lag = ExactLag(run.recorded, jack.frames, rate_);
    EXPECT_TRUE(lag) << "the unprocessed part is the jack's signal";
    run.offLag = lag.value_or(0);
    const size_t measureFrom = run.switchedAt + 3 * rate_;
    run.onLag = ProcessedLag(jack, run.recorded, run.offLag, measureFrom, run.recorded.size() / 2);
    return run;
  }
  // Both channels carry the processed signal once it runs.
  void ExpectBothChannelsProcessed(const Run& run) const {
    size_t differing = 0;
    for (size_t r = run.switchedAt + rate_; r < run.recorded.size() / 2; ++r)
      differing += run.recorded[2 * r] != run.recorded[2 * r + 1];
    EXPECT_EQ(differing, 0u);
  }
  struct NoiseReduction {
    double lowerDb, talkerDb, talkerVsOffDb;
  };
  // A talker over stationary noise 5 dB below it; noise reduction goes on through id 19 after the first
  // seconds. The noise in the pauses after 3 s with it on against that with it off in the same run, and the
  // talker's level against the talker alone at the jack (the loud blocks with it off carry the noise too:
  // that figure comes beside it). Both channels carry the processed signal.
  NoiseReduction RunNoiseReduction() {
    sim::hw::MicSceneConfig talker, noise;
    talker.sampleRate = noise.sampleRate = rate_;
    talker.array = noise.array = sim::hw::MicArray::kBroadside;
    talker.spacingMm = noise.spacingMm = 70.0;
    noise.sources = {{sim::hw::SceneSignal::kPinkNoise, 0.0, -25.0}};
    const Jack jack = MakeJack(talker, noise);
    const Run run = Record(jack, [this] { EXPECT_EQ(Set(kMicSwitchNoiseReduction, 1), STATUS_SUCCESS); });
    const Measure off = MeasureStretch(jack, run.recorded, run.offLag, rate_, run.switchedAt);
    const Measure on =
        MeasureStretch(jack, run.recorded, run.onLag, run.switchedAt + 3 * rate_, run.recorded.size() / 2);
    EXPECT_GT(off.troughs, 10u);
    EXPECT_GT(on.troughs, 10u);
    ExpectBothChannelsProcessed(run);
    const double talkerDb = Db(on.loudOut / on.talkerAlone);
    return {Db((off.troughOut / double(off.troughs)) / (on.troughOut / double(on.troughs))), talkerDb,
            talkerDb - Db(off.loudOut / off.talkerAlone)};
  }
  void RunBeamforming(const BeamCase& c);
  void Report(const std::string& name, double value) {
    RecordProperty(name, std::to_string(value));
    std::printf("%s: %.2f\n", name.c_str(), value);
  }
};

TEST_F(MicPathTest, WithEverySwitchOffTheApplicationGetsTheJacksSignal) {
  sim::hw::MicSceneConfig talker, noise;
  talker.array = noise.array = sim::hw::MicArray::kBroadside;
  talker.spacingMm = noise.spacingMm = 70.0;
  noise.diffuseNoiseDbfs = -25.0;
  const Jack jack = MakeJack(talker, noise);
  const Run run = Record(jack, [] {});
  ASSERT_GT(run.recorded.size() / 2, 48000u * 6);
  size_t compared = 0, differing = 0;
  for (size_t r = 0; r < run.recorded.size() / 2; ++r) {
    const long j = long(r) + run.offLag;
    if (j < 0) continue;
    ++compared;
    differing += run.recorded[2 * r] != jack.frames[2 * size_t(j)] ||
                 run.recorded[2 * r + 1] != jack.frames[2 * size_t(j) + 1];
  }
  EXPECT_GT(compared, 48000u * 6);
  EXPECT_EQ(differing, 0u);
}

TEST_F(MicPathTest, NoiseReductionFromUserModeLowersTheNoiseInThePauses) {
  const NoiseReduction result = RunNoiseReduction();
  Report("noise_reduction_pause_noise_lower_db", result.lowerDb);
  Report("noise_reduction_talker_db", result.talkerDb);
  Report("noise_reduction_talker_vs_off_db", result.talkerVsOffDb);
  EXPECT_GE(result.lowerDb, 12.0);
  EXPECT_LT(std::fabs(result.talkerDb), 3.0);
}

// The engine's filters assume 48 kHz, so at 44.1 kHz they sit 8 % low: the noise reducer keeps its figures.
TEST_F(MicPathTest, NoiseReductionStillWorksAt44100Hz) {
  rate_ = 44100;
  ASSERT_EQ(Filter()->SetCurrentFormat(wave_test::Plain(2, rate_, 16)), STATUS_SUCCESS);
  const NoiseReduction result = RunNoiseReduction();
  Report("noise_reduction_44100_pause_noise_lower_db", result.lowerDb);
  Report("noise_reduction_44100_talker_db", result.talkerDb);
  EXPECT_GE(result.lowerDb, 12.0);
  EXPECT_LT(std::fabs(result.talkerDb), 3.0);
}

struct BeamCase {
  const char* name;
  sim::hw::MicArray array;
  ULONG type;
  PCWSTR spacingValue;
  double spacingMm;
  std::vector<sim::hw::SceneSource> noise;
  std::optional<double> diffuseDbfs;
  double gainDb;  // at least this much less noise relative to the talker than at the raw microphone 0
};

// Beamforming switched on through id 18 with the array from the registry: after 3 s, the noise relative to
// the talker against that at the raw primary microphone, and the talker's level against the talker alone.
void MicPathTest::RunBeamforming(const BeamCase& c) {
  Store(u"MicArrayType", c.type);
  Store(c.spacingValue, ULONG(c.spacingMm));
  sim::hw::MicSceneConfig talker, noise;
  talker.array = noise.array = c.array;
  talker.spacingMm = noise.spacingMm = c.spacingMm;
  noise.sources = c.noise;
  noise.diffuseNoiseDbfs = c.diffuseDbfs;
  const Jack jack = MakeJack(talker, noise);
  const Run run = Record(jack, [this] { EXPECT_EQ(Set(kMicSwitchBeamforming, 1), STATUS_SUCCESS); });
  const Measure on =
      MeasureStretch(jack, run.recorded, run.onLag, run.switchedAt + 3 * rate_, run.recorded.size() / 2);
  ASSERT_GT(on.troughs, 10u);
  const double gain = Db((on.troughIn / on.loudIn) / (on.troughOut / on.loudOut));
  const double talkerDb = Db(on.loudOut / on.talkerAlone);
  Report(std::string(c.name) + "_noise_lower_db", gain);
  Report(std::string(c.name) + "_talker_db", talkerDb);
  EXPECT_GE(gain, c.gainDb);
  EXPECT_LT(std::fabs(talkerDb), 3.0);
  ExpectBothChannelsProcessed(run);
}

TEST_F(MicPathTest, BroadsideBeamformingHoldsDownANoiseAt60Degrees) {
  RunBeamforming({"broadside_70mm_noise_at_60", sim::hw::MicArray::kBroadside, 1, u"MicArrayBSInterSpaceInMM", 70.0,
                  {{sim::hw::SceneSignal::kPinkNoise, 60.0, -25.0}}, std::nullopt, 10.0});
}

TEST_F(MicPathTest, BroadsideBeamformingHoldsDownDiffuseNoise) {
  RunBeamforming({"broadside_70mm_diffuse", sim::hw::MicArray::kBroadside, 1, u"MicArrayBSInterSpaceInMM", 70.0, {},
                  -25.0, 3.0});
}

TEST_F(MicPathTest, EndFireBeamformingHoldsDownANoiseFromBehind) {
  RunBeamforming({"endfire_40mm_noise_behind", sim::hw::MicArray::kEndFire, 0, u"MicArrayEFInterSpaceInMM", 40.0,
                  {{sim::hw::SceneSignal::kPinkNoise, 180.0, -25.0}}, std::nullopt, 10.0});
}

TEST_F(MicPathTest, EndFireBeamformingHoldsDownDiffuseNoise) {
  RunBeamforming({"endfire_40mm_diffuse", sim::hw::MicArray::kEndFire, 0, u"MicArrayEFInterSpaceInMM", 40.0, {},
                  -25.0, 3.0});
}

TEST_F(MicPathTest, EncFromUserModeCancelsFarNoiseAndSwitchesBeamformingOff) {
  ASSERT_EQ(Set(kMicSwitchBeamforming, 1), STATUS_SUCCESS);
  ASSERT_EQ(Set(kMicSwitchBeamforming, 0), STATUS_SUCCESS);
  // The talker close to the left microphone, 10 dB louder there and reaching the right one 0.28 ms later;
  // the far noise from the side reaches both alike.
  sim::hw::MicSceneConfig talker, noise;
  talker.array = noise.array = sim::hw::MicArray::kEndFire;
  talker.spacingMm = noise.spacingMm = 96.0;
  talker.micGainDb[1] = -10.0;
  noise.sources = {{sim::hw::SceneSignal::kPinkNoise, 90.0, -30.0}};
  const Jack jack = MakeJack(talker, noise);
  const Run run = Record(jack, [this] {
    EXPECT_EQ(Set(kMicSwitchBeamforming, 1), STATUS_SUCCESS);
    EXPECT_EQ(Set(kMicSwitchEnc, 1), STATUS_SUCCESS);
  });
  EXPECT_EQ(Get(kMicSwitchBeamforming), 0u) << "ENC switched beamforming off";
  const Measure off = MeasureStretch(jack, run.recorded, run.offLag, 48000, run.switchedAt);
  const Measure on = MeasureStretch(jack, run.recorded, run.onLag, run.switchedAt + 3 * 48000, run.recorded.size() / 2);
  ASSERT_GT(off.troughs, 10u);
  ASSERT_GT(on.troughs, 10u);
  const double lower = Db((off.troughOut / double(off.troughs)) / (on.troughOut / double(on.troughs)));
  const double talkerDb = Db(on.loudOut / on.talkerAlone);
  Report("enc_pause_noise_lower_db", lower);
  Report("enc_talker_db", talkerDb);
  Report("enc_talker_vs_off_db", talkerDb - Db(off.loudOut / off.talkerAlone));
  EXPECT_GE(lower, 10.0);
  EXPECT_LT(std::fabs(talkerDb), 3.0);
  ExpectBothChannelsProcessed(run);
}

}  // namespace
