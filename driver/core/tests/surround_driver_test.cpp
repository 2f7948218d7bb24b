// The surround and decoder chain as the driver runs it on the simulated PC: files played through the audio
// client into the jack recorders, the surround-effect and karaoke settings sent from user mode, Pl2x, Neo and
// Dolby headphone switched through the filter's engine interfaces as a test hook would.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/core/wave_filter_properties.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_interfaces.h"
#include "platform/hw/codec_ids.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"

namespace {

using wave_test::Filters;

constexpr ULONG kSpeaker = 0;    // line out over converters 0x02 to 0x05
constexpr ULONG kHeadphone = 1;  // converter 0x06
constexpr ULONG kRate = 48000;
constexpr ULONG kSegment = kRate;  // one second per segment

// Seeded white noise at `level` of full scale.
std::vector<double> Noise(size_t frames, double level, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-level, level);
  std::vector<double> out(frames);
  for (double& x : out) x = uniform(random);
  return out;
}

// Interleaved 16-bit frames: segment s carries `noise` times gains[s][channel].
std::vector<BYTE> Segments(ULONG channels, const std::vector<std::vector<double>>& gains) {
  const std::vector<double> noise = Noise(kSegment, 0.2, 7);
  std::vector<BYTE> bytes(gains.size() * kSegment * channels * 2);
  auto* samples = reinterpret_cast<SHORT*>(bytes.data());
  for (size_t s = 0; s < gains.size(); ++s)
    for (size_t n = 0; n < kSegment; ++n)
      for (ULONG c = 0; c < channels; ++c)
        samples[(s * kSegment + n) * channels + c] = SHORT(std::lround(noise[n] * gains[s][c] * 32767));
  return bytes;
}

struct Jack {
  std::vector<SHORT> samples;  // interleaved stereo
  size_t Frames() const { return samples.size() / 2; }
  // Level in dB of one channel over [from, from + frames).
  double Db(size_t channel, size_t from, size_t frames) const {
    double sum = 1e-9;
    for (size_t n = from; n < from + frames && n < Frames(); ++n) sum += double(samples[2 * n + channel]) * samples[2 * n + channel];
    return 10 * std::log10(sum / double(frames));
  }
  size_t FirstSound() const {
    size_t n = 0;
    while (n < Frames() && samples[2 * n] == 0 && samples[2 * n + 1] == 0) ++n;
    return n;
  }
};

class SurroundDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { process_ = sim::CreateProcessContext("configuration program"); }
  void TearDown() override {
    Shutdown();
    sim::TerminateProcessContext(process_);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  void Boot(core_test::MachineSetup setup = {}) {
    Shutdown();
    machine_ = wave_test::BootWithRecordedFilters(std::move(setup));
  }
  void Shutdown() {
    CloseAll();
    machine_.reset();
    Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
  }
  void CloseAll() {
    sim::ProcessScope scope(process_);
    for (auto& [endpoint, handle] : handles_) sim::IoCloseHandle(handle, UserMode);
    handles_.clear();
  }

  CKernelLibWaveCyclic* Filter(ULONG endpoint) { return Filters()[endpoint]; }
  CFxParams& Params(ULONG endpoint) { return *static_cast<CFxEngine*>(Filter(endpoint)->Engine())->params; }

  // The configuration program's handle on the endpoint's wave filter.
  HANDLE Handle(ULONG endpoint) {
    if (handles_.count(endpoint)) return handles_[endpoint];
    PWSTR name = nullptr;
    EXPECT_EQ(Filter(endpoint)->GetSubdeviceName(&name), STATUS_SUCCESS);
    const std::u16string suffix = u"\\" + std::u16string(name);
    for (const sim::DeviceInterfaceEntry& entry : sim::IoListDeviceInterfaces(&KSCATEGORY_RENDER, true)) {
      if (!entry.devicePath.ends_with(suffix)) continue;
      const std::u16string path = u"\\??\\" + entry.devicePath.substr(4);
      UNICODE_STRING counted{USHORT(path.size() * 2), USHORT(path.size() * 2), const_cast<PWSTR>(path.c_str())};
      sim::ProcessScope scope(process_);
      HANDLE handle = nullptr;
      EXPECT_EQ(sim::IoOpenFile(&counted, nullptr, GENERIC_READ | GENERIC_WRITE, UserMode, &handle), STATUS_SUCCESS);
      handles_[endpoint] = handle;
      return handle;
    }
    ADD_FAILURE() << "no render interface for endpoint " << endpoint;
    return nullptr;
  }
  NTSTATUS Private(ULONG endpoint, ULONG id, ULONG verb, std::vector<LONG> words) {
    HANDLE handle = Handle(endpoint);
    KSPROPERTY request{KSPROPSETID_RvPrivate, id, verb};
    sim::ProcessScope scope(process_);
    IO_STATUS_BLOCK io{};
    return sim::IoDeviceControl(handle, IOCTL_KS_PROPERTY, &request, sizeof request, words.data(),
                                ULONG(words.size() * 4), UserMode, &io);
  }

  // An engine interface of the endpoint's filter (the caller releases it).
  template <class Interface>
  Interface* EngineInterface(ULONG endpoint, REFIID iid) {
    void* result = nullptr;
    EXPECT_EQ(Filter(endpoint)->Engine()->QueryInterface(iid, &result), S_OK);
    return static_cast<Interface*>(result);
  }

  // Plays `input` on the endpoint and answers what reached the jacks of `converters`. `during` runs
  // `at` into the play.
  std::vector<Jack> Play(ULONG endpoint, USHORT channels, const std::vector<BYTE>& input,
                         const std::vector<UCHAR>& converters, std::function<void()> during = nullptr,
                         LONGLONG at = 0) {
    sim::AudioClientOptions options;
    PWSTR name = nullptr;
    Filter(endpoint)->GetSubdeviceName(&name);
    options.referenceString = name;
    options.format = sim::MakeAudioFormat(channels > 2 ? sim::FormatRecord::Extensible : sim::FormatRecord::WaveFormatEx,
                                          WAVE_FORMAT_PCM, kRate, 16, channels);
    options.pinId = 0;
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    if (!client) return {};
    std::vector<std::shared_ptr<sim::hw::MemoryRecorder>> recorders;
    for (UCHAR converter : converters) recorders.push_back(wave_test::RecordConverter(*machine_, converter));
    sim::BufferSource source(input);
    EXPECT_EQ(client->StartRender(&source), STATUS_SUCCESS);
    const LONGLONG length = LONGLONG(input.size() / (2 * channels)) * sim::kTicksPerSecond / kRate;
    if (during) {
      sim::RunFor(at);
      during();
      sim::RunFor(length - at);
    } else {
      sim::RunFor(length);
    }
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    std::vector<Jack> jacks;
    for (const auto& recorder : recorders) {
      const std::vector<BYTE> bytes = recorder->Data();
      Jack jack;
      jack.samples.resize(bytes.size() / 2);
      std::memcpy(jack.samples.data(), bytes.data(), jack.samples.size() * 2);
      jacks.push_back(std::move(jack));
    }
    return jacks;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS process_ = nullptr;
  std::map<ULONG, HANDLE> handles_;
};

// The second half of segment `s` after the jack's first sound (the stream's start-up latency).
struct Window {
  size_t from, frames;
};
Window SegmentWindow(size_t first, size_t s) { return {first + s * kSegment + kSegment / 2, kSegment / 2 - 4800}; }

// The Dolby headphone, Pl2x and Neo setting objects exist on no board: their ids are refused from user
// mode on every render filter and change neither the engine nor anything else.
TEST_F(SurroundDriverTest, PrivateIdsWithoutObjectsAreRefusedOnEveryBoard) {
  namespace ids = product_ids;
  const struct {
    ULONG codec, board;
  } boards[] = {
      {ids::kCodecA, ids::kReferenceRangeA + 2}, {ids::kCodecA, ids::kReferenceRangeA + 15},
      {ids::kCodecA, ids::kReferenceRangeA + 16}, {ids::kCodecA, ids::kPartnerBoard},
      {ids::kCodecB, ids::kPartnerBoard},         {ids::kCodecC, ids::kBoardD},
      {ids::kCodecFamilyFirst + 2, ids::kReferenceRangeB},
  };
  for (const auto& b : boards) {
    SCOPED_TRACE(testing::Message() << std::hex << "codec " << b.codec << " board " << b.board);
    core_test::MachineSetup setup;
    setup.codecVendorId = b.codec;
    setup.subsystemId = b.board;
    Boot(setup);
    size_t renderFilters = 0;
    for (ULONG endpoint = 0; endpoint < Filters().size(); ++endpoint) {
      if (!Filter(endpoint) || Filter(endpoint)->IsCapture()) continue;
      ++renderFilters;
      std::vector<BYTE> before(sizeof(CFxParams));
      std::memcpy(before.data(), &Params(endpoint), before.size());
      for (ULONG id : {13u, 14u, 15u}) {
        EXPECT_EQ(Filter(endpoint)->FindEffectSetting(id), nullptr) << "endpoint " << endpoint << " id " << id;
        for (ULONG verb : {ULONG(KSPROPERTY_TYPE_SET), ULONG(KSPROPERTY_TYPE_GET)})
          EXPECT_EQ(Private(endpoint, id, verb, {1, 2, 3, 0x3F800000, 7}), STATUS_INVALID_PARAMETER)
              << "endpoint " << endpoint << " id " << id << " verb " << verb;
      }
      EXPECT_EQ(std::memcmp(before.data(), &Params(endpoint), before.size()), 0) << "endpoint " << endpoint;
    }
    EXPECT_GT(renderFilters, 0u);
  }
}

// Pl2x mode 3 on a 5.1 speaker endpoint and Neo on a 7.1 one, switched on through the filter's engine:
// each segment of a stereo file lands on its speakers; switched off, the plain stereo returns.
TEST_F(SurroundDriverTest, MatrixDecodersThroughTheFiltersEngineLandOnTheirSpeakers) {
  const std::vector<BYTE> input = Segments(2, {{1, 0}, {0, 1}, {1, 1}, {1, -1}});
  for (const bool neo : {false, true}) {
    SCOPED_TRACE(neo ? "Neo on 7.1" : "Pl2x on 5.1");
    Boot();
    const WORD channels = neo ? 8 : 6;
    ASSERT_EQ(Filter(kSpeaker)->SetCurrentFormat(wave_test::Extensible(channels, kRate, 16, 16)), STATUS_SUCCESS);
    auto* pl2x = EngineInterface<IFxPl2x>(kSpeaker, IID_IFxPl2x);
    auto* neoDecoder = EngineInterface<IFxNeo>(kSpeaker, IID_IFxNeo);
    ASSERT_TRUE(pl2x && neoDecoder);
    const auto switchTo = [&](ULONG enable) {
      if (neo) {
        NeoParam record = {enable, 1, 1.0f, 7};
        EXPECT_EQ(neoDecoder->SetParams(&record), S_OK);
      } else {
        Pl2xParam record = {enable, 3, 7, 3, 0};
        EXPECT_EQ(pl2x->SetParams(&record), S_OK);
      }
    };
    switchTo(1);
    // Jacks: front pair, centre and LFE, rear pair, side pair.
    std::vector<Jack> on = Play(kSpeaker, 2, input, {0x02, 0x03, 0x04, 0x05});
    ASSERT_EQ(on.size(), 4u);
    const size_t first = on[0].FirstSound();
    const auto db = [&](const std::vector<Jack>& jacks, size_t s, int jack, int channel) {
      const Window w = SegmentWindow(first, s);
      return jacks[jack].Db(channel, w.from, w.frames);
    };
    const int surround = 2;  // the surround pair of both decoders reaches the rear converter
    // L only: left front over centre, right front and right surround.
    EXPECT_GE(db(on, 0, 0, 0) - db(on, 0, 1, 0), 10.0);
    EXPECT_GE(db(on, 0, 0, 0) - db(on, 0, 0, 1), 10.0);
    EXPECT_GE(db(on, 0, 0, 0) - db(on, 0, 2, 1), 10.0);
    // R only, the mirror.
    EXPECT_GE(db(on, 1, 0, 1) - db(on, 1, 1, 0), 10.0);
    EXPECT_GE(db(on, 1, 0, 1) - db(on, 1, 0, 0), 10.0);
    // L = R: the centre over both surrounds.
    EXPECT_GE(db(on, 2, 1, 0) - db(on, 2, 2, 0), 10.0);
    EXPECT_GE(db(on, 2, 1, 0) - db(on, 2, 2, 1), 10.0);
    // L = -R: the surrounds over the centre.
    EXPECT_GE(db(on, 3, surround, 0) - db(on, 3, 1, 0), 10.0);
    EXPECT_GE(db(on, 3, surround, 1) - db(on, 3, 1, 0), 10.0);

    switchTo(0);
    std::vector<Jack> off = Play(kSpeaker, 2, input, {0x02, 0x03, 0x04, 0x05});
    ASSERT_EQ(off.size(), 4u);
    const Window w = SegmentWindow(off[0].FirstSound(), 2);
    EXPECT_GT(off[0].Db(0, w.from, w.frames), 60.0);
    EXPECT_LT(off[1].Db(0, w.from, w.frames), 0.0) << "no centre from plain stereo";
    EXPECT_LT(off[2].Db(0, w.from, w.frames), 0.0);
    static_cast<IFxUnknown*>(pl2x)->Release();
    static_cast<IFxUnknown*>(neoDecoder)->Release();
  }
}

}  // namespace
