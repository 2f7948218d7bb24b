// An ASIO host streaming through "Asiolink.dll" and the adapter driver on the partner board: what the
// host sees in its callbacks, what reaches the jacks, and what is left once it lets go.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contracts/asio_ioctl.h"
#include "outside/asiohost/asio_device_setting.h"
#include "outside/asiohost/asio_host.h"
#include "outside/asiohost/sound_card_boot.h"
#include "platform/hw/audio_io.h"
#include "platform/hw/codec.h"
#include "platform/kernel/object.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/com.h"
#include "platform/win32/device_io.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

constexpr UCHAR kLineOutPin = 0x06;    // output channels 0 and 1
constexpr UCHAR kHeadphonePin = 0x07;  // output channels 2 and 3
constexpr UCHAR kMicPin = 0x08;        // input channels 0 and 1
constexpr double kToneHz = 1000;

// A host that takes plain buffer switches and answers no message.
ASIOCallbacks kQuietHost{[](int32_t, ASIOBool) {}, [](ASIOSampleRate) {},
                         [](int32_t, int32_t, void*, double*) -> int32_t { return 0; }, nullptr};

class AsioHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(machine_.get());
    sim::AddModuleDirectory(RV_ASIOLINK_DIR);
    std::string error;
    card_ = BootedSoundCard::Start("partner_codec_b", &error);
    ASSERT_TRUE(card_) << error;
    card_->Codec().SetSink(kLineOutPin, lineOut_);
    card_->Codec().SetSink(kHeadphonePin, headphone_);
    card_->Codec().SetSource(kMicPin, std::make_shared<sim::hw::ToneSource>(kToneHz));
    threadsBefore_ = sim::LiveThreadCount();
    process_ = sim::CreateUserProcess("host");
    sim::SetCurrentProcess(process_);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_TRUE(sim::InstallFile(RV_ASIOLINK_DIR "/Asiolink.dll", u"C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll"));
    ASSERT_EQ(sim::RegisterServer(u"C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll"), S_OK);
    std::u16string name;
    ASSERT_TRUE(FindAsioDriver(&name, &clsid_));
    handlesBefore_ = sim::ObHandleCount(process_);
  }
  void TearDown() override {
    // Every host has let go: the server unloads and nothing of the streaming stays in the process.
    CoFreeUnusedLibraries();
    EXPECT_EQ(sim::LoadedServerCount(), 0u);
    EXPECT_EQ(sim::ObHandleCount(process_), handlesBefore_);
    EXPECT_EQ(sim::LiveThreadCount(), threadsBefore_);
    CoUninitialize();
    sim::SetCurrentProcess(nullptr);
    sim::EndUserProcess(process_);
    card_.reset();
    sim::ClearModuleDirectories();
    sim::UnloadRegistry();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  IASIO* NewDriver() {
    IASIO* driver = CreateAsioDriverInstance(clsid_);
    EXPECT_NE(driver, nullptr);
    return driver;
  }
  // One host's whole sequence on a driver object of its own, released after.
  AsioHostReport Run(const AsioHostOptions& options) {
    IASIO* driver = NewDriver();
    if (!driver) return {};
    AsioHostReport report = RunAsioHost(driver, options);
    EXPECT_EQ(driver->Release(), 0u);
    return report;
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
  std::unique_ptr<BootedSoundCard> card_;
  std::shared_ptr<sim::hw::MemoryRecorder> lineOut_ = std::make_shared<sim::hw::MemoryRecorder>();
  std::shared_ptr<sim::hw::MemoryRecorder> headphone_ = std::make_shared<sim::hw::MemoryRecorder>();
  PEPROCESS process_ = nullptr;
  CLSID clsid_{};
  size_t handlesBefore_ = 0;
  int threadsBefore_ = 0;
};

// The host's ramp for output channel `channel` at frame `frame`: the channel in the top byte.
uint32_t Ramp(int32_t channel, uint64_t frame, uint32_t sampleBytes) {
  const uint32_t shift = (sampleBytes - 1) * 8;
  return (uint32_t(channel + 1) << shift) | uint32_t(frame & ((1ull << shift) - 1));
}

// Checks one jack slot: silence, then the ramp from its first frame on without a gap or a changed sample
// (of its `validBits`, all that the converter carries), then silence once the host stopped. Answers the
// ramp frames found.
size_t CheckRampAtJack(const sim::hw::MemoryRecorder& jack, uint32_t slot, int32_t channel, uint32_t firstFrame,
                       uint32_t sampleBytes, uint32_t validBits) {
  const uint32_t kept = validBits >= 32 ? ~0u : ~0u << (32 - validBits) >> (32 - sampleBytes * 8);
  const sim::hw::PcmFormat format = jack.Format();
  EXPECT_EQ(format.containerBits, sampleBytes * 8);
  const std::vector<BYTE> data = jack.Data();
  const size_t frameBytes = format.BlockAlign();
  size_t ramp = 0;
  bool ended = false;
  for (size_t at = slot * sampleBytes; frameBytes && at + sampleBytes <= data.size(); at += frameBytes) {
    uint32_t sample = 0;
    std::memcpy(&sample, data.data() + at, sampleBytes);
    if (sample == 0) {
      ended = ramp > 0;
      continue;
    }
    const uint32_t expected = Ramp(channel, firstFrame + ramp, sampleBytes) & kept;
    if (ended || sample != expected) {
      ADD_FAILURE() << "channel " << channel << " at frame " << at / frameBytes << ": " << std::hex << sample
                    << " where " << expected << (ended ? " after the end" : "");
      return ramp;
    }
    ++ramp;
  }
  return ramp;
}

// Upward zero crossings of the first channel in the host's input buffers, from the first sound on, and the
// largest magnitude as a fraction of full scale.
void MeasureTone(const std::vector<uint8_t>& recorded, uint32_t sampleBytes, size_t* frames, int* crossings,
                 double* peak) {
  *frames = 0;
  *crossings = 0;
  *peak = 0;
  bool started = false;
  LONG previous = 0;
  for (size_t at = 0; at + sampleBytes <= recorded.size(); at += sampleBytes) {
    const LONG value = sim::hw::ReadSample(recorded.data() + at, USHORT(sampleBytes * 8));
    started = started || value != 0;
    if (!started) continue;
    ++*frames;
    if (previous < 0 && value >= 0) ++*crossings;
    *peak = std::max(*peak, std::fabs(double(value)) / 2147483648.0);
    previous = value;
  }
}

TEST_F(AsioHostTest, At48kHzWith480FrameBuffersTheHostSeesAlternatingHalvesAndTheSamplePositionGrowByOneBuffer) {
  struct Case {
    int32_t engineVersion;
    bool timeInfo;
  };
  for (const Case& c : {Case{2, true}, Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(testing::Message() << "engine " << c.engineVersion << " time info " << c.timeInfo);
    AsioHostOptions options;
    options.switches = 40;
    options.engineVersion = c.engineVersion;
    options.timeInfo = c.timeInfo;
    options.sampleRate = 48000;
    const AsioHostReport report = Run(options);
    ASSERT_EQ(report.failedStep, "");
    EXPECT_EQ(report.driverName, "Ravone HDA ASIO Device");
    EXPECT_EQ(report.driverVersion, 1);
    EXPECT_EQ(report.sampleRates, (std::vector<double>{44100, 48000, 96000, 192000}));
    EXPECT_EQ(report.preferredSize, 480);
    EXPECT_EQ(report.clockName, "Internal");
    ASSERT_EQ(report.channels.size(), 8u);
    EXPECT_STREQ(report.channels[3].name, "HPOut00_01 ch");
    EXPECT_EQ(report.switches, 40);
    EXPECT_EQ(report.missedSwitches, 0);
    ASSERT_EQ(report.indices.size(), 40u);
    for (size_t i = 0; i < report.indices.size(); ++i) EXPECT_EQ(report.indices[i], int32_t(i % 2)) << i;
    if (c.engineVersion >= 2 && c.timeInfo) {
      ASSERT_EQ(report.positions.size(), 40u);
      for (size_t i = 0; i < report.positions.size(); ++i) EXPECT_EQ(report.positions[i], 480 * (i + 1)) << i;
    } else {
      EXPECT_TRUE(report.positions.empty());  // plain bufferSwitch
    }
    EXPECT_EQ(report.resetRequests, 0);
  }
}

TEST_F(AsioHostTest, RampsReachTheJacksSampleExactAndTheMicrophoneToneReachesTheInputBuffers) {
  struct Case {
    uint32_t sampleType;
    uint32_t bytes;
    uint32_t validBits;
  };
  for (const Case& c : {Case{ASIOSTInt16LSB, 2, 16}, Case{ASIOSTInt32LSB20, 4, 20}, Case{ASIOSTInt32LSB24, 4, 24}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.sampleType);
    ASSERT_TRUE(SetAsioDeviceSetting(IOCTL_ASIO_SET_SAMPLE_TYPE, c.sampleType));
    lineOut_->Clear();
    headphone_->Clear();
    AsioHostOptions options;
    options.switches = 50;
    options.inputs = {0, 1};
    const AsioHostReport report = Run(options);
    ASSERT_EQ(report.failedStep, "");
    EXPECT_EQ(report.missedSwitches, 0);
    EXPECT_EQ(report.sampleBytes, c.bytes);
    // The first fill the driver plays is the one of the first switch: frames from one buffer on.
    for (int32_t channel = 0; channel < 4; ++channel) {
      const sim::hw::MemoryRecorder& jack = channel < 2 ? *lineOut_ : *headphone_;
      EXPECT_GT(CheckRampAtJack(jack, uint32_t(channel % 2), channel, 480, c.bytes, c.validBits), 30u * 480)
          << channel;
    }
    ASSERT_EQ(report.recorded.size(), 2u);
    size_t frames = 0;
    int crossings = 0;
    double peak = 0;
    MeasureTone(report.recorded[0], c.bytes, &frames, &crossings, &peak);
    EXPECT_GT(frames, 40u * 480);
    EXPECT_NEAR(crossings, frames * kToneHz / 48000, 1);
    EXPECT_NEAR(peak, 0.5, 0.01);
  }
}

// Silence until jack frame `first`, then a constant on every channel.
class StepSource : public sim::hw::AudioSource {
 public:
  explicit StepSource(uint64_t first) : first_(first) {}
  void Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) override {
    const size_t sampleBytes = format.containerBits / 8;
    for (size_t f = 0; f < frames; ++f, ++frame_)
      for (USHORT c = 0; c < format.channels; ++c)
        sim::hw::WriteSample(data + (f * format.channels + c) * sampleBytes, format.containerBits,
                             format.validBits, frame_ >= first_ ? 0x40000000 : 0);
  }

 private:
  uint64_t first_;
  uint64_t frame_ = 0;
};

// The first frame of a jack slot with a sample other than zero; -1 when none.
long long FirstSoundAtJack(const sim::hw::MemoryRecorder& jack, uint32_t slot, uint32_t sampleBytes) {
  const std::vector<BYTE> data = jack.Data();
  const size_t frameBytes = jack.Format().BlockAlign();
  for (size_t at = slot * sampleBytes; frameBytes && at + sampleBytes <= data.size(); at += frameBytes)
    if (sim::hw::ReadSample(data.data() + at, USHORT(sampleBytes * 8)) != 0) return (long long)(at / frameBytes);
  return -1;
}

TEST_F(AsioHostTest, TheReportedLatenciesAreTheOnesTheSamplesTakeAtEveryRateTypeAndLatencySetting) {
  constexpr uint64_t kStepAtJack = 3000;  // the input jack's first sound
  int measured = 0;
  for (uint32_t type : {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTInt32LSB16, ASIOSTInt32LSB18,
                        ASIOSTInt32LSB20, ASIOSTInt32LSB24}) {
    if (!SetAsioDeviceSetting(IOCTL_ASIO_SET_SAMPLE_TYPE, type)) continue;  // not offered
    for (auto [index, ms] : {std::pair{0u, 2u}, {4u, 10u}, {8u, 50u}}) {
      ASSERT_TRUE(SetAsioDeviceSetting(IOCTL_ASIO_SET_LATENCY, index));
      for (double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(testing::Message() << "type " << type << ", index " << index << ", " << rate << " Hz");
        lineOut_->Clear();
        card_->Codec().SetSource(kMicPin, std::make_shared<StepSource>(kStepAtJack));
        AsioHostOptions options;
        options.sampleRate = rate;
        options.outputs = {0};
        options.inputs = {0};
        // 200 ms: long enough for the first fill to reach the jack and the step to reach the inputs.
        options.switches = int(0.2 * rate / (ms * uint32_t(rate / 1000))) + 2;
        const AsioHostReport report = Run(options);
        ASSERT_EQ(report.failedStep, "");
        const long long buffer = report.bufferSize;
        // The first fill of the ramp is the first switch's: its first frame is the buffer's.
        const long long atJack = FirstSoundAtJack(*lineOut_, 0, report.sampleBytes);
        ASSERT_GE(atJack, 0);
        EXPECT_NEAR(double(atJack - buffer), double(report.outputLatency), double(buffer));
        // The switch that hands the step over comes this long after the first frame of its half was at
        // the input jack.
        const std::vector<uint8_t>& recorded = report.recorded[0];
        long long first = -1;
        for (size_t at = 0; first < 0 && at + report.sampleBytes <= recorded.size(); at += report.sampleBytes)
          if (sim::hw::ReadSample(recorded.data() + at, USHORT(report.sampleBytes * 8)) != 0)
            first = (long long)(at / report.sampleBytes);
        ASSERT_GE(first, 0) << "the step never reached the inputs";
        const long long switchTime = (first / buffer + 1) * buffer;
        const long long halfAtJack = (long long)kStepAtJack - first % buffer;
        EXPECT_NEAR(double(switchTime - halfAtJack), double(report.inputLatency), double(buffer));
        ++measured;
      }
    }
  }
  EXPECT_EQ(measured, 3 * 3 * 3);  // the board offers types 16, 26 and 27
}

TEST_F(AsioHostTest, BuffersOfAnySizeStreamSampleExactAfterOneResetRequestAndCountInTheLatency) {
  for (int32_t size : {256, 1000, 7}) {
    SCOPED_TRACE(testing::Message() << size << " frames");
    lineOut_->Clear();
    headphone_->Clear();
    AsioHostOptions options;
    options.bufferSize = size;
    options.switches = 9600 / size + 2;  // 200 ms at 48 kHz
    const AsioHostReport report = Run(options);
    ASSERT_EQ(report.failedStep, "");
    EXPECT_EQ(report.bufferSize, size);
    EXPECT_EQ(report.resetRequests, 1);  // not the preferred 480
    EXPECT_EQ(report.missedSwitches, 0);
    const long long atJack = FirstSoundAtJack(*lineOut_, 0, report.sampleBytes);
    ASSERT_GE(atJack, 0);
    EXPECT_NEAR(double(atJack - size), double(report.outputLatency), double(size));
    for (int32_t channel = 0; channel < 4; ++channel) {
      const sim::hw::MemoryRecorder& jack = channel < 2 ? *lineOut_ : *headphone_;
      EXPECT_GT(CheckRampAtJack(jack, uint32_t(channel % 2), channel, uint32_t(size), report.sampleBytes, 24), 4800u)
          << channel;  // the default type 27 carries 24 bits
    }
  }
}

TEST_F(AsioHostTest, PackedThreeByteSamplesAreRefusedAsNoConverterOfThisBoardOffersThem) {
  // The link carries 8, 16 or 32-bit containers only, so no converter offers 24-bit packed samples; the
  // type is refused where it is set, and the next session streams with the stored type.
  EXPECT_FALSE(SetAsioDeviceSetting(IOCTL_ASIO_SET_SAMPLE_TYPE, ASIOSTInt24LSB));
  AsioHostOptions options;
  options.switches = 10;
  const AsioHostReport report = Run(options);
  EXPECT_EQ(report.failedStep, "");
  EXPECT_EQ(report.sampleBytes, 4u);
  EXPECT_EQ(report.switches, 10);
}

TEST_F(AsioHostTest, ARateChangeWhileStreamingAsksForOneResetAndFlagsOneSwitch) {
  AsioHostOptions options;
  options.switches = 40;
  options.sampleRate = 48000;
  options.rateChange = 96000;
  const AsioHostReport report = Run(options);
  ASSERT_EQ(report.failedStep, "");
  EXPECT_EQ(report.switches, 40);
  EXPECT_EQ(report.missedSwitches, 0);
  EXPECT_EQ(report.resetRequests, 1);
  EXPECT_EQ(report.rateChangedSwitches, 1);
  EXPECT_EQ(report.sampleRate, 96000);  // told by sampleRateDidChange
  IASIO* driver = NewDriver();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  double rate = 0;
  EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 96000);
  driver->Release();
}

