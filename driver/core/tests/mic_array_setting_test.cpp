// The microphone-array setting: its switches and array values, the engine it builds, and the microphone
// path from the jack to an application recording from the capture filter.
#include "driver/core/mic_array_setting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/feature_record.h"
#include "driver/core/settings_store.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_filter_properties.h"
#include "driver/core/wave_miniport.h"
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
    PWSTR name = nullptr;
    ASSERT_EQ(Filter()->GetSubdeviceName(&name), STATUS_SUCCESS);
    name_ = name;
    const std::u16string suffix = u"\\" + name_;
    for (const sim::DeviceInterfaceEntry& entry : sim::IoListDeviceInterfaces(&KSCATEGORY_CAPTURE, true)) {
      if (!entry.devicePath.ends_with(suffix)) continue;
      const std::u16string path = u"\\??\\" + entry.devicePath.substr(4);
      UNICODE_STRING counted{USHORT(path.size() * 2), USHORT(path.size() * 2), const_cast<PWSTR>(path.c_str())};
      sim::ProcessScope scope(process_);
      ASSERT_EQ(sim::IoOpenFile(&counted, nullptr, GENERIC_READ | GENERIC_WRITE, UserMode, &handle_), STATUS_SUCCESS);
      return;
    }
    FAIL() << "no capture interface for the record filter";
  }
  void Close() {
    if (!handle_) return;
    sim::ProcessScope scope(process_);
    sim::IoCloseHandle(handle_, UserMode);
    handle_ = nullptr;
  }

  // A private property of the filter from user mode.
  NTSTATUS Private(ULONG id, ULONG verb, void* value, ULONG size) {
    KSPROPERTY request{KSPROPSETID_RvPrivate, id, verb};
    sim::ProcessScope scope(process_);
    IO_STATUS_BLOCK io{};
    return sim::IoDeviceControl(handle_, IOCTL_KS_PROPERTY, &request, sizeof request, value, size, UserMode, &io);
  }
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
    options.referenceString = const_cast<PWSTR>(name_.c_str());
    options.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, 48000, 16, 2);
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    if (client) {
      EXPECT_EQ(client->StartCapture(recorder), STATUS_SUCCESS);
    }
    return client;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS process_ = nullptr;
  HANDLE handle_ = nullptr;
  std::u16string name_;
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
    sim::RunFor(sim::Us(700));
  }
  EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
  client.reset();
  EXPECT_GT(recorder.Frames(), 48000u * 6);
}

}  // namespace
