// The surround and decoder chain as the driver runs it on the simulated PC: files played through the audio
// client into the jack recorders, the surround-effect and karaoke settings sent from user mode, Pl2x, Neo and
// Dolby headphone switched through the filter's engine interfaces as a test hook would.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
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
#include "driver/effects/fx_surround_chain.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_fold_downs.h"
#include "driver/engine/fx_interfaces.h"
#include "driver/engine/fx_render_node.h"
#include "platform/dsp/fft.h"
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

// Interleaved 16-bit frames: segment s carries `noise` times gains[s][channel] (an empty row is silence).
std::vector<BYTE> Segments(ULONG channels, const std::vector<std::vector<double>>& gains) {
  const std::vector<double> noise = Noise(kSegment, 0.2, 7);
  std::vector<BYTE> bytes(gains.size() * kSegment * channels * 2);
  auto* samples = reinterpret_cast<SHORT*>(bytes.data());
  for (size_t s = 0; s < gains.size(); ++s)
    for (size_t n = 0; n < kSegment; ++n)
      for (ULONG c = 0; c < channels && c < gains[s].size(); ++c)
        samples[(s * kSegment + n) * channels + c] = SHORT(std::lround(noise[n] * gains[s][c] * 32767));
  return bytes;
}

struct Jack {
  std::vector<float> samples;  // interleaved stereo in 16-bit scale, whatever the container
  size_t Frames() const { return samples.size() / 2; }
  // Level in dB of one channel over [from, from + frames).
  double Db(size_t channel, size_t from, size_t frames) const {
    double sum = 1e-9;
    for (size_t n = from; n < from + frames && n < Frames(); ++n) sum += double(samples[2 * n + channel]) * samples[2 * n + channel];
    return 10 * std::log10(sum / double(frames));
  }
  // Level in dB of one channel between lo and hi Hz over the 16384 frames from `from`.
  double BandDb(size_t channel, size_t from, double lo, double hi) const {
    constexpr int kOrder = 14;
    constexpr size_t kSize = size_t(1) << kOrder;
    std::vector<float> x(kSize, 0.0f);
    for (size_t n = 0; n < kSize && from + n < Frames(); ++n) x[n] = samples[2 * (from + n) + channel];
    std::vector<dsp::ComplexFloat> spectrum(kSize / 2 + 1);
    dsp::RealFft* fft = dsp::CreateRealFft(kOrder);
    dsp::ForwardRealFft(fft, x.data(), spectrum.data());
    dsp::DestroyRealFft(fft);
    double sum = 1e-9;
    for (size_t k = size_t(lo * kSize / kRate); k <= size_t(hi * kSize / kRate); ++k)
      sum += double(spectrum[k].re) * spectrum[k].re + double(spectrum[k].im) * spectrum[k].im;
    return 10 * std::log10(sum);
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
  void CloseAll() { filters_.clear(); }

  CKernelLibWaveCyclic* Filter(ULONG endpoint) { return Filters()[endpoint]; }
  CFxParams& Params(ULONG endpoint) { return *static_cast<CFxEngine*>(Filter(endpoint)->Engine())->params; }

  // A private property on the configuration program's handle on the endpoint's wave filter.
  NTSTATUS Private(ULONG endpoint, ULONG id, ULONG verb, std::vector<LONG> words) {
    std::unique_ptr<wave_test::UserModeFilter>& filter = filters_[endpoint];
    if (!filter) filter = std::make_unique<wave_test::UserModeFilter>(Filter(endpoint), KSCATEGORY_RENDER, process_);
    if (!filter->IsOpen()) ADD_FAILURE() << "no render interface for endpoint " << endpoint;
    return filter->Private(id, verb, words.data(), ULONG(words.size() * 4));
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
                         LONGLONG at = 0, std::function<void()> everyMs = nullptr,
                         size_t* framesAtDuring = nullptr) {
    const auto record = channels > 2 ? sim::FormatRecord::Extensible : sim::FormatRecord::WaveFormatEx;
    const sim::AudioClientOptions options =
        wave_test::ClientOptions(Filter(endpoint), sim::MakeAudioFormat(record, WAVE_FORMAT_PCM, kRate, 16, channels));
    std::unique_ptr<sim::AudioClient> client;
    EXPECT_EQ(sim::AudioClient::Open(options, &client), STATUS_SUCCESS);
    if (!client) return {};
    std::vector<std::shared_ptr<sim::hw::MemoryRecorder>> recorders;
    for (UCHAR converter : converters) recorders.push_back(wave_test::RecordConverter(*machine_, converter));
    sim::BufferSource source(input);
    EXPECT_EQ(client->StartRender(&source), STATUS_SUCCESS);
    const LONGLONG length = LONGLONG(input.size() / (2 * channels)) * sim::kTicksPerSecond / kRate;
    const auto run = [&](LONGLONG ticks) {
      if (!everyMs) {
        sim::RunFor(ticks);
        return;
      }
      for (LONGLONG done = 0; done < ticks; done += sim::Ms(1)) {
        sim::RunFor(std::min(sim::Ms(1), ticks - done));
        everyMs();
      }
    };
    if (during) {
      run(at);
      if (framesAtDuring) *framesAtDuring = recorders.front()->Frames();
      during();
      run(length - at);
    } else {
      run(length);
    }
    EXPECT_EQ(client->Stop(), STATUS_SUCCESS);
    std::vector<Jack> jacks;
    for (const auto& recorder : recorders) {
      const std::vector<BYTE> bytes = recorder->Data();
      Jack jack;
      if (recorder->Format().containerBits == 32) {
        // 24 valid bits at the top of the container.
        std::vector<LONG> words(bytes.size() / 4);
        if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
        for (LONG w : words) jack.samples.push_back(float(w) / 65536.0f);
      } else {
        std::vector<SHORT> words(bytes.size() / 2);
        if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 2);
        jack.samples.assign(words.begin(), words.end());
      }
      jacks.push_back(std::move(jack));
    }
    return jacks;
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
  PEPROCESS process_ = nullptr;
  std::map<ULONG, std::unique_ptr<wave_test::UserModeFilter>> filters_;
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
//
// On 7.1 the filter's channel map sends the engine's side lines to the format's channels 4 and 5 (the rear
// converter) and its back lines to channels 6 and 7 (the side converter). Neo's seven outputs put an
// L = -R surround into the side lines, so it sounds at the rear converter; its rear pair, which none of the
// four plain segments drives, reaches the side converter, shown by a left-surround segment (L = -0.4 R).
TEST_F(SurroundDriverTest, MatrixDecodersThroughTheFiltersEngineLandOnTheirSpeakers) {
  const std::vector<std::vector<double>> segments = {{1, 0}, {0, 1}, {1, 1}, {1, -1}, {1, -0.4}};
  const std::vector<BYTE> input = Segments(2, segments);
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
    // Jacks by converter: 0 front pair, 1 centre and LFE, 2 rear pair, 3 side pair.
    const std::vector<UCHAR> converters = {0x02, 0x03, 0x04, 0x05};
    std::vector<Jack> on = Play(kSpeaker, 2, input, converters);
    ASSERT_EQ(on.size(), 4u);
    const size_t first = on[0].FirstSound();
    const auto db = [&](const std::vector<Jack>& jacks, size_t s, int jack, int channel) {
      const Window w = SegmentWindow(first, s);
      return jacks[jack].Db(channel, w.from, w.frames);
    };
    const int surround = 2;  // both decoders' L = -R surround reaches the rear converter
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
    if (neo) {
      // The left surround at the side converter's left channel, over the centre, the other rear and the
      // side lines at the rear converter, and above the left front.
      const double rearLeft = db(on, 4, 3, 0);
      EXPECT_GE(rearLeft - db(on, 4, 1, 0), 10.0);
      EXPECT_GE(rearLeft - db(on, 4, 3, 1), 10.0);
      EXPECT_GE(rearLeft - db(on, 4, 2, 0), 10.0);
      EXPECT_GE(rearLeft - db(on, 4, 2, 1), 10.0);
      EXPECT_GE(rearLeft - db(on, 4, 0, 0), 6.0);
    }

    // Off: the file's own samples on the front pair, silence everywhere else.
    switchTo(0);
    std::vector<Jack> off = Play(kSpeaker, 2, input, converters);
    ASSERT_EQ(off.size(), 4u);
    const size_t start = off[0].FirstSound();
    const auto* samples = reinterpret_cast<const SHORT*>(input.data());
    const size_t frames = input.size() / 4;
    ASSERT_GE(off[0].Frames(), start + frames - kSegment / 2);
    size_t differing = 0;
    for (size_t n = 0; n + start < off[0].Frames() && n < frames; ++n)
      for (int c = 0; c < 2; ++c) differing += off[0].samples[2 * (start + n) + c] != samples[2 * n + c];
    EXPECT_EQ(differing, 0u) << "front samples other than the file's";
    for (int jack = 1; jack < 4; ++jack)
      for (size_t s = 0; s < segments.size(); ++s)
        for (int c = 0; c < 2; ++c) {
          const Window w = SegmentWindow(start, s);
          EXPECT_LT(off[jack].Db(c, w.from, w.frames), 0.0) << "jack " << jack << " segment " << s;
        }
    static_cast<IFxUnknown*>(pl2x)->Release();
    static_cast<IFxUnknown*>(neoDecoder)->Release();
  }
}

// 5.1 file segments, each followed by a second of silence for its tail: front left, front right, centre,
// back left, back right (interleaved FL, FR, C, LFE, BL, BR).
const std::vector<std::vector<double>> kFiveOne = {
    {1, 0, 0, 0, 0, 0}, {}, {0, 1, 0, 0, 0, 0}, {}, {0, 0, 1, 0, 0, 0}, {},
    {0, 0, 0, 0, 1, 0}, {}, {0, 0, 0, 0, 0, 1}, {}};

std::vector<BYTE> FiveOneFile() { return Segments(6, kFiveOne); }

// Dolby headphone (speaker mode 1, set on the engine by the hook since no stereo format selects it) and
// Dolby virtual speaker (mode 4, the stereo endpoint's own) through the filter's engine, and instead of
// them the surround-effect setting from user mode: the rendering rooms and the surround chain put every
// loudspeaker on both ears with the nearer one louder between 1 and 8 kHz and a tail; the plain-matrix
// rooms do not.
TEST_F(SurroundDriverTest, HeadphoneRoomsThroughTheFiltersEngineRenderFiveChannelsToTwoEars) {
  Boot();
  const std::vector<BYTE> input = FiveOneFile();
  auto* headphone = EngineInterface<IFxDolbyHeadphone>(kHeadphone, IID_IFxDolbyHeadphone);
  auto* virtualSpeaker = EngineInterface<IFxDolbyVirtualSpeaker>(kHeadphone, IID_IFxDolbyVirtualSpeaker);
  ASSERT_TRUE(headphone && virtualSpeaker);
  enum Switch { kSurroundEffect, kDolbyHeadphone, kVirtualSpeaker };
  constexpr ULONG kSurroundSetting = 10;
  const struct {
    Switch on;
    ULONG room;
    bool rendered;
    size_t latency;  // of the rendered signal behind the jack's first sound
  } cases[] = {{kSurroundEffect, 0, true, 511 + 767},
               {kDolbyHeadphone, 2, true, 0},
               {kDolbyHeadphone, 0, false, 0},
               {kVirtualSpeaker, 5, true, 0},
               {kVirtualSpeaker, 4, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.on == kSurroundEffect   ? "surround effect"
                                        : c.on == kDolbyHeadphone ? "headphone"
                                                                  : "virtual speaker")
                                    << " room " << c.room);
    float peak = 0;
    bool finite = true;
    const std::vector<Jack> jacks = Play(kHeadphone, 6, input, {0x06}, [&] {
      if (c.on == kSurroundEffect) {
        // The chain's twelve dry periods and its fade pass within the first segment's first half.
        ASSERT_EQ(Private(kHeadphone, kSurroundSetting, KSPROPERTY_TYPE_SET, {1, 0, 1, 1}), STATUS_SUCCESS);
      } else if (c.on == kDolbyHeadphone) {
        ASSERT_EQ(Filter(kHeadphone)->Engine()->SetSpeakerConfig(1), S_OK);
        ASSERT_EQ(headphone->SetRoom(c.room), S_OK);
        ASSERT_EQ(headphone->Enable(1), S_OK);
      } else {
        ASSERT_EQ(virtualSpeaker->SetRoom(c.room), S_OK);
        ASSERT_EQ(virtualSpeaker->Enable(1), S_OK);
      }
    }, sim::Ms(1), [&] {
      // The render node's float lines before the write-out, whose saturation would hide an overflow.
      const CFxRenderNode* node = static_cast<CFxEngine*>(Filter(kHeadphone)->Engine())->graph.RenderNode();
      for (int k = 0; node && k < 2; ++k)
        for (ULONG i = 0; i < node->LastOutputFrames(); ++i) {
          const float x = node->OutputLine(k)[i];
          finite = finite && std::isfinite(x);
          peak = std::max(peak, std::fabs(x));
        }
    });
    if (c.on == kSurroundEffect) {
      ASSERT_EQ(Private(kHeadphone, kSurroundSetting, KSPROPERTY_TYPE_SET, {0, 0, 1, 1}), STATUS_SUCCESS);
    }
    ASSERT_EQ(jacks.size(), 1u);
    const Jack& ears = jacks[0];
    const size_t first = ears.FirstSound();
    EXPECT_TRUE(finite);
    EXPECT_LE(peak, 32768.0f);
    EXPECT_GT(peak, 1000.0f) << "the output lines were read";
    const auto db = [&](size_t segment, size_t ear) {
      const Window w = SegmentWindow(first, segment);
      return ears.Db(ear, w.from, w.frames);
    };
    const auto band = [&](size_t segment, size_t ear) {
      return ears.BandDb(ear, SegmentWindow(first, segment).from, 1000.0, 8000.0);
    };
    // The first 100 ms of the silence after a segment, once the rendering path has emptied its buffers.
    const auto tail = [&](size_t segment, size_t ear) {
      return ears.Db(ear, first + (segment + 1) * kSegment + c.latency, 4800);
    };
    // Segment, nearer ear (2: centre).
    const struct {
      size_t segment, ear;
    } speakers[] = {{0, 0}, {2, 1}, {4, 2}, {6, 0}, {8, 1}};
    for (const auto& sp : speakers) {
      SCOPED_TRACE(testing::Message() << "segment " << sp.segment);
      if (sp.ear == 2) {
        EXPECT_LT(std::fabs(db(sp.segment, 0) - db(sp.segment, 1)), 1.0);
        if (c.rendered) {
          EXPECT_LT(std::fabs(band(sp.segment, 0) - band(sp.segment, 1)), 1.0);
          EXPECT_GT(tail(sp.segment, 0), 30.0);
        }
        continue;
      }
      const size_t far = 1 - sp.ear;
      if (c.rendered) {
        EXPECT_GE(band(sp.segment, sp.ear) - band(sp.segment, far), 3.0);
        EXPECT_GT(db(sp.segment, far), 40.0) << "the far ear hears it too";
        EXPECT_GT(tail(sp.segment, sp.ear), 30.0);
        EXPECT_GT(tail(sp.segment, far), 30.0);
      } else {
        EXPECT_GT(db(sp.segment, sp.ear), 60.0);
        EXPECT_LT(db(sp.segment, far), 0.0) << "the plain matrix keeps a side to its ear";
        EXPECT_LT(tail(sp.segment, sp.ear), 0.0);
      }
    }
  }
  ASSERT_EQ(headphone->Enable(0), S_OK);
  ASSERT_EQ(virtualSpeaker->Enable(0), S_OK);
  static_cast<IFxUnknown*>(headphone)->Release();
  static_cast<IFxUnknown*>(virtualSpeaker)->Release();
}

