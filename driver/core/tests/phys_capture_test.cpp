/*
 * Feeds a 1 kHz tone into a simulated microphone jack and checks what the capture stream makes of
 * it on the way to a sink. FakeSetting notes the blocks handed to the microphone processing and
 * RecordingSink keeps the bytes that come out, so both ends of the path can be compared. A test
 * adopts the setting if it needs one, attaches and starts the sink, lets simulated time run, and
 * detaches again. The setting and the sink live for a whole test, so they are cleared at the
 * moment a measurement begins. Further cases change the selector, the DMA master, the device power
 * state or the jack while the objects stay in place.
 */
#include "driver/core/phys_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/hda_audio_hal.h"
#include "driver/core/mic_array_setting.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "platform/hw/audio_io.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"

namespace {

using wave_test::Extensible;
using wave_test::Plain;

constexpr ULONG kRecord = 3;  // rear mic and stereo mix behind the capture selector
constexpr UCHAR kRearMicPin = 0x1a;

// A sink that keeps what it is given.
class RecordingSink final : public ICaptureSink {
 public:
  // Deliveries are appended in the stream's own format, so a count of frames needs the block size
  // of the format the sink was attached with.
  void DeliverData(const BYTE* data, ULONG bytes) override { bytes_.insert(bytes_.end(), data, data + bytes); }
  NTSTATUS FormatChange(ULONG) override {
    ++formatChanges;
    return STATUS_SUCCESS;
  }
  std::vector<BYTE> bytes_;
  ULONG formatChanges = 0;
};

// A microphone setting that records the blocks it processes (16-bit stereo) and keeps two switches.
class FakeSetting final : public CUnknown, public IEffectSetting {
 public:
  FakeSetting() : CUnknown(nullptr) {}
  DECLARE_STD_UNKNOWN();
  NTSTATUS Process(SHORT* samples, ULONG frames) override {
    ++blocks;
    largestBlock = std::max(largestBlock, frames);
    // The samples are interleaved, so the left channel sits at the even indices.
    for (ULONG i = 0; i < frames; ++i) left.push_back(samples[2 * i]);
    // Silencing comes after the samples were noted, so `left` still shows the input. A frame is
    // two 16-bit samples, hence 4 bytes.
    if (silence) std::memset(samples, 0, frames * 4);
    return STATUS_SUCCESS;
  }
  NTSTATUS Get(PVOID value, ULONG size) override {
    const auto* record = static_cast<const EffectSettingRequest*>(value);
    // The size is that of the value the request points to, not of the request record, so a 32-bit
    // switch needs exactly 4.
    if (size != 4) return STATUS_UNSUCCESSFUL;
    *static_cast<PULONG>(record->value) = switches[record->propertyId];
    return STATUS_SUCCESS;
  }
  NTSTATUS Set(PVOID value, ULONG size) override {
    const auto* record = static_cast<const EffectSettingRequest*>(value);
    if (size != 4) return STATUS_UNSUCCESSFUL;
    switches[record->propertyId] = *static_cast<PULONG>(record->value);
    return STATUS_SUCCESS;
  }
  NTSTATUS Reserved4() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Reserved7() override { return STATUS_NOT_IMPLEMENTED; }
  bool silence = false;  // the processed blocks come back silent
  ULONG blocks = 0;
  ULONG largestBlock = 0;
  std::vector<SHORT> left;
  std::map<ULONG, ULONG> switches;
};

// Answers for the setting interface itself and leaves all other identifiers to the base class.
NTSTATUS FakeSetting::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IEffectSetting) return PcAnswerInterface(static_cast<IEffectSetting*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

class PhysCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = wave_test::BootWithRecordedFilters();
    machine_->Codec().SetSource(kRearMicPin, std::make_shared<sim::hw::ToneSource>(1000.0, 0.5));
    setting_ = new (NonPagedPool) FakeSetting;
    // A CUnknown object starts with a count of zero. This reference is the fixture's own and keeps
    // the setting alive while tests hand it over and take it back.
    setting_->NonDelegatingAddRef();
  }
  void TearDown() override {
    // The capture object lets go of the setting while both still exist. The fixture's reference
    // and the machine follow, so that nothing is left in the pool for the leak report.
    Capture()->AdoptSettings(nullptr, nullptr);
    setting_->NonDelegatingRelease();
    machine_.reset();
    wave_test::Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  CKernelLibWaveCyclic* Record() { return wave_test::Filters()[kRecord]; }
  CPhysCapture* Capture() { return static_cast<CPhysCapture*>(Record()->PhysicalCapture()); }
  IPhysCaptureDestination* Destination() {
    PVOID destination = nullptr;
    EXPECT_EQ(Capture()->QueryInterface(IID_IPhysCaptureDestination, &destination), STATUS_SUCCESS);
    // The reference is returned at once and the pointer is merely borrowed. It stays good because
    // the filter keeps the capture object alive, so callers must not release it.
    static_cast<IPhysCaptureDestination*>(destination)->Release();
    return static_cast<IPhysCaptureDestination*>(destination);
  }
  // Finds the selector by node kind rather than by a fixed pin number. The first one found is
  // taken, and the result is null if the engine has none.
  INodeMux* Mux() {
    IStreamEngine* engine = Record()->StreamEngine();
    for (ULONG i = 0; i < engine->GetPinCount(); ++i) {
      ICodecNode* node = nullptr;
      engine->GetPin(i, &node);
      if (node->GetKind() == kNodeSelector) return core_test::As<INodeMux>(node, IID_INodeMux);
    }
    return nullptr;
  }
  // The sink must be attached with its format before it can be started. A failed ASSERT leaves
  // this helper but not the calling test.
  void Start(WAVEFORMATEXTENSIBLE format) {
    ASSERT_EQ(Capture()->AttachSink(&sink_, &format.Format), STATUS_SUCCESS);
    ASSERT_EQ(Destination()->StartSink(&sink_), STATUS_SUCCESS);
    ASSERT_TRUE(Capture()->Running());
  }
  void Stop() {
    // Detaching the one sink is enough to stop the stream and drop its client; no separate stop
    // call is needed.
    EXPECT_EQ(Capture()->DetachSink(&sink_), STATUS_SUCCESS);
    EXPECT_FALSE(Capture()->Running());
    EXPECT_EQ(Capture()->Client(), nullptr);
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  FakeSetting* setting_ = nullptr;
  RecordingSink sink_;
};

// Crossings of zero per sample of a 16-bit sine, after its start-up.
double CrossingsPerSample(const std::vector<SHORT>& samples, size_t skip) {
  // There must be more than skip + 1 samples, or the divisor is zero or wraps. Zero counts as
  // positive, so a sample that is exactly 0 doesn't add a crossing of its own.
  size_t crossings = 0;
  for (size_t i = skip + 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  return double(crossings) / double(samples.size() - skip - 1);
}

TEST_F(PhysCaptureTest, MicrophoneSettingsGetProcessingBlocksAtEveryHardwareRate) {
  const struct {
    WAVEFORMATEXTENSIBLE hardware;
    ULONG processingRate;
  } cases[] = {
      {Extensible(2, 96000, 32, 24), 48000},
      {Extensible(2, 192000, 32, 24), 48000},
      {Extensible(2, 44100, 32, 24), 44100},
      {Plain(2, 48000, 16), 48000},  // already the processing format: processed in place
  };
  // Input 1 is the microphone, so processing must be active from the start of each case.
  ASSERT_EQ(Capture()->MicInput(), 1u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hardware.Format.nSamplesPerSec);
    Capture()->AdoptSettings(setting_, nullptr);
    setting_->blocks = setting_->largestBlock = 0;
    setting_->left.clear();
    sink_.bytes_.clear();
    Start(c.hardware);
    sim::RunFor(sim::Ms(500));
    Stop();
    // 500 ms hold 250 blocks of 2 ms; the lower limit leaves room for start-up.
    EXPECT_GT(setting_->blocks, 200u) << "a block every 2 ms";
    EXPECT_LE(setting_->largestBlock, CPhysCapture::kWorkFrames);
    // 16-bit samples at the processing rate: a 1 kHz tone at half scale crosses zero 2000 times a second.
    ASSERT_GT(setting_->left.size(), c.processingRate / 4);
    // This measures the rate the samples really have. At 48000 Hz the tone crosses zero in 1 of 24
    // samples, which gives 2000; samples left at 96000 Hz would cross in 1 of 48 and give 1000.
    EXPECT_NEAR(CrossingsPerSample(setting_->left, 1000) * c.processingRate, 2000.0, 20.0);
    const SHORT peak = *std::max_element(setting_->left.begin() + 1000, setting_->left.end());
    EXPECT_NEAR(peak, 16384, 400);
    // The sink gets frames in the hardware format even though the processing ran at another rate.
    // At 96000 Hz, half a second is 48000 frames, give or take 1920.
    const ULONG hardwareFrames = ULONG(sink_.bytes_.size() / c.hardware.Format.nBlockAlign);
    EXPECT_NEAR(double(hardwareFrames), c.hardware.Format.nSamplesPerSec * 0.5, c.hardware.Format.nSamplesPerSec * 0.02);

    // What the settings give back is what the sink gets, every frame of it.
    setting_->silence = true;
    Start(c.hardware);
    sim::RunFor(sim::Ms(20));
    // The first 20 ms are dropped so that the check covers a stream that has settled.
    sink_.bytes_.clear();
    sim::RunFor(sim::Ms(200));
    Stop();
    setting_->silence = false;
    // With no bytes at all the comparison below would be 0 == 0 and prove nothing.
    ASSERT_FALSE(sink_.bytes_.empty());
    EXPECT_EQ(std::count(sink_.bytes_.begin(), sink_.bytes_.end(), BYTE(0)), std::ptrdiff_t(sink_.bytes_.size()));
  }
}

TEST_F(PhysCaptureTest, AwayFromTheMicrophoneDataIsUntouchedAndSwitchingBackResetsTheConverters) {
  Capture()->AdoptSettings(setting_, setting_);
  Start(Extensible(2, 96000, 32, 24));
  sim::RunFor(sim::Ms(100));
  EXPECT_GT(setting_->blocks, 0u);
  // Starting may already have reset the converters, so the later counts are taken relative to this
  // one.
  const ULONG resets = Capture()->ConverterResets();
  ASSERT_EQ(Mux()->SetSelected(2), STATUS_SUCCESS);  // the stereo mix
  // The stream gets some time to notice the switch before the block count is taken as the
  // baseline.
  sim::RunFor(sim::Ms(20));
  const ULONG blocks = setting_->blocks;
  sink_.bytes_.clear();
  sim::RunFor(sim::Ms(100));
  EXPECT_EQ(setting_->blocks, blocks) << "no processing away from the microphone";
  // Leaving the microphone costs one reset, however many periods then pass without processing. The
  // return adds the second.
  EXPECT_EQ(Capture()->ConverterResets(), resets + 1);
  ASSERT_EQ(Mux()->SetSelected(1), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(20));
  EXPECT_EQ(Capture()->ConverterResets(), resets + 2);
  EXPECT_GT(setting_->blocks, blocks);
  Stop();
}

TEST_F(PhysCaptureTest, TheFirstMicrophoneConfigurationTurnsBeamformingOffAndLeavesEncAlone) {
  Capture()->AdoptSettings(setting_, nullptr);
  // The flag in the jack notice picks the switch that is turned off: 1 clears beamforming, 0
  // clears the other one. Each case also names the switch that must stay on.
  const struct {
    ULONG_PTR flag;
    ULONG offId;
    ULONG keptId;
  } cases[] = {{1, kMicSwitchBeamforming, kMicSwitchEnc}, {0, kMicSwitchEnc, kMicSwitchBeamforming}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    // Both switches are on again for each case, so the result of the previous case can't hide a
    // missing change.
    setting_->switches = {{kMicSwitchEnc, 1}, {kMicSwitchBeamforming, 1}};
    auto* adapter = static_cast<CHdaAudioHal*>(Record()->Adapter());
    AdapterNotification control{kNotifyControlChange, kNotifyControlChangeDetail, 7, c.flag};
    // ExNotifyCallback runs the registered routines before it returns, so the switches can be
    // checked at once without advancing the simulated time.
    ExNotifyCallback(adapter->CallbackObject(), &control, nullptr);
    EXPECT_EQ(setting_->switches[c.offId], 1u) << "only the headset jack counts";
    AdapterNotification jack{kNotifyHeadsetJack, kNotifyHeadsetJackDetail, 0, c.flag};
    ExNotifyCallback(adapter->CallbackObject(), &jack, nullptr);
    EXPECT_EQ(setting_->switches[c.offId], 0u);
    EXPECT_EQ(setting_->switches[c.keptId], 1u);
  }
}

TEST_F(PhysCaptureTest, AnotherMasterInAnotherFormatLeavesSilenceNotItsSamples) {
  Start(Plain(2, 48000, 16));
  sim::RunFor(sim::Ms(100));
  ASSERT_FALSE(sink_.bytes_.empty());
  // The bytes are compared raw. Negative 16-bit samples have high bytes of 0x80 and above, so a
  // tone passes 0x40 easily while silence stays at 0.
  EXPECT_GT(*std::max_element(sink_.bytes_.begin(), sink_.bytes_.end()), 0x40) << "the tone arrives";

  wave_test::FrameCounter asio;
  ICyclicStreamControl* control = wave_test::ControlOf(Record()->StreamEngine());
  WAVEFORMATEXTENSIBLE asioFormat = Extensible(2, 96000, 32, 24);
  // The ASIO client opens the same engine at 96 kHz in 32-bit containers, while the sink expects
  // 48 kHz in 16 bits.
  ASSERT_EQ(control->Open(kPriorityAsio, &asioFormat.Format, kPeriodAsio, &wave_test::FrameCounter::Callback,
                          &asio, &asio.client),
            STATUS_SUCCESS);
  ULONG period = 0;
  ASSERT_EQ(control->Start(asio.client->registration, 0, &period), STATUS_SUCCESS);
  sim::RunFor(sim::Ms(20));
  // Tone that was delivered around the change of master is dropped, because the check below
  // accepts nothing but zeros.
  sink_.bytes_.clear();
  sim::RunFor(sim::Ms(100));
  const size_t silentBytes = sink_.bytes_.size();
  // 4800 frames of 4 bytes are 19200 bytes. The master's own format would bring 9600 frames of 8
  // bytes, or 76800.
  EXPECT_NEAR(double(silentBytes), 19200.0, 1000.0) << "100 ms of our own format still arrives";
  EXPECT_EQ(std::count(sink_.bytes_.begin(), sink_.bytes_.end(), BYTE(0)), std::ptrdiff_t(silentBytes));

  ASSERT_EQ(control->Stop(asio.client->registration, 0, 0), STATUS_SUCCESS);
  ASSERT_EQ(control->Close(asio.client->registration), STATUS_SUCCESS);
  control->Release();
  sink_.bytes_.clear();
  sim::RunFor(sim::Ms(100));
  ASSERT_FALSE(sink_.bytes_.empty());
  EXPECT_GT(*std::max_element(sink_.bytes_.begin(), sink_.bytes_.end()), 0x40) << "our own samples again";
  Stop();
}

TEST_F(PhysCaptureTest, SinksAreCountedAndTheDeviceSleepSuspendsTheClient) {
  WAVEFORMATEXTENSIBLE format = Plain(2, 48000, 16);
  EXPECT_EQ(Capture()->DetachSink(&sink_), STATUS_UNSUCCESSFUL) << "not attached";
  Start(format);
  POWER_STATE state{};
  state.DeviceState = PowerDeviceD3;
  Record()->PowerChangeNotify(state);
  // Sleep takes the client away but leaves the stream marked as running, and the wake-up creates a
  // new client without another start call.
  EXPECT_EQ(Capture()->Client(), nullptr);
  EXPECT_TRUE(Capture()->Running());
  state.DeviceState = PowerDeviceD0;
  Record()->PowerChangeNotify(state);
  ASSERT_NE(Capture()->Client(), nullptr);
  sink_.bytes_.clear();
  sim::RunFor(sim::Ms(50));
  EXPECT_FALSE(sink_.bytes_.empty()) << "capture goes on after the wake-up";
  EXPECT_EQ(Capture()->NotifyFormatChange(5), STATUS_SUCCESS);
  // The count covers the whole test, so it also shows that sleeping and waking sent the sink no
  // format change.
  EXPECT_EQ(sink_.formatChanges, 1u);
  Stop();
}

}  // namespace
