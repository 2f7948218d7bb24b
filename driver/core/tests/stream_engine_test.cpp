/*
 * Runs the adapter's stream engines on a simulated machine and checks what clients, codec
 * converters and bus can observe. The fixture boots a machine for each test; a Recorder registers
 * its callback through the engine's cyclic control and logs each frame it is handed, stamped with
 * simulated time. Open fills in the recorder's client, which Start, Stop and Close then use to
 * name the registration, so the calls must come in that order. Passes happen while sim::RunFor
 * advances the clock, after which tests compare recorded frames with converter and bus state. The
 * last part feeds stub miniports to Install and checks the registered subdevices and their
 * connection.
 */
#include "driver/core/stream_engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "driver/core/codec_node_interfaces.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/stub_miniport.h"
#include "platform/hw/stream_format.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/ks_constants.h"
#include "platform/portcls/portcls.h"

namespace {

using sim::hw::EncodeStreamFormat;

// The card's endpoints, in widget order.
constexpr ULONG kLineOut = 0;   // four converters 0x02 to 0x05
constexpr ULONG kSpdifOut = 2;  // converter 0x07, digital with AC-3
constexpr ULONG kRearMic = 3;   // converter 0x08
constexpr ULONG kFrontMic = 4;
constexpr UCHAR kLineOutConverters[] = {0x02, 0x03, 0x04, 0x05};

// Builds the exact record an engine lists, with the byte rate and block align derived: Pcm(2,
// 48000, 32, 24) has 2 * 32 / 8 = 8 bytes a frame and 384000 bytes a second. The channel count
// indexes kMasks directly, so it must not exceed 8.
WAVEFORMATEXTENSIBLE Pcm(WORD channels, DWORD rate, WORD container, WORD valid) {
  // Indexed by channel count. Each set bit is one speaker, so a mask has as many bits as there are
  // channels: 0x33 has four and 0x63F has eight. Counts without a layout here give 0.
  static constexpr DWORD kMasks[] = {0, 0, 0x3, 0, 0x33, 0, 0x3F, 0, 0x63F};
  WAVEFORMATEXTENSIBLE format{};
  // The block align needs its cast because the product of two WORDs is an int, which braces refuse
  // to narrow. 22 is the size of the extensible part after WAVEFORMATEX.
  format.Format = {WAVE_FORMAT_EXTENSIBLE,
                   channels,
                   rate,
                   rate * channels * container / 8,
                   static_cast<WORD>(channels * container / 8),
                   container,
                   22};
  format.Samples.wValidBitsPerSample = valid;
  format.dwChannelMask = kMasks[channels];
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}

// AC-3 travels in the frame of 16-bit stereo PCM, so everything but the subformat stays as Pcm
// makes it: 4 bytes a frame, 192000 bytes a second at 48 kHz.
WAVEFORMATEXTENSIBLE Ac3(DWORD rate) {
  WAVEFORMATEXTENSIBLE format = Pcm(2, rate, 16, 16);
  format.SubFormat = KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL;
  return format;
}

// Every frame an engine notifies, as one of its clients sees it.
struct Recorder {
  struct Frame {
    // The client the frame names, which need not be the one whose callback received it: a client
    // running behind a master gets frames that carry the master's pointer.
    StreamClient* master;
    ULONG kind;
    // Recorded for frames that are not regions, and 0 for regions. For data it is the other way
    // round, with null outside regions.
    ULONG value;
    PBYTE data;
    ULONG count;
    // Simulated time of the callback. Frames of one pass carry the same time, which is how the
    // wrap test recognises two pieces of one pass.
    LONGLONG time;
  };
  std::vector<Frame> frames;
  // Written by Open through its out parameter. Start, Stop and Close dereference it, so they need
  // an Open that succeeded. The recorder's own address is the callback context, so it must neither
  // move nor die while registered.
  StreamClient* client = nullptr;