// A 1 kHz tone on the front left channel of a 5.1 stream, at `level` of full scale.
std::vector<BYTE> FrontLeftTone(double seconds, double level) {
  const size_t frames = size_t(kRate * seconds);
  std::vector<BYTE> bytes(frames * 12, 0);
  auto* samples = reinterpret_cast<SHORT*>(bytes.data());
  for (size_t n = 0; n < frames; ++n)
    samples[6 * n] = SHORT(std::lround(level * 32767 * std::sin(2 * std::numbers::pi * 1000.0 * double(n) / kRate)));
  return bytes;
}

// The largest step between neighbouring samples of one channel in [from, to).
float LargestStep(const Jack& jack, size_t channel, size_t from, size_t to) {
  float step = 0;
  for (size_t n = from + 1; n < to && n < jack.Frames(); ++n)
    step = std::max(step, std::fabs(jack.samples[2 * n + channel] - jack.samples[2 * (n - 1) + channel]));
  return step;
}

// The surround-effect setting sent from user mode makes the chain audible on the headphone endpoint (the
// front left reaches the right ear, which the plain fold-down leaves silent), stays on through a restart
// of the PC, and switched off while playing fades to the fold-down within 50 ms and without a step.
TEST_F(SurroundDriverTest, SurroundEffectSettingFromUserModeReachesTheHeadphoneJack) {
  Boot();
  constexpr ULONG kSurround = 10;
  constexpr ULONG kSet = KSPROPERTY_TYPE_SET;
  const std::vector<BYTE> input = FiveOneFile();
  std::vector<Jack> plain = Play(kHeadphone, 6, input, {0x06});
  ASSERT_EQ(Private(kHeadphone, kSurround, kSet, {1, 0, 1, 1}), STATUS_SUCCESS);
  // Enable, selector, mode, type.
  CloseAll();
  ASSERT_EQ(machine_->Reboot(), STATUS_SUCCESS);
  std::vector<Jack> on = Play(kHeadphone, 6, input, {0x06});
  ASSERT_TRUE(plain.size() == 1 && on.size() == 1);
  const size_t first = on[0].FirstSound();
  const Window frontLeft = SegmentWindow(first, 0), centre = SegmentWindow(first, 4);
  EXPECT_LT(plain[0].Db(1, frontLeft.from, frontLeft.frames), 0.0);
  EXPECT_GT(on[0].Db(1, frontLeft.from, frontLeft.frames), 50.0) << "the chain's crossfeed";
  EXPECT_GT(on[0].Db(0, frontLeft.from, frontLeft.frames) - on[0].Db(1, frontLeft.from, frontLeft.frames), 1.0);
  EXPECT_LT(std::fabs(on[0].Db(0, centre.from, centre.frames) - on[0].Db(1, centre.from, centre.frames)), 0.5);

  // Off while a tone plays. The engine's right output line goes quiet within 50 ms of the request; the jack
  // follows behind the output buffer.
  size_t atSwitch = 0;
  LONGLONG switchedAt = -1, quietAt = -1, now = 0;
  const std::vector<Jack> fade = Play(kHeadphone, 6, FrontLeftTone(2.0, 0.5), {0x06}, [&] {
    switchedAt = now;
    ASSERT_EQ(Private(kHeadphone, kSurround, kSet, {0, 0, 1, 1}), STATUS_SUCCESS);
  }, sim::Ms(1000), [&] {
    ++now;
    const CFxRenderNode* node = static_cast<CFxEngine*>(Filter(kHeadphone)->Engine())->graph.RenderNode();
    if (switchedAt < 0 || quietAt >= 0 || !node) return;
    bool quiet = true;
    for (ULONG i = 0; i < node->LastOutputFrames(); ++i) quiet = quiet && std::fabs(node->OutputLine(1)[i]) < 1.0f;
    if (quiet) quietAt = now;
  }, &atSwitch);
  ASSERT_GE(quietAt, 0) << "the right output line kept sounding";
  EXPECT_LE(quietAt - switchedAt, 50) << "ms from the request to the fold-down";
  ASSERT_EQ(fade.size(), 1u);
  const Jack& ears = fade[0];
  size_t last = ears.Frames();
  while (last > 0 && ears.samples[2 * (last - 1) + 1] == 0) --last;  // the right ear's last sound
  ASSERT_GT(last, atSwitch);
  const float steady = LargestStep(ears, 1, atSwitch - 4800, atSwitch - 480);
  EXPECT_LE(LargestStep(ears, 1, atSwitch - 480, last + 480), steady + 2) << "a step at the switch";
  EXPECT_GT(ears.Db(0, last + 480, 4800), 60.0) << "the fold-down keeps the left ear";
  // One period: the right ear's last 128 frames of sound fall on a straight line from the value extrapolated
  // past the last processed period to the fold-down's silence (16-bit rounding aside).
  bool ramp = false;
  for (size_t start = last - 132; start + 124 <= last && !ramp; ++start) {
    const float held = ears.samples[2 * start + 1];
    float off = 0;
    for (size_t i = 0; i < 128; ++i)
      off = std::max(off, std::fabs(ears.samples[2 * (start + i) + 1] - held * (1.0f - float(i) / 128.0f)));
    ramp = std::fabs(held) > 100.0f && off <= 1.0f;
  }
  EXPECT_TRUE(ramp) << "the switch-off does not fade over one period";
}