// Another application: its own process, whose main thread runs the host twice, the second time once the
// first application let go of its buffers.
struct SecondHost {
  CLSID clsid;
  HANDLE refused, released;  // of the second process
  AsioHostReport whileHeld, afterwards;

  static DWORD Main(LPVOID parameter) {
    auto& self = *static_cast<SecondHost*>(parameter);
    CoInitialize(nullptr);
    if (IASIO* driver = CreateAsioDriverInstance(self.clsid)) {
      self.whileHeld = RunAsioHost(driver, AsioHostOptions{});
      SetEvent(self.refused);
      WaitForSingleObject(self.released, INFINITE);
      AsioHostOptions options;
      options.switches = 10;
      self.afterwards = RunAsioHost(driver, options);
      driver->Release();
    }
    SetEvent(self.refused);
    CoUninitialize();
    return 0;
  }
};

TEST_F(AsioHostTest, ASecondHostIsRefusedTheBuffersWhileTheFirstHoldsThem) {
  IASIO* first = NewDriver();
  ASSERT_EQ(first->init(nullptr), ASIOTrue);
  ASIOBufferInfo held[2] = {{ASIOFalse, 0, {}}, {ASIOTrue, 0, {}}};
  ASSERT_EQ(first->createBuffers(held, 2, 480, &kQuietHost), ASE_OK);

  PEPROCESS other = sim::CreateUserProcess("second host");
  {
    sim::ProcessScope scope(other);
    const size_t handles = sim::ObHandleCount(other);
    SecondHost host{clsid_, CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, &SecondHost::Main, &host, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(host.refused, INFINITE);
    {
      sim::ProcessScope back(process_);
      EXPECT_EQ(first->disposeBuffers(), ASE_OK);
    }
    SetEvent(host.released);
    WaitForSingleObject(thread, INFINITE);
    for (HANDLE handle : {thread, host.refused, host.released}) CloseHandle(handle);
    EXPECT_EQ(host.whileHeld.failedStep, "createBuffers");
    EXPECT_EQ(host.whileHeld.failedResult, ASE_NoMemory);
    EXPECT_EQ(host.afterwards.failedStep, "");
    EXPECT_EQ(host.afterwards.switches, 10);
    EXPECT_EQ(sim::ObHandleCount(other), handles);
  }
  sim::EndUserProcess(other);
  EXPECT_EQ(first->Release(), 0u);
}

// A card asleep from the buffers' creation on never reports its rings ready: the start gives up after its
// wait, with no buffer-switch thread and none of its events left; once the card is awake a start streams.
TEST_F(AsioHostTest, AStartWhoseRingsNeverGetReadyFailsAndLeavesNothingOfItsThread) {
  static int switches = 0;
  switches = 0;
  ASIOCallbacks counting = kQuietHost;
  counting.bufferSwitch = [](int32_t, ASIOBool) { ++switches; };
  IASIO* driver = NewDriver();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  ASIOBufferInfo infos[2] = {{ASIOFalse, 0, {}}, {ASIOTrue, 0, {}}};
  ASSERT_EQ(driver->createBuffers(infos, 2, 480, &counting), ASE_OK);
  ASSERT_TRUE(card_->SetAwake(false));
  const size_t handles = sim::ObHandleCount(process_);
  const int threads = sim::LiveThreadCount();
  const LONGLONG before = sim::Now();
  EXPECT_NE(driver->start(), ASE_OK);
  EXPECT_GE(sim::Now() - before, sim::Ms(1000)) << "the start gave up before its wait";
  EXPECT_EQ(sim::ObHandleCount(process_), handles) << "the thread's handle or an event stayed open";
  EXPECT_EQ(sim::LiveThreadCount(), threads) << "the buffer-switch thread still runs";
  EXPECT_EQ(switches, 0);

  ASSERT_TRUE(card_->SetAwake(true));
  ASSERT_EQ(driver->start(), ASE_OK);
  sim::RunFor(sim::Ms(100));
  EXPECT_GE(switches, 9);
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_EQ(driver->Release(), 0u);
}

TEST_F(AsioHostTest, TheAsioSurfaceAnswersItsResultCodesWithTheDevicePresent) {
  IASIO* driver = NewDriver();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  EXPECT_EQ(driver->init(nullptr), ASIOTrue);  // once initialised, at once
  int32_t inputs = 0, outputs = 0;
  ASSERT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 4);
  EXPECT_EQ(outputs, 4);

  auto channelInfo = [&](ASIOBool isInput, int32_t channel) {
    ASIOChannelInfo info{};
    info.isInput = isInput;
    info.channel = channel;
    return driver->getChannelInfo(&info);
  };
  // Buffers for line out 0 and 1 and microphone 0, with one entry changed.
  ASIOBufferInfo buffers[3] = {};
  auto createBuffers = [&](int32_t badEntry, int32_t badChannel, int32_t count, int32_t size) {
    for (int32_t i = 0; i < 3; ++i) buffers[i] = ASIOBufferInfo{i == 2, i == badEntry ? badChannel : i % 2, {}};
    return driver->createBuffers(buffers, count, size, &kQuietHost);
  };
  int32_t a = 0, b = 0, c = 0, d = 0;
  double rate = 0;
  struct Case {
    const char* call;
    ASIOError result, expected;
  };
  const Case cases[] = {
      {"future(kAsioCanTimeInfo)", driver->future(kAsioCanTimeInfo, nullptr), ASE_SUCCESS},
      {"future(kAsioCanTimeCode)", driver->future(kAsioCanTimeCode, nullptr), ASE_NotPresent},
      {"future(kAsioSetInputMonitor)", driver->future(kAsioSetInputMonitor, nullptr), ASE_NotPresent},
      {"outputReady", driver->outputReady(), ASE_NotPresent},
      {"setClockSource(0)", driver->setClockSource(0), ASE_OK},
      {"setClockSource(1)", driver->setClockSource(1), ASE_NotPresent},
      {"getChannelInfo(output -1)", channelInfo(ASIOFalse, -1), ASE_InvalidParameter},
      {"getChannelInfo(output 4)", channelInfo(ASIOFalse, 4), ASE_InvalidParameter},
      {"getChannelInfo(input 4)", channelInfo(ASIOTrue, 4), ASE_InvalidParameter},
      {"getChannelInfo(input 3)", channelInfo(ASIOTrue, 3), ASE_OK},
      {"canSampleRate(96000)", driver->canSampleRate(96000), ASE_OK},
      {"canSampleRate(22050)", driver->canSampleRate(22050), ASE_NoClock},
      {"setSampleRate(22050)", driver->setSampleRate(22050), ASE_NoClock},
      {"setSampleRate(-1)", driver->setSampleRate(-1), ASE_NoClock},
      {"getLatencies", driver->getLatencies(&a, &b), ASE_OK},
      {"getBufferSize", driver->getBufferSize(&a, &b, &c, &d), ASE_OK},
      {"getSampleRate", driver->getSampleRate(&rate), ASE_OK},
      {"start without buffers", driver->start(), ASE_NotPresent},
      {"createBuffers with output 4", createBuffers(1, 4, 3, 480), ASE_InvalidParameter},
      {"createBuffers with input -1", createBuffers(2, -1, 3, 480), ASE_InvalidParameter},
      {"createBuffers of 0 frames", createBuffers(-1, 0, 3, 0), ASE_InvalidMode},
      {"createBuffers of no channel", createBuffers(-1, 0, 0, 480), ASE_InvalidMode},
      {"stop without buffers", driver->stop(), ASE_OK},
      {"disposeBuffers without buffers", driver->disposeBuffers(), ASE_OK},
  };  // controlPanel opens its modal dialog here: tests/ctrl_panel_test.cpp
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
  EXPECT_EQ(rate, 48000);
  for (const ASIOBufferInfo& buffer : buffers) EXPECT_EQ(buffer.buffers[0], nullptr);  // nothing was created
  // The refusals left nothing behind: the buffers can still be had.
  EXPECT_EQ(createBuffers(-1, 0, 3, 480), ASE_OK);
  EXPECT_NE(buffers[2].buffers[1], nullptr);
  EXPECT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(driver->Release(), 0u);
}

TEST_F(AsioHostTest, AfterDisposeNeitherARateChangeNorTheCloseTouchesTheRings) {
  for (bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stopped, then disposed" : "disposed while streaming");
    IASIO* driver = NewDriver();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASIOBufferInfo buffers[2] = {{ASIOFalse, 0, {}}, {ASIOTrue, 1, {}}};
    ASSERT_EQ(driver->createBuffers(buffers, 2, 480, &kQuietHost), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    Sleep(50);
    if (stopFirst) {
      EXPECT_EQ(driver->stop(), ASE_OK);
    }
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(driver->setSampleRate(44100), ASE_OK);
    EXPECT_EQ(driver->setSampleRate(48000), ASE_OK);
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    EXPECT_EQ(driver->Release(), 0u);
  }
}

}  // namespace