  // Copies the fields out of the frame during the call. For a region only the pointer into the
  // engine's buffer is kept, not the samples, so tests compare addresses and lengths.
  static void Callback(PVOID context, PVOID argument1, PVOID) {
    const auto* frame = static_cast<StreamEngineFrame*>(argument1);
    const bool region = frame->kind == kFrameRenderRegion || frame->kind == kFrameCaptureRegion;
    static_cast<Recorder*>(context)->frames.push_back({frame->client, frame->kind, region ? 0 : frame->value,
                                                       region ? static_cast<PBYTE>(frame->data) : nullptr,
                                                       frame->count, sim::Now()});
  }
  // Hands over what has been recorded and leaves the list empty, so that the next step sees its
  // own frames alone.
  std::vector<Frame> Take() { return std::exchange(frames, {}); }
  // Copies the matching frames in order of arrival and leaves the recording as it was.
  std::vector<Frame> Of(ULONG kind) const {
    std::vector<Frame> result;
    for (const Frame& f : frames) {
      if (f.kind == kind) result.push_back(f);
    }
    return result;
  }
};

class StreamEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot({}); }
  void Boot(core_test::MachineSetup setup) {
    // The new machine is constructed before the assignment destroys the one held. A test that
    // boots a second time therefore resets machine_ first, or two machines would exist at once.
    machine_ = std::make_unique<core_test::CoreMachine>(std::move(setup));
    ASSERT_EQ(machine_->BootStatus(), STATUS_SUCCESS);
    ASSERT_EQ(machine_->CreateAdapter(), STATUS_SUCCESS);
  }
  void TearDown() override {
    // The machine has to go before the leak report, since its adapter and engines still hold pool
    // memory until then.
    machine_.reset();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  CHdaAudioHal* Adapter() { return machine_->Adapter(); }
  sim::hw::Codec& Codec() { return machine_->Codec(); }
  IStreamEngine* Engine(ULONG index) {
    IStreamEngine* engine = nullptr;
    // A fatal assertion cannot be used in a function that returns a value, so a failed lookup is
    // only recorded and the test runs on with whatever pointer came back.
    EXPECT_EQ(Adapter()->GetStreamEngine(index, &engine), STATUS_SUCCESS);
    return engine;
  }
  // No reference is kept: the adapter's list holds the engine.
  ICyclicStreamControl* Control(ULONG index) {
    PVOID control = nullptr;
    EXPECT_EQ(Engine(index)->QueryInterface(IID_ICyclicStreamControl, &control), STATUS_SUCCESS);
    static_cast<ICyclicStreamControl*>(control)->Release();
    return static_cast<ICyclicStreamControl*>(control);
  }
  NTSTATUS Open(ULONG engine, Recorder& recorder, ULONG priority, WAVEFORMATEXTENSIBLE format, ULONG period) {
    // The format pointer refers to this function's own parameter and is valid for the length of
    // the call only.
    return Control(engine)->Open(priority, &format.Format, period, &Recorder::Callback, &recorder,
                                 &recorder.client);
  }
  NTSTATUS Start(ULONG engine, Recorder& recorder, PULONG period = nullptr) {
    ULONG ignored = 0;
    // The control wants somewhere to write the period, so a local takes it when the caller passes
    // none.
    return Control(engine)->Start(recorder.client->registration, 0, period ? period : &ignored);
  }
  NTSTATUS Stop(ULONG engine, Recorder& recorder) {
    return Control(engine)->Stop(recorder.client->registration, 0, 0);
  }
  NTSTATUS Close(ULONG engine, Recorder& recorder) {
    return Control(engine)->Close(recorder.client->registration);
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
};

TEST_F(StreamEngineTest, FormatsFollowTheConverterCapabilities) {
  // Line out: four channel pairs of 16, 20 and 24 bits at four rates; S/PDIF: its converter's own nine,
  // then the two AC-3 formats of a digital converter.
  IStreamEngine* lineOut = Engine(kLineOut);
  IStreamEngine* spdif = Engine(kSpdifOut);
  // 4 channel counts * 3 sample widths * 4 rates = 48, and 9 + 2 = 11 for S/PDIF. Rates vary
  // fastest, then widths, then channels: index 5 = 1 * 4 + 1 is the second width at the second
  // rate, 20 bits at 48 kHz, and 47 = 3 * 12 + 2 * 4 + 3 is the last of each.
  ASSERT_EQ(lineOut->GetFormatCount(), 48u);
  ASSERT_EQ(spdif->GetFormatCount(), 11u);
  const struct {
    IStreamEngine* engine;
    ULONG index;
    WAVEFORMATEXTENSIBLE format;
  } listed[] = {
      {lineOut, 0, Pcm(2, 44100, 16, 16)},
      {lineOut, 5, Pcm(2, 48000, 32, 20)},
      {lineOut, 47, Pcm(8, 192000, 32, 24)},
      {spdif, 8, Pcm(2, 96000, 32, 24)},
      {spdif, 9, Ac3(44100)},
      {spdif, 10, Ac3(48000)},
  };
  for (const auto& c : listed) {
    SCOPED_TRACE(c.index);
    WAVEFORMATEXTENSIBLE format{};
    ASSERT_EQ(c.engine->GetFormat(c.index, &format), STATUS_SUCCESS);
    // Compares every byte, including channel mask, extra size and subformat. This works because
    // both records start zeroed.
    EXPECT_EQ(std::memcmp(&format, &c.format, sizeof format), 0);
  }
  WAVEFORMATEXTENSIBLE format{};
  // Valid indices run from 0 to 47, so 48 is the first one past the end.
  EXPECT_EQ(lineOut->GetFormat(48, &format), STATUS_INVALID_PARAMETER);
}

TEST_F(StreamEngineTest, CheckFormatMatchesTheListAndNormalisesPlainFormats) {
  WAVEFORMATEXTENSIBLE longExtra = Pcm(2, 48000, 16, 16);
  // A listed format in all but cbSize, which is 30 instead of 22, so the extra size alone must
  // make the match fail.
  longExtra.Format.cbSize = 30;
  const struct {
    const char* name;
    ULONG engine;
    WAVEFORMATEXTENSIBLE format;
    NTSTATUS status;
  } cases[] = {
      {"6 channels 24 in 32", kLineOut, Pcm(6, 96000, 32, 24), STATUS_SUCCESS},
      {"unlisted rate", kLineOut, Pcm(2, 32000, 16, 16), STATUS_NO_MATCH},
      {"longer extra part", kLineOut, longExtra, STATUS_NO_MATCH},
      {"AC-3 on a line out", kLineOut, Ac3(48000), STATUS_NO_MATCH},
      {"AC-3 on S/PDIF", kSpdifOut, Ac3(48000), STATUS_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CheckFormat takes a writable pointer and may rewrite the format, as the plain case below
    // shows, so each case passes a copy.
    WAVEFORMATEXTENSIBLE format = c.format;
    EXPECT_EQ(Engine(c.engine)->CheckFormat(&format.Format), c.status);
  }

  // A plain format takes the listed block align and byte rate, and loses its extra part.
  WAVEFORMATEX plain{WAVE_FORMAT_PCM, 2, 48000, 1, 1, 16, 7};
  // Block align 1, byte rate 1 and extra size 7 are deliberately wrong. The match must rest on
  // channels, rate and bits, and the engine fills in 2 * 16 / 8 = 4 and 48000 * 4 = 192000.
  ASSERT_EQ(Engine(kLineOut)->CheckFormat(&plain), STATUS_SUCCESS);
  EXPECT_EQ(plain.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(plain.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(plain.nBlockAlign, 4);
  EXPECT_EQ(plain.cbSize, 0);
  // 24 bits in packed containers are none of the list's.
  WAVEFORMATEX packed{WAVE_FORMAT_PCM, 2, 48000, 288000, 6, 24, 0};
  // This record is consistent in itself (2 * 3 = 6 bytes a frame, 288000 a second), so the refusal
  // comes from the container: the list carries 24 bits in 32-bit containers.
  EXPECT_EQ(Engine(kLineOut)->CheckFormat(&packed), STATUS_NO_MATCH);
}

TEST_F(StreamEngineTest, MasterIsElectedByPriority) {
  // Three clients with different rates, so that the format on the converter shows which one is
  // master. Two share a priority, which lets the steps test how ties are settled.
  Recorder physical, asio, second;
  ASSERT_EQ(Open(kLineOut, physical, kPriorityPhysicalStream, Pcm(2, 48000, 16, 16), kPeriodStreams),
            STATUS_SUCCESS);
  ASSERT_EQ(Open(kLineOut, asio, kPriorityAsio, Pcm(2, 96000, 32, 24), kPeriodAsio), STATUS_SUCCESS);
  ASSERT_EQ(Open(kLineOut, second, kPriorityPhysicalStream, Pcm(2, 44100, 16, 16), kPeriodStreams),
            STATUS_SUCCESS);
  Recorder refused;
  // The format is checked at Open, even with other clients already on the engine. The refused
  // recorder has no registration and is left out of the closing loop.
  EXPECT_EQ(Open(kLineOut, refused, kPriorityAsio, Pcm(2, 32000, 16, 16), kPeriodAsio), STATUS_NO_MATCH);

  // Each step: who starts or stops, then the master, its period as the master-change frame gives it, the
  // render region of one period, and the converters' format.
  const struct {
    const char* name;
    bool start;
    Recorder* client;
    Recorder* master;
    // The master's period in milliseconds, 5 or 2 here, with a flag added when a stop caused the
    // change.
    ULONG masterChange;
    // Rate * frame size * period: 48000 * 4 * 5 / 1000 = 960, 96000 * 8 * 2 / 1000 = 1536 and
    // 44100 * 4 * 5 / 1000 = 882.
    ULONG regionBytes;
    ULONG rate;
    USHORT bits;
  } steps[] = {
      {"first client", true, &physical, &physical, 5, 960, 48000, 16},
      {"higher priority takes over", true, &asio, &asio, 2, 1536, 96000, 24},
      {"lower priority runs behind it", true, &second, &asio, 2, 1536, 96000, 24},
      {"the latest of equals follows", false, &asio, &second, 5 | kMasterChangeFromStop, 882, 44100, 16},
      {"then the older one", false, &second, &physical, 5 | kMasterChangeFromStop, 960, 48000, 16},
      {"an equal one started later takes over", true, &second, &second, 5, 882, 44100, 16},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // The physical client starts first and runs through the whole table, so it is the observer in
    // every step. Its frames from the step before are dropped here.
    physical.Take();
    ULONG period = 0;
    ASSERT_EQ(s.start ? Start(kLineOut, *s.client, &period) : Stop(kLineOut, *s.client), STATUS_SUCCESS);
    if (s.start) {
      // Start reports the period of the elected master, not that of the caller: the second client
      // opened with the 5 ms period but gets 2 while the ASIO client leads.
      EXPECT_EQ(period, s.masterChange);
    }
    sim::RunFor(sim::Ms(20));
    const auto changes = physical.Of(kFrameMasterChange);
    // Exactly one notice a step, also in the third, where a lower-priority start leaves the same
    // client as master.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value, s.masterChange);
    EXPECT_EQ(changes[0].master, s.master->client);
    const auto regions = physical.Of(kFrameRenderRegion);
    ASSERT_FALSE(regions.empty());
    // At 44.1 kHz a pass holds 220 or 221 frames, 880 or 884 bytes, which both lie within one
    // 4-byte frame of 882.
    EXPECT_NEAR(regions.back().count, s.regionBytes, 4);  // 44.1 kHz: whole frames of 220.5 a pass
    EXPECT_EQ(regions.back().master, s.master->client);
    // The converter is programmed with the valid bits, 24 for the ASIO client, and not with its
    // 32-bit container.
    EXPECT_EQ(Codec().Converter(0x02).format, EncodeStreamFormat(s.rate, s.bits, 2).value());
    // However many clients run, they share a single DMA engine on the bus.
    EXPECT_EQ(machine_->Bus().EnginesAllocated(sim::hw::StreamDirection::Render), 1);
  }

  // Only an opened client closes, only an opened one starts, only a running one stops.
  EXPECT_EQ(Close(kLineOut, physical), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Start(kLineOut, physical), STATUS_INVALID_PARAMETER);
  // The table leaves the physical and second clients running. The ASIO client was stopped in the
  // fourth step, so a further stop must fail although it is still open.
  EXPECT_EQ(Stop(kLineOut, asio), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(Stop(kLineOut, second), STATUS_SUCCESS);
  ASSERT_EQ(Stop(kLineOut, physical), STATUS_SUCCESS);
  // The last stop gives the DMA engine back and clears the converter's stream tag, while all three
  // clients are still open.
  EXPECT_EQ(machine_->Bus().EnginesAllocated(sim::hw::StreamDirection::Render), 0);
  EXPECT_EQ(Codec().Converter(0x02).stream, 0);
  for (Recorder* r : {&physical, &asio, &second}) EXPECT_EQ(Close(kLineOut, *r), STATUS_SUCCESS);
}

TEST_F(StreamEngineTest, PassAtTheWrapSplitsIntoTwoRegions) {
  // 48 kHz stereo 16-bit: a 12288-byte buffer, 960 bytes a pass; the 13th pass crosses the end.
  const struct {
    const char* name;
    ULONG engine;
    ULONG regionKind;
  } cases[] = {{"render", kLineOut, kFrameRenderRegion}, {"capture", kRearMic, kFrameCaptureRegion}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder client;
    ASSERT_EQ(Open(c.engine, client, kPriorityPhysicalStream, Pcm(2, 48000, 16, 16), kPeriodStreams),
              STATUS_SUCCESS);
    ASSERT_EQ(Start(c.engine, client), STATUS_SUCCESS);
    // The first pass, at the start, carries no data; 14 more follow at 5 ms each and move 14 * 960
    // = 13440 bytes, enough to go once past the end of the buffer.
    sim::RunFor(sim::Ms(70));
    ASSERT_EQ(Stop(c.engine, client), STATUS_SUCCESS);
    ASSERT_EQ(Close(c.engine, client), STATUS_SUCCESS);

    // The pass at the start has nothing to hand out but its position.
    std::vector<Recorder::Frame> frames;
    for (const auto& f : client.frames) {
      if (f.kind != kFrameMasterChange) frames.push_back(f);
    }
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].kind, kFramePosition);
    EXPECT_EQ(frames[0].value, 0u);
    const auto regions = client.Of(c.regionKind);
    ASSERT_FALSE(regions.empty());
    EXPECT_EQ(regions[0].time, frames[0].time + sim::Ms(5));
    ASSERT_EQ(regions.size(), 15u);  // 14 passes with data, one of them in two pieces
    // The first region follows position 0, so its address is the start of the buffer.
    PBYTE base = regions[0].data;
    constexpr ULONG kBufferBytes = 12288;
    ULONG offset = 0;
    ULONG pieces = 0;
    // Each region must begin where the previous one ended, modulo the buffer size. Twelve passes
    // reach 11520; the thirteenth has 768 bytes up to the end and takes the other 192 from the
    // start, and both pieces carry the same time.
    for (size_t i = 0; i < regions.size(); ++i) {
      EXPECT_EQ(regions[i].data, base + offset) << i;
      offset = (offset + regions[i].count) % kBufferBytes;
      if (i > 0 && regions[i].time == regions[i - 1].time) {
        ++pieces;
        EXPECT_EQ(regions[i].data, base);
        EXPECT_EQ(regions[i - 1].data + regions[i - 1].count, base + kBufferBytes);
        EXPECT_EQ(regions[i - 1].count + regions[i].count, 960u);
      }
    }
    EXPECT_EQ(pieces, 1u);
    // Render hands out the position before the regions of its pass, capture after them.
    for (size_t i = 1; i + 1 < client.frames.size(); ++i) {
      const auto& f = client.frames[i];
      if (f.kind != kFramePosition || f.value == 0) continue;
      const auto& neighbour =
          c.regionKind == kFrameRenderRegion ? client.frames[i + 1] : client.frames[i - 1];
      EXPECT_EQ(neighbour.kind, c.regionKind) << i;
      EXPECT_EQ(neighbour.time, f.time) << i;
    }
  }
}

TEST_F(StreamEngineTest, ConvertersTakeTheirChannelPairs) {
  // The channel offset each line-out converter takes, or -1 for no stream.
  const struct {
    WORD channels;
    // Indexed like kLineOutConverters. An offset is the first channel of the interleaved frame
    // that the converter plays.
    int offsets[4];
  } cases[] = {
      {2, {0, -1, -1, -1}},
      {4, {0, -1, 2, -1}},  // front and back: the centre/LFE converter stays silent
      {6, {0, 2, 4, -1}},
      {8, {0, 2, 4, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    Recorder client;
    ASSERT_EQ(Open(kLineOut, client, kPriorityPhysicalStream, Pcm(c.channels, 48000, 16, 16), kPeriodStreams),
              STATUS_SUCCESS);
    ASSERT_EQ(Start(kLineOut, client), STATUS_SUCCESS);
    // Tag 0 means no stream, so the shared tag must differ from it for the comparisons below to
    // mean anything.
    const UCHAR stream = Codec().Converter(0x02).stream;
    EXPECT_NE(stream, 0);
    for (int i = 0; i < 4; ++i) {
      const sim::hw::ConverterState converter = Codec().Converter(kLineOutConverters[i]);
      // The format is written to all four converters, also to those that stay silent; only the
      // stream tag and channel tell them apart.
      EXPECT_EQ(converter.format, EncodeStreamFormat(48000, 16, c.channels).value()) << i;
      EXPECT_EQ(converter.stream, c.offsets[i] < 0 ? 0 : stream) << i;
      if (c.offsets[i] >= 0) {
        EXPECT_EQ(converter.channel, c.offsets[i]) << i;
      }
    }
    ASSERT_EQ(Stop(kLineOut, client), STATUS_SUCCESS);
    for (UCHAR converter : kLineOutConverters) EXPECT_EQ(Codec().Converter(converter).stream, 0);
    ASSERT_EQ(Close(kLineOut, client), STATUS_SUCCESS);
  }

  // The S/PDIF converter carries AC-3 as non-audio data.
  for (bool ac3 : {true, false}) {
    SCOPED_TRACE(ac3 ? "AC-3" : "PCM");
    Recorder client;
    ASSERT_EQ(Open(kSpdifOut, client, kPriorityPassThrough, ac3 ? Ac3(48000) : Pcm(2, 48000, 16, 16),
                   kPeriodStreams),
              STATUS_SUCCESS);
    ASSERT_EQ(Start(kSpdifOut, client), STATUS_SUCCESS);
    EXPECT_EQ((Codec().Converter(0x07).digital & 0x20) != 0, ac3);
    EXPECT_EQ(Codec().Converter(0x07).digital & 0x01, 1);  // enabled at bring-up
    ASSERT_EQ(Stop(kSpdifOut, client), STATUS_SUCCESS);
    ASSERT_EQ(Close(kSpdifOut, client), STATUS_SUCCESS);
  }
}

TEST_F(StreamEngineTest, BufferIsCutToWholeFramesOfTheMaster) {
  // Six channels of 24 bits in 32-bit containers: 24-byte frames, and a bus that grants 12290 bytes.
  machine_->Bus().SetAllocatedSizeRule([](SIZE_T) { return SIZE_T{12290}; });
  sim::ClearDebugLog();
  Recorder client;
  ASSERT_EQ(Open(kLineOut, client, kPriorityAsio, Pcm(6, 48000, 32, 24), kPeriodAsio), STATUS_SUCCESS);
  ASSERT_EQ(Start(kLineOut, client), STATUS_SUCCESS);
  // A 2 ms pass is 96 frames or 2304 bytes, so about 50 passes go round the buffer some nine times
  // and meet the wrap repeatedly.
  sim::RunFor(sim::Ms(100));
  ASSERT_EQ(Stop(kLineOut, client), STATUS_SUCCESS);
  ASSERT_EQ(Close(kLineOut, client), STATUS_SUCCESS);

  const auto regions = client.Of(kFrameRenderRegion);
  ASSERT_GT(regions.size(), 40u);
  PBYTE base = regions[0].data;
  for (const auto& region : regions) {
    EXPECT_EQ((region.data - base) % 24, 0);
    EXPECT_EQ(region.count % 24, 0u);
    EXPECT_LE(region.data - base + region.count, 12288);
  }
  // ConvertBuffer logs a message beginning like this when it refuses a partial frame, as
  // ProcessorsRunOverPlanarFloats shows. None may appear here.
  EXPECT_FALSE(sim::DebugLogContains("Div m_CurrentWaveFormat"));
}

// A processing node that scales every planar sample and records the chunks it was given.
class ScalingNode final : public CUnknown, public ICodecNode, public IStreamProcessor {
 public:
  explicit ScalingNode(ULONG id) : CUnknown(nullptr), id_(id) {}
  DECLARE_STD_UNKNOWN();
  ULONG GetId() override { return id_; }
  ULONG GetKind() override { return kNodeVolume; }
  ULONG GetInputCount() override { return 0; }
  // With no inputs the node ends its chain, so the count is set to 0 and the caller's array is not
  // touched.
  NTSTATUS GetInputs(PULONG count, PULONG) override {
    *count = 0;
    return STATUS_SUCCESS;
  }
  NTSTATUS PowerUp(ULONG) override { return STATUS_SUCCESS; }
  NTSTATUS SetInputs(ULONG, const ULONG*) override { return STATUS_SUCCESS; }
  NTSTATUS Process(const WAVEFORMATEX* format, PVOID data, ULONG frames) override {
    chunks.push_back(frames);
    // The data is an array with one sample pointer per channel, not an interleaved buffer.
    auto* const* channels = static_cast<float* const*>(data);
    for (ULONG c = 0; c < format->nChannels; ++c) {
      for (ULONG f = 0; f < frames; ++f) {
        // Planar: the left channel holds the positive samples.
        if ((channels[c][f] > 0) != (c == 0)) planar = false;
        // Scales in place, after the sign check has seen the incoming value. A zero on the left
        // would count as not planar, so the test feeds nonzero samples.
        channels[c][f] *= gain;
      }
    }
    return STATUS_SUCCESS;
  }

  float gain = 1;
  // Goes to false on the first misplaced sample and is not set back, so one bad case marks all
  // later ones too.
  bool planar = true;
  std::vector<ULONG> chunks;

 private:
  ULONG id_;
};

NTSTATUS ScalingNode::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // Each interface is a separate base with its own pointer, hence the cast to the one asked for.
  // Other IDs go to CUnknown.
  if (IsEqualGUID(iid, IID_ICodecNode)) return PcAnswerInterface(static_cast<ICodecNode*>(this), object);
  if (IsEqualGUID(iid, IID_IStreamProcessor))
    return PcAnswerInterface(static_cast<IStreamProcessor*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

TEST_F(StreamEngineTest, ProcessorsRunOverPlanarFloats) {
  // An engine of its own over the scaling node, on the front converter.
  constexpr ULONG kNodeId = 1000;
  auto* node = new (NonPagedPool, sim::PoolTagFromString("TstN")) ScalingNode(kNodeId);
  // This reference covers the AddNode call and is dropped right after it. The test keeps using the
  // raw pointer, which then rests on the adapter's reference.
  node->AddRef();
  ASSERT_EQ(Adapter()->AddNode(node), STATUS_SUCCESS);
  node->Release();
  const ULONG chain[] = {kNodeId};
  const UCHAR converter[] = {0x02};
  ASSERT_EQ(CStreamEngine::Create(Adapter(), kStreamEngineRender, 1, chain, 1, converter), STATUS_SUCCESS);
  // Create appends the engine to the adapter's list, so the newest one has the last index.
  const ULONG index = Adapter()->GetStreamEngineCount() - 1;
  auto* engine = static_cast<CStreamEngine*>(Engine(index));

  // Container, the left and right sample in, the gain, and what comes back: 16 and 32 bits round toward
  // zero and saturate; 24 valid bits in 32-bit containers convert as 32-bit samples.
  const struct {
    WORD container, valid;
    LONG left, right;
    float gain;
    // 1001 * 0.5 = 500.5 gives 500, and -500.5 gives -500. 10000 * 4 = 40000 exceeds 32767 and is
    // clamped. 2^29 * 4 = 2^31 is one more than INT_MAX and is clamped, while -2^31 is exactly
    // INT_MIN.
    LONG leftOut, rightOut;
  } cases[] = {
      {16, 16, 1001, -1001, 0.5f, 500, -500},
      {16, 16, 10000, -10000, 4.0f, SHRT_MAX, SHRT_MIN},
      {32, 24, 3, -3, 0.5f, 1, -1},
      {32, 20, 1 << 29, -(1 << 29), 4.0f, INT_MAX, INT_MIN},
  };
  constexpr ULONG kFrames = 1100;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.container << " bits, gain " << c.gain);
    Recorder client;
    ASSERT_EQ(
        Open(index, client, kPriorityPhysicalStream, Pcm(2, 48000, c.container, c.valid), kPeriodStreams),
        STATUS_SUCCESS);
    // Starting the client makes its format the engine's current one, by which ConvertBuffer reads
    // the region.
    ASSERT_EQ(Start(index, client), STATUS_SUCCESS);
    node->gain = c.gain;
    // Drops anything recorded up to now, so the chunks below come from the direct call alone.
    node->chunks.clear();
    std::vector<BYTE> region(kFrames * 2 * c.container / 8);
    for (ULONG f = 0; f < kFrames; ++f) {
      if (c.container == 16) {
        reinterpret_cast<SHORT*>(region.data())[2 * f] = static_cast<SHORT>(c.left);
        reinterpret_cast<SHORT*>(region.data())[2 * f + 1] = static_cast<SHORT>(c.right);
      } else {
        reinterpret_cast<LONG*>(region.data())[2 * f] = c.left;
        reinterpret_cast<LONG*>(region.data())[2 * f + 1] = c.right;
      }
    }
    ASSERT_EQ(engine->ConvertBuffer(region.data(), static_cast<ULONG>(region.size())), STATUS_SUCCESS);
    // The engine works through a region in chunks of at most 512 frames: 1100 = 512 + 512 + 76.
    EXPECT_EQ(node->chunks, (std::vector<ULONG>{512, 512, 76}));
    EXPECT_TRUE(node->planar);
    // The last frame lies in the short third chunk, so a right value there shows that the
    // conversion reached the end.
    const ULONG last = kFrames - 1;
    if (c.container == 16) {
      EXPECT_EQ(reinterpret_cast<SHORT*>(region.data())[2 * last], c.leftOut);
      EXPECT_EQ(reinterpret_cast<SHORT*>(region.data())[2 * last + 1], c.rightOut);
    } else {
      EXPECT_EQ(reinterpret_cast<LONG*>(region.data())[2 * last], c.leftOut);
      EXPECT_EQ(reinterpret_cast<LONG*>(region.data())[2 * last + 1], c.rightOut);
    }
    // Bytes that are no whole frames are refused.
    sim::ClearDebugLog();
    // One whole frame plus 2 bytes: 6 bytes at 16 bits, 10 at 32.
    EXPECT_EQ(engine->ConvertBuffer(region.data(), 2 * c.container / 8 + 2), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(sim::DebugLogContains("Div m_CurrentWaveFormat.Format.nBlockAlign"));
    ASSERT_EQ(Stop(index, client), STATUS_SUCCESS);
    ASSERT_EQ(Close(index, client), STATUS_SUCCESS);
  }
  // An engine needs one to four converters.
  const UCHAR five[] = {2, 3, 4, 5, 6};
  EXPECT_EQ(CStreamEngine::Create(Adapter(), kStreamEngineRender, 1, chain, 5, five),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(CStreamEngine::Create(Adapter(), kStreamEngineRender, 1, chain, 0, five),
            STATUS_INVALID_PARAMETER);
  // The two refused calls must not have added an engine to the list.
  EXPECT_EQ(Adapter()->GetStreamEngineCount(), index + 1);
}

TEST_F(StreamEngineTest, DestructionWithClientsLeftEndsWithinItsBound) {
  // Both recorders outlive the adapter's release, during which the running client may still be
  // called back. Neither is stopped or closed, so destruction has to wait for its full time and
  // then give up.
  Recorder running, opened;
  ASSERT_EQ(Open(kLineOut, running, kPriorityPhysicalStream, Pcm(2, 48000, 16, 16), kPeriodStreams),
            STATUS_SUCCESS);
  ASSERT_EQ(Open(kLineOut, opened, kPriorityAsio, Pcm(2, 48000, 16, 16), kPeriodAsio), STATUS_SUCCESS);
  ASSERT_EQ(Start(kLineOut, running), STATUS_SUCCESS);
  sim::ClearDebugLog();
  const LONGLONG start = sim::Now();
  machine_->ReleaseAdapter();
  const LONGLONG waited = sim::Now() - start;
  EXPECT_GE(waited, sim::Ms(CStreamEngine::kDestructionWaitMs));
  EXPECT_LE(waited, sim::Ms(CStreamEngine::kDestructionWaitMs + 100));
  EXPECT_TRUE(sim::DebugLogContains("1 running and 1 open clients left at destruction"));
  // Giving up on the clients must still return the DMA engine to the bus.
  EXPECT_EQ(machine_->Bus().EnginesAllocated(sim::hw::StreamDirection::Render), 0);
}

// ---- subdevices ----

KSDATARANGE Range(ULONG size, const GUID& subFormat, const GUID& specifier) {
  // The size is that of the complete range structure: KSDATARANGE_AUDIO begins with a KSDATARANGE,
  // and readers learn from FormatSize how much follows.
  KSDATARANGE range{};
  range.FormatSize = size;
  range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  range.SubFormat = subFormat;
  range.Specifier = specifier;
  return range;
}

struct InstallTables {
  // Later members hold pointers to earlier ones, such as bridgeRanges to bridge and wavePins to
  // pcmRanges. The declaration order therefore matters, and a copy would point back into the
  // original.
  KSDATARANGE bridge = Range(sizeof(KSDATARANGE), KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE);
  KSDATARANGE_AUDIO pcm = {
      Range(sizeof(KSDATARANGE_AUDIO), KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX),
      2,
      16,
      16,
      48000,
      48000};
  PKSDATARANGE bridgeRanges[1] = {&bridge};
  PKSDATARANGE pcmRanges[1] = {&pcm.DataRange};
  // Pin 0 takes the client's stream and pin 1 is the bridge to the topology filter, which is why
  // the expected connections name pin 1 on the wave side.
  PCPIN_DESCRIPTOR wavePins[2] = {Pin(1, pcmRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK),
                                  Pin(0, bridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE)};
  PCPIN_DESCRIPTOR topologyPins[2] = {Pin(0, bridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE),
                                      Pin(0, bridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE)};
  // Joins the filter's own pins 0 and 1 directly, as neither filter has nodes.
  PCCONNECTION_DESCRIPTOR through[1] = {{PCFILTER_NODE, 0, PCFILTER_NODE, 1}};
  PCFILTER_DESCRIPTOR wave = {
      0, nullptr, sizeof(PCPIN_DESCRIPTOR), 2, wavePins, sizeof(PCNODE_DESCRIPTOR), 0, nullptr, 1, through,
      0, nullptr};
  PCFILTER_DESCRIPTOR topology = {0,
                                  nullptr,
                                  sizeof(PCPIN_DESCRIPTOR),
                                  2,
                                  topologyPins,
                                  sizeof(PCNODE_DESCRIPTOR),
                                  0,
                                  nullptr,
                                  1,
                                  through,
                                  0,
                                  nullptr};

  static PCPIN_DESCRIPTOR Pin(ULONG instances, PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
                              KSPIN_COMMUNICATION communication) {
    PCPIN_DESCRIPTOR pin{};
    // Bridge pins pass 0 because no client opens them; the streaming pin allows one instance.
    pin.MaxGlobalInstanceCount = pin.MaxFilterInstanceCount = instances;
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = ranges;
    pin.KsPinDescriptor.DataFlow = flow;
    pin.KsPinDescriptor.Communication = communication;
    pin.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
    return pin;
  }
};

InstallTables& Tables() {
  // One static object, handed out by reference, keeps the descriptors' inner pointers valid for as
  // long as any stub uses them.
  static InstallTables tables;
  return tables;
}

using core_test::CreateStub;
using core_test::StubNaming;
using core_test::TopologyMiniportStub;
using core_test::WaveMiniportStub;

NTSTATUS CreateTopologyStub(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE pool, ULONG endpoint) {
  // The class ID and outer unknown are unused. The stub is named from the endpoint index, so
  // endpoint 0 yields Ep0Topo.
  return CreateStub<TopologyMiniportStub>(unknown, &Tables().topology, u"Topo", endpoint, pool,
                                          StubNaming::kByEndpointIndex);
}

NTSTATUS CreateWaveStub(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE pool, ULONG endpoint) {
  return CreateStub<WaveMiniportStub>(unknown, &Tables().wave, u"Wave", endpoint, pool,
                                      StubNaming::kByEndpointIndex);
}

TEST_F(StreamEngineTest, InstallWiresTheEndpointsFiltersAndUninstallTakesTheWaveFilter) {
  const struct {
    ULONG endpoint;
    // A render connection runs from the wave filter to the topology filter, a capture connection
    // the other way, with the same pins at each end.
    sim::PcPhysicalConnection connection;
  } cases[] = {
      {kLineOut, {u"Ep0Wave", 1, u"Ep0Topo", 0}},
      {kFrontMic, {u"Ep4Topo", 0, u"Ep4Wave", 1}},
  };
  PDEVICE_OBJECT fdo = machine_->Fdo();
  PUNKNOWN adapter = static_cast<IAudioHal*>(Adapter());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    IStreamEngine* engine = Engine(c.endpoint);
    EXPECT_EQ(engine->Install(fdo, nullptr, adapter), STATUS_UNSUCCESSFUL);  // no creators yet
    EXPECT_EQ(engine->SetWaveCreator(nullptr, CLSID_PortWaveCyclic), STATUS_NO_SUCH_DEVICE);
    ASSERT_EQ(engine->SetWaveCreator(&CreateWaveStub, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    ASSERT_EQ(engine->SetTopologyCreator(&CreateTopologyStub), STATUS_SUCCESS);
    ASSERT_EQ(engine->Install(fdo, nullptr, adapter), STATUS_SUCCESS);
    // Installed already: nothing more is registered.
    ASSERT_EQ(engine->Install(fdo, nullptr, adapter), STATUS_SUCCESS);
    // A single connection after two Install calls shows that the second one registered nothing.
    const auto connections = sim::PcPhysicalConnections(fdo);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].fromSubdevice, c.connection.fromSubdevice);
    EXPECT_EQ(connections[0].fromPin, c.connection.fromPin);
    EXPECT_EQ(connections[0].toSubdevice, c.connection.toSubdevice);
    EXPECT_EQ(connections[0].toPin, c.connection.toPin);
    EXPECT_EQ(sim::PcSubdevices(fdo).size(), 2u);

    ASSERT_EQ(engine->Uninstall(fdo, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_TRUE(sim::PcPhysicalConnections(fdo).empty());
    const auto subdevices = sim::PcSubdevices(fdo);
    ASSERT_EQ(subdevices.size(), 1u);
    // Cuts off the prefix, "Ep0" or "Ep4", which has three characters as long as the index has one
    // digit.
    EXPECT_EQ(subdevices[0].name.substr(3), u"Topo");
    // The topology subdevice is still registered, so the next endpoint gets a fresh machine, and
    // the device and adapter pointers of the old one have to be fetched again.
    machine_.reset();
    Boot({});
    fdo = machine_->Fdo();
    adapter = static_cast<IAudioHal*>(Adapter());
  }
}

}  // namespace