// Six channels of independent noise at 0.2 of full scale: FL, FR, C, LFE, BL, BR as 16-bit samples.
// Six channels of noise whose virtual surround stays below full scale at the jack, where it would clip.
std::vector<SHORT> SixChannelNoise(size_t frames) {
  std::vector<SHORT> samples(frames * 6);
  for (ULONG c = 0; c < 6; ++c) {
    const std::vector<double> noise = Noise(frames, 0.15, 100 + c);
    for (size_t n = 0; n < frames; ++n) samples[n * 6 + c] = SHORT(std::lround(noise[n] * 32767));
  }
  return samples;
}

// The surround-effect setting from user mode on the headphone endpoint: twelve dry periods of the plain
// fold, one period's fade, then exactly what the chain makes of the same 5.1 input outside the driver
// (the chain's buffered paths delay it by 511 + 767 frames), on a 24-bit endpoint within 1e-4 of full
// scale and on a dithered 16-bit one within 2 LSB.
TEST_F(SurroundDriverTest, SurroundEffectAtTheJackIsTheChainsOutputForTheSameInput) {
  constexpr ULONG kPeriod = 128;
  constexpr size_t kDryPeriods = 12;
  constexpr size_t kFrames = kRate / 2;
  const std::vector<SHORT> file = SixChannelNoise(kFrames);
  std::vector<BYTE> bytes(file.size() * 2 * 3 / 2, 0);  // and a quarter second for the stream's latency
  std::memcpy(bytes.data(), file.data(), file.size() * 2);
  const struct {
    WORD container, valid;
    bool dither;
    double tolerance;  // 16-bit scale
  } endpoints[] = {{32, 24, false, 1e-4 * 32768}, {16, 16, true, 2.0}};
  for (const auto& e : endpoints) {
    SCOPED_TRACE(testing::Message() << e.valid << "-bit endpoint");
    Boot();
    ASSERT_EQ(Filter(kHeadphone)->SetCurrentFormat(wave_test::Extensible(2, kRate, e.container, e.valid)),
              STATUS_SUCCESS);
    if (e.dither) {
      ASSERT_EQ(Filter(kHeadphone)->Engine()->SetChannelProcessors(1), S_OK);
    }
    ASSERT_EQ(Private(kHeadphone, 10, KSPROPERTY_TYPE_SET, {1, 0, 1, 1}), STATUS_SUCCESS);
    const std::vector<Jack> jacks = Play(kHeadphone, 6, bytes, {0x06});
    ASSERT_EQ(jacks.size(), 1u);
    const Jack& ears = jacks[0];
    const size_t first = ears.FirstSound();  // file frame 0
    ASSERT_GT(ears.Frames(), first + kFrames);
    const auto in = [&](size_t n, int c) { return float(file[n * 6 + c]); };

    // Dry: the plain fold of the front, back and centre channels, up to the fade's period.
    size_t fade = first;
    for (;; ++fade) {
      ASSERT_LT(fade, first + (kDryPeriods + 1) * kPeriod) << "no fade within the dry periods";
      const float centre = (in(fade - first, 2) + in(fade - first, 3)) * kFxFoldCentreGain;
      const float dry[2] = {centre + in(fade - first, 0) + in(fade - first, 4),
                            centre + in(fade - first, 1) + in(fade - first, 5)};
      if (std::fabs(ears.samples[2 * fade] - dry[0]) > e.tolerance ||
          std::fabs(ears.samples[2 * fade + 1] - dry[1]) > e.tolerance)
        break;
    }
    // The first fade frame is still dry; periods before the file's first frame were silent and dry too.
    --fade;
    const size_t lead = kDryPeriods * kPeriod - (fade - first);
    ASSERT_LE(lead, kDryPeriods * kPeriod);

    // The chain outside the driver, set up as the setting's enable sets it up, on the same periods. The
    // room stage runs table 0: the long form's default FIR preset, pushed when that object loaded.
    CFxSurroundChainHandle chain;
    chain.SetEnabledB(1);
    chain.SetEnabledA(1);
    const WAVEFORMATEXTENSIBLE format = FxSurroundChainFormat(kRate);
    ASSERT_EQ(chain.SetFormat(&format), 0);
    chain.SetMode(1);
    chain.SetFirPreset(0);
    double largestError = 0, peak = 0;
    std::vector<float> lines[6];
    for (auto& line : lines) line.resize(kPeriod);
    for (size_t period = 0; (period + 1) * kPeriod <= lead + kFrames; ++period) {
      // The chain's order: FL, FR, C, LFE, surround pair (the file's back pair), in full-scale units.
      float* p[6];
      for (int c = 0; c < 6; ++c) {
        for (ULONG i = 0; i < kPeriod; ++i) {
          const size_t n = period * kPeriod + i;
          lines[c][i] = n < lead ? 0.0f : in(n - lead, c) / 32768.0f;
        }
        p[c] = lines[c].data();
      }
      ASSERT_EQ(chain.ProcessInPlace(p, kPeriod), kPeriod);
      if (period <= kDryPeriods) continue;
      for (ULONG i = 0; i < kPeriod; ++i) {
        const size_t at = fade + (period - kDryPeriods) * kPeriod + i;
        for (int c = 0; c < 2; ++c) {
          const double wet = double(lines[c][i]) * 62732.0;
          peak = std::max(peak, std::fabs(wet));
          largestError = std::max(largestError, std::fabs(ears.samples[2 * at + c] - wet));
        }
      }
    }
    EXPECT_LE(largestError, e.tolerance);
    EXPECT_GT(peak, 3000.0);
  }
}

// Karaoke at +12 semitones from user mode doubles a 200 Hz tone at the speaker's jack.
TEST_F(SurroundDriverTest, KaraokePitchShiftOfTwelveSemitonesDoublesTheToneAtTheJack) {
  Boot();
  constexpr ULONG kKaraoke = 16;
  constexpr ULONG kSet = KSPROPERTY_TYPE_SET;
  ASSERT_EQ(Private(kSpeaker, kKaraoke, kSet, {0, 1}), STATUS_SUCCESS);   // karaoke on
  ASSERT_EQ(Private(kSpeaker, kKaraoke, kSet, {1, 1}), STATUS_SUCCESS);   // pitch shift on
  ASSERT_EQ(Private(kSpeaker, kKaraoke, kSet, {2, 12}), STATUS_SUCCESS);  // +12 semitones
  const size_t frames = 2 * kRate;
  std::vector<BYTE> input(frames * 4);
  auto* samples = reinterpret_cast<SHORT*>(input.data());
  for (size_t n = 0; n < frames; ++n)
    samples[2 * n] = samples[2 * n + 1] =
        SHORT(std::lround(0.3 * 32767 * std::sin(2 * std::numbers::pi * 200.0 * double(n) / kRate)));
  const std::vector<Jack> jacks = Play(kSpeaker, 2, input, {0x02});
  ASSERT_EQ(jacks.size(), 1u);
  const size_t from = jacks[0].FirstSound() + kRate / 2;
  ASSERT_LT(from + kRate / 2, jacks[0].Frames());
  const auto power = [&](double frequency) {  // Goertzel over half a second of the left channel
    const double k = 2 * std::cos(2 * std::numbers::pi * frequency / kRate);
    double s1 = 0, s2 = 0;
    for (size_t n = from; n < from + kRate / 2; ++n) {
      const double s0 = jacks[0].samples[2 * n] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return 10 * std::log10(s1 * s1 + s2 * s2 - k * s1 * s2 + 1e-9);
  };
  EXPECT_GE(power(400.0) - power(200.0), 20.0) << "400 Hz " << power(400.0) << " dB, 200 Hz " << power(200.0);
}

// A stereo file on the headphone endpoint with Pl2x and Dolby headphone both on: decoded, then rendered.
// L = R becomes the centre and L = -R the surrounds, which the room renders apart from the front pair the
// room alone would render them as; L only stays on the left ear.
TEST_F(SurroundDriverTest, Pl2xThenDolbyHeadphoneOnAStereoFile) {
  Boot();
  const std::vector<BYTE> input = Segments(2, {{1, 0}, {}, {1, 1}, {}, {1, -1}, {}});
  auto* headphone = EngineInterface<IFxDolbyHeadphone>(kHeadphone, IID_IFxDolbyHeadphone);
  auto* pl2x = EngineInterface<IFxPl2x>(kHeadphone, IID_IFxPl2x);
  ASSERT_TRUE(headphone && pl2x);
  std::vector<std::vector<double>> levels;  // [decoder off, on][segment 0, 1, 2][ear]
  for (ULONG enable : {0u, 1u}) {
    const std::vector<Jack> jacks = Play(kHeadphone, 2, input, {0x06}, [&] {
      ASSERT_EQ(Filter(kHeadphone)->Engine()->SetSpeakerConfig(1), S_OK);
      ASSERT_EQ(headphone->SetRoom(2), S_OK);
      ASSERT_EQ(headphone->Enable(1), S_OK);
      Pl2xParam record = {enable, 3, 7, 3, 0};
      ASSERT_EQ(pl2x->SetParams(&record), S_OK);
    }, sim::Ms(1));
    ASSERT_EQ(jacks.size(), 1u);
    const size_t first = jacks[0].FirstSound();
    std::vector<double> row;
    for (size_t segment : {0u, 2u, 4u}) {
      const Window w = SegmentWindow(first, segment);
      for (size_t ear : {0u, 1u}) row.push_back(jacks[0].Db(ear, w.from, w.frames));
    }
    levels.push_back(row);
  }
  const std::vector<double>& on = levels[1];
  const std::vector<double>& roomOnly = levels[0];
  EXPECT_GE(on[0] - on[1], 3.0) << "L only on the left ear";
  EXPECT_GT(on[1], 40.0);
  EXPECT_LT(std::fabs(on[2] - on[3]), 1.0) << "L = R as the centre";
  EXPECT_GE(std::fabs(on[2] - roomOnly[2]), 3.0) << "L = R decoded before the room";
  EXPECT_GE(std::fabs(on[4] - roomOnly[4]), 3.0) << "L = -R decoded before the room";
  ASSERT_EQ(headphone->Enable(0), S_OK);
  static_cast<IFxUnknown*>(headphone)->Release();
  static_cast<IFxUnknown*>(pl2x)->Release();
}

}  // namespace
