/*
 * Boots the test machine and calls the card's wave filters directly, without opening streams
 * through the audio client. Most tests look a filter up by endpoint number in the list recorded at
 * boot and compare its descriptors, format checks or range intersections with tables of expected
 * values. Others build a second filter beside the booted one, to watch its initialisation or its
 * last release while a stream lives. The recorded pointers are good only while the machine exists,
 * so teardown drops the machine, then the list, and checks the pool for leaks last.
 */
#include "driver/core/wave_miniport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_entry.h"
#include "driver/core/settings_store.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/tests/wave_test_support.h"
#include "driver/engine/fx_host.h"
#include "platform/hw/codec_ids.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/thread.h"
#include "platform/portcls/audio_client.h"
#include "platform/portcls/ks_constants.h"

namespace {

// The card's endpoints.
constexpr ULONG kSpeaker = 0;  // 2 to 8 channels, 16 to 24 bits, 44.1 to 192 kHz
constexpr ULONG kSpdif = 2;    // stereo PCM and AC-3
constexpr ULONG kRecord = 3;   // stereo capture

constexpr GUID kAc3 = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

using wave_test::Extensible;
using wave_test::Filters;
using wave_test::Plain;

// The query adds a reference that is dropped at once, so the result is borrowed: the caller must
// keep `unknown` alive while using it. The void pointer is cast back to the interface it was asked
// for before the downcast, because a direct cast to the class would skip any base-class offset. A
// refused query gives null.
CKernelLibWaveCyclic* AsFilter(PUNKNOWN unknown) {
  PVOID wave = nullptr;
  if (!NT_SUCCESS(unknown->QueryInterface(IID_IMiniportWaveCyclic, &wave))) return nullptr;
  static_cast<IMiniportWaveCyclic*>(wave)->Release();
  return static_cast<CKernelLibWaveCyclic*>(static_cast<IMiniportWaveCyclic*>(wave));
}

// A data format record of `formatSize` bytes with `wave` at `waveOffset` (72 for DirectSound).
struct DataFormat {
  // The buffer is longer than the size the header states, because the whole 40-byte extensible
  // structure is copied even into a short record. With size 82 and offset 64 the copy ends at byte
  // 104, and the buffer has 122. The header's FormatSize still says 82, which is the bound the
  // filter has to respect. Bytes nobody writes stay 0xEE, so they can't pass for zeroed fields.
  DataFormat(ULONG formatSize, const WAVEFORMATEXTENSIBLE& wave, ULONG waveOffset = sizeof(KSDATAFORMAT))
      : bytes(formatSize + sizeof(WAVEFORMATEXTENSIBLE), 0xEE) {
    KSDATAFORMAT header{};
    header.FormatSize = formatSize;
    header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // The specifier follows from the offset, so a record can't claim one layout and hold the
    // other. At offset 72, the eight bytes between the header and the wave format keep the 0xEE
    // fill.
    header.Specifier = waveOffset == sizeof(KSDATAFORMAT) ? KSDATAFORMAT_SPECIFIER_WAVEFORMATEX
                                                          : KSDATAFORMAT_SPECIFIER_DSOUND;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + waveOffset, &wave, sizeof wave);
  }
  PKSDATAFORMAT Get() { return reinterpret_cast<PKSDATAFORMAT>(bytes.data()); }
  std::vector<BYTE> bytes;
};

class WaveMiniportTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = wave_test::BootWithRecordedFilters(); }
  // The order matters: the list holds plain pointers to filters that go with the machine, and the
  // leak report has to come after everything that allocates from the pool is gone, or live objects
  // would count as leaks.
  void TearDown() override {
    machine_.reset();
    Filters().clear();
    SetEndpointMiniportCreators(nullptr, nullptr);
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }
  CKernelLibWaveCyclic* Filter(ULONG endpoint) { return Filters()[endpoint]; }
  PPCFILTER_DESCRIPTOR Descriptor(ULONG endpoint) {
    PPCFILTER_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(Filter(endpoint)->GetDescription(&descriptor), STATUS_SUCCESS);
    return descriptor;
  }

  // A second filter of `endpoint`, made and initialised as port-class makes one; `Release` ends it.
  struct FreshFilter {
    // `unknown`, `port` and `wavePort` each carry a reference that the test must give back.
    // `filter` is the same object as `unknown`, seen through its class, and carries none.
    PUNKNOWN unknown = nullptr;
    PPORT port = nullptr;
    PVOID wavePort = nullptr;
    CKernelLibWaveCyclic* filter = nullptr;
  };
  // Uses EXPECT throughout because the fatal ASSERT macros can't be used in a function that
  // returns a value. A failed step is therefore reported but doesn't stop the steps after it.
  FreshFilter MakeFresh(ULONG endpoint) {
    FreshFilter fresh;
    EXPECT_EQ(CreateMiniportWaveCyclic(&fresh.unknown, CLSID_PortWaveCyclic, nullptr, NonPagedPool, endpoint),
              STATUS_SUCCESS);
    EXPECT_EQ(PcNewPort(&fresh.port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    EXPECT_EQ(fresh.port->QueryInterface(IID_IPortWaveCyclic, &fresh.wavePort), STATUS_SUCCESS);
    fresh.filter = AsFilter(fresh.unknown);
    PVOID adapter = nullptr;
    // The second filter shares the adapter of the booted filter on the same endpoint. The
    // reference this query adds is only needed for the Init call and is released right after it.
    Filter(endpoint)->Adapter()->QueryInterface(IID_IUnknown, &adapter);
    EXPECT_EQ(fresh.filter->Init(static_cast<PUNKNOWN>(adapter), nullptr,
                                 static_cast<PPORTWAVECYCLIC>(fresh.wavePort)),
              STATUS_SUCCESS);
    static_cast<PUNKNOWN>(adapter)->Release();
    return fresh;
  }
  // Gives back the two port references and leaves `unknown` alone, since the moment of the
  // filter's last release is what the calling test controls.
  static void ReleasePort(FreshFilter& fresh) {
    static_cast<PPORTWAVECYCLIC>(fresh.wavePort)->Release();
    fresh.port->Release();
  }

  std::unique_ptr<core_test::CoreMachine> machine_;
};

// Collects the addresses of the type GUIDs, not their values. Comparing two such lists compares
// pointers, so a descriptor passes only if it refers to the same KSNODETYPE objects that the
// expected lists name.
std::vector<const GUID*> NodeTypes(const PCFILTER_DESCRIPTOR* descriptor) {
  std::vector<const GUID*> types;
  for (ULONG i = 0; i < descriptor->NodeCount; ++i) types.push_back(descriptor->Nodes[i].Type);
  return types;
}

TEST_F(WaveMiniportTest, EveryKindOfFilterHasItsPinsNodesAndConnections) {
  const std::vector<const GUID*> render = {&KSNODETYPE_VOLUME, &KSNODETYPE_3D_EFFECTS, &KSNODETYPE_SUPERMIX,
                                           &KSNODETYPE_VOLUME, &KSNODETYPE_SRC,        &KSNODETYPE_SUM,
                                           &KSNODETYPE_DAC};
  std::vector<const GUID*> spdif = render;
  spdif.push_back(&KSNODETYPE_SPDIF_INTERFACE);
  spdif.push_back(&KSNODETYPE_SUM);
  const std::vector<PCCONNECTION_DESCRIPTOR> renderChain = {
      {PCFILTER_NODE, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 3, 1},
      {3, 0, 4, 1},             {4, 0, 5, 1}, {5, 0, 6, 1}, {6, 0, PCFILTER_NODE, 1}};
  // Each entry reads from-node, from-pin, to-node, to-pin. The S/PDIF chain drops the render
  // chain's last link, from node 6 out of the filter, and sends node 6 to input 1 of the added
  // sum, node 8. Filter pin 2 passes through node 7 to input 2 of that sum, whose output leaves by
  // filter pin 1. That makes 7 + 4 = 11 connections over nine nodes.
  std::vector<PCCONNECTION_DESCRIPTOR> spdifChain(renderChain.begin(), renderChain.end() - 1);
  spdifChain.insert(spdifChain.end(),
                    {{6, 0, 8, 1}, {PCFILTER_NODE, 2, 7, 1}, {7, 0, 8, 2}, {8, 0, PCFILTER_NODE, 1}});
  const struct {
    const char* name;
    ULONG endpoint;
    std::vector<const GUID*> nodes;
    std::vector<PCCONNECTION_DESCRIPTOR> connections;
    ULONG pins;
    ULONG streamInstances;
    KSPIN_DATAFLOW streamFlow;
    const GUID* category;
  } cases[] = {
      {"speaker", kSpeaker, render, renderChain, 2, 65, KSPIN_DATAFLOW_IN, &KSCATEGORY_RENDER},
      {"headphone", 1, render, renderChain, 2, 65, KSPIN_DATAFLOW_IN, &KSCATEGORY_RENDER},
      {"S/PDIF", kSpdif, spdif, spdifChain, 3, 65, KSPIN_DATAFLOW_IN, &KSCATEGORY_RENDER},
      {"record", kRecord, {&KSNODETYPE_ADC}, {{PCFILTER_NODE, 1, 0, 1}, {0, 0, PCFILTER_NODE, 0}}, 2, 1,
       KSPIN_DATAFLOW_OUT, &KSCATEGORY_CAPTURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PCFILTER_DESCRIPTOR* d = Descriptor(c.endpoint);
    std::string reason;
    EXPECT_EQ(sim::PcValidateFilterDescriptor(d, &reason), STATUS_SUCCESS) << reason;
    EXPECT_EQ(NodeTypes(d), c.nodes);
    // The counts are asserted, not just expected, because the loop and the fixed pin and category
    // indexes below would otherwise read past a shorter descriptor.
    ASSERT_EQ(d->ConnectionCount, c.connections.size());
    for (size_t i = 0; i < c.connections.size(); ++i) {
      const auto& got = d->Connections[i];
      const auto& want = c.connections[i];
      EXPECT_TRUE(got.FromNode == want.FromNode && got.FromNodePin == want.FromNodePin &&
                  got.ToNode == want.ToNode && got.ToNodePin == want.ToNodePin)
          << "connection " << i;
    }
    ASSERT_EQ(d->PinCount, c.pins);
    ASSERT_EQ(d->CategoryCount, 2u);
    EXPECT_EQ(d->Categories[0], KSCATEGORY_AUDIO);
    EXPECT_EQ(d->Categories[1], *c.category);
    const PCPIN_DESCRIPTOR& stream = d->Pins[0];
    EXPECT_EQ(stream.MaxGlobalInstanceCount, c.streamInstances);
    EXPECT_EQ(stream.MaxFilterInstanceCount, c.streamInstances);
    EXPECT_EQ(stream.KsPinDescriptor.DataFlow, c.streamFlow);
    EXPECT_EQ(stream.KsPinDescriptor.Communication, KSPIN_COMMUNICATION_SINK);
    // Pin 1 is the analog side of each filter. With no instances allowed and no communication, a
    // client can't open it; it only ends the connections inside the filter.
    const PCPIN_DESCRIPTOR& bridge = d->Pins[1];
    EXPECT_EQ(bridge.MaxFilterInstanceCount, 0u);
    EXPECT_EQ(bridge.KsPinDescriptor.Communication, KSPIN_COMMUNICATION_NONE);
    EXPECT_EQ(bridge.KsPinDescriptor.DataRanges[0]->SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG);
  }
  EXPECT_EQ(*Descriptor(kRecord)->Pins[0].KsPinDescriptor.Name, PINNAME_CAPTURE);
  EXPECT_EQ(*Descriptor(kSpdif)->Pins[2].KsPinDescriptor.Name, KSNODETYPE_SPDIF_INTERFACE);
}

TEST_F(WaveMiniportTest, DataRangesSpanTheEngineFormatsOfEachSubformat) {
  // The descriptor lists its ranges as pointers to the shorter common header. The audio fields lie
  // behind that header, so the full structure is copied out; the FormatSize check below confirms
  // that the entry really has that length.
  auto audio = [](const KSPIN_DESCRIPTOR& pin, ULONG index) {
    KSDATARANGE_AUDIO range{};
    std::memcpy(&range, pin.DataRanges[index], sizeof range);
    return range;
  };
  const struct {
    const char* name;
    ULONG endpoint;
    ULONG pin;
    GUID subFormat;
    ULONG channels, minBits, maxBits, minRate, maxRate;
  } cases[] = {
      // Render pins take the static range whatever the engine offers.
      {"speaker stream pin", kSpeaker, 0, KSDATAFORMAT_SUBTYPE_PCM, 8, 8, 24, 100, 192000},
      {"capture pin from the engine", kRecord, 0, KSDATAFORMAT_SUBTYPE_PCM, 2, 16, 24, 44100, 192000},
      {"pass-through pin: AC-3 only", kSpdif, 2, kAc3, 2, 16, 16, 44100, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KSPIN_DESCRIPTOR& pin = Descriptor(c.endpoint)->Pins[c.pin].KsPinDescriptor;
    ASSERT_EQ(pin.DataRangesCount, 1u);
    const KSDATARANGE_AUDIO range = audio(pin, 0);
    EXPECT_EQ(range.DataRange.FormatSize, sizeof(KSDATARANGE_AUDIO));
    EXPECT_EQ(range.DataRange.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
    EXPECT_EQ(range.DataRange.SubFormat, c.subFormat);
    EXPECT_EQ(range.DataRange.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    EXPECT_EQ(range.MaximumChannels, c.channels);
    EXPECT_EQ(range.MinimumBitsPerSample, c.minBits);
    EXPECT_EQ(range.MaximumBitsPerSample, c.maxBits);
    EXPECT_EQ(range.MinimumSampleFrequency, c.minRate);
    EXPECT_EQ(range.MaximumSampleFrequency, c.maxRate);
  }
}

TEST_F(WaveMiniportTest, CheckFormatBoundsWhatAClientSends) {
  WAVEFORMATEXTENSIBLE longExtra = Extensible(2, 48000, 16, 16);
  // An extra size of 200 would put the end of the format at 64 + 18 + 200 = 282 bytes, far beyond
  // the 104 the record states. The plain format below does the same on a small scale: 10 extra
  // bytes in an 82-byte record that is already full after 64 + 18.
  longExtra.Format.cbSize = 200;
  WAVEFORMATEXTENSIBLE plainWithExtra = Plain(2, 48000, 16);
  plainWithExtra.Format.cbSize = 10;
  WAVEFORMATEXTENSIBLE badBlockAlign = Plain(2, 48000, 16);
  // Two channels of 16 bits need a block align of 2 * 16 / 8 = 4, so zero contradicts the other
  // fields.
  badBlockAlign.Format.nBlockAlign = 0;
  WAVEFORMATEXTENSIBLE validAboveContainer = Extensible(2, 48000, 16, 24);
  WAVEFORMATEXTENSIBLE noChannels = Plain(2, 48000, 16);
  noChannels.Format.nChannels = 0;
  const struct {
    const char* name;
    ULONG endpoint;
    // The sizes are a header plus a wave format: 64 + 40 = 104 for extensible, 64 + 18 = 82 for
    // plain, and 72 + 18 = 90 for plain behind the DirectSound header. 100 matches none of them,
    // so the filter can't tell where the wave format starts.
    ULONG formatSize;
    WAVEFORMATEXTENSIBLE wave;
    ULONG waveOffset;
    NTSTATUS expected;
  } cases[] = {
      {"6 ch 96 kHz 24 in 32", kSpeaker, 104, Extensible(6, 96000, 32, 24), 64, STATUS_SUCCESS},
      {"plain stereo", kSpeaker, 82, Plain(2, 48000, 16), 64, STATUS_SUCCESS},
      {"8-bit mono at 100 Hz", kSpeaker, 82, Plain(1, 100, 8), 64, STATUS_SUCCESS},
      {"DirectSound record", kSpeaker, 90, Plain(2, 44100, 16), 72, STATUS_SUCCESS},
      {"9 channels", kSpeaker, 104, Extensible(9, 48000, 16, 16), 64, STATUS_INVALID_PARAMETER},
      {"no channels", kSpeaker, 82, noChannels, 64, STATUS_INVALID_PARAMETER},
      {"50 Hz", kSpeaker, 82, Plain(2, 50, 16), 64, STATUS_INVALID_PARAMETER},
      {"20-bit container", kSpeaker, 104, Extensible(2, 48000, 20, 20), 64, STATUS_INVALID_PARAMETER},
      {"valid bits above the container", kSpeaker, 104, validAboveContainer, 64, STATUS_INVALID_PARAMETER},
      {"inconsistent block align", kSpeaker, 82, badBlockAlign, 64, STATUS_INVALID_PARAMETER},
      {"extra size beyond the record", kSpeaker, 104, longExtra, 64, STATUS_INVALID_PARAMETER},
      {"plain format with extra bytes in 82", kSpeaker, 82, plainWithExtra, 64, STATUS_INVALID_PARAMETER},
      {"extensible tag in an 82-byte record", kSpeaker, 82, Extensible(2, 48000, 16, 16), 64,
       STATUS_INVALID_PARAMETER},
      {"unknown record size", kSpeaker, 100, Plain(2, 48000, 16), 64, STATUS_INVALID_PARAMETER},
      {"AC-3 the engine offers", kSpdif, 104, Extensible(2, 48000, 16, 16, kAc3), 64, STATUS_SUCCESS},
      {"AC-3 the engine lacks", kSpdif, 104, Extensible(2, 96000, 16, 16, kAc3), 64, STATUS_NO_MATCH},
      {"capture format of the list", kRecord, 104, Extensible(2, 96000, 32, 20), 64, STATUS_SUCCESS},
      {"capture format off the list", kRecord, 104, Extensible(2, 32000, 16, 16), 64,
       STATUS_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataFormat format(c.formatSize, c.wave, c.waveOffset);
    PWAVEFORMATEX wave = nullptr;
    EXPECT_EQ(Filter(c.endpoint)->CheckFormat(format.Get(), &wave), c.expected);
    // The wave format's address comes back whenever the record size says where it is.
    EXPECT_EQ(reinterpret_cast<BYTE*>(wave), c.formatSize == 100 ? nullptr : format.bytes.data() + c.waveOffset);
  }
  PWAVEFORMATEX wave = nullptr;
  EXPECT_EQ(Filter(kSpeaker)->CheckFormat(nullptr, &wave), STATUS_INVALID_PARAMETER);
  DataFormat video(104, Extensible(2, 48000, 16, 16));
  // The record is otherwise one the speaker accepts, so the refusal can only come from the major
  // format. The analog GUID serves merely as a value that isn't audio.
  video.Get()->MajorFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
  EXPECT_EQ(Filter(kSpeaker)->CheckFormat(video.Get(), &wave), STATUS_INVALID_PARAMETER);

  // A refused format makes no stream, and nothing comes back.
  DataFormat oversized(104, longExtra);
  PMINIPORTWAVECYCLICSTREAM stream = nullptr;
  PDMACHANNEL dma = nullptr;
  PSERVICEGROUP group = nullptr;
  EXPECT_EQ(Filter(kSpeaker)->NewStream(&stream, nullptr, NonPagedPool, 0, FALSE, oversized.Get(), &dma, &group),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(dma, nullptr);
  EXPECT_EQ(group, nullptr);
}

// A client range in the layout DataRangeIntersection reads.
KSDATARANGE_AUDIO ClientRange(ULONG channels, ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate,
                              const GUID& specifier, const GUID& subFormat = KSDATAFORMAT_SUBTYPE_PCM) {
  KSDATARANGE_AUDIO range{};
  range.DataRange.FormatSize = sizeof range;
  range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  range.DataRange.SubFormat = subFormat;
  range.DataRange.Specifier = specifier;
  range.MaximumChannels = channels;
  range.MinimumBitsPerSample = minBits;
  range.MaximumBitsPerSample = maxBits;
  range.MinimumSampleFrequency = minRate;
  range.MaximumSampleFrequency = maxRate;
  return range;
}

TEST_F(WaveMiniportTest, IntersectionAnswersSizesStatusesAndFormats) {
  const GUID& wfx = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  const GUID& ds = KSDATAFORMAT_SPECIFIER_DSOUND;
  const struct {
    const char* name;
    ULONG endpoint;
    ULONG pin;
    KSDATARANGE_AUDIO client;
    // Zero asks only for the size and is answered with STATUS_BUFFER_OVERFLOW. A length that is
    // not zero but too short, such as 80 against 104, gets STATUS_BUFFER_TOO_SMALL. Both still
    // report the size needed.
    ULONG outputSize;
    NTSTATUS status;
    // 104 is the 64-byte header plus the 40-byte extensible format; a DirectSound request needs
    // 112 because its header is eight bytes longer. Rows that stop after the status leave this and
    // the later fields at zero.
    ULONG size;
    // Container and valid bits are separate answers: a client range reaching 32 bits gets a 32-bit
    // container that still carries 16 valid bits, and so does the 5.1 row, which reaches only 24.
    WORD channels, container, valid;
    DWORD rate, mask;
  } cases[] = {
      {"size query", kSpeaker, 0, ClientRange(2, 8, 16, 8000, 48000, wfx), 0, STATUS_BUFFER_OVERFLOW, 104},
      {"short buffer", kSpeaker, 0, ClientRange(2, 8, 16, 8000, 48000, wfx), 80, STATUS_BUFFER_TOO_SMALL, 104},
      {"up to 16 bits", kSpeaker, 0, ClientRange(2, 8, 16, 8000, 48000, wfx), 104, STATUS_SUCCESS, 104, 2, 16,
       16, 48000, 0x3},
      {"up to 32 bits", kSpeaker, 0, ClientRange(2, 8, 32, 8000, 48000, wfx), 104, STATUS_SUCCESS, 104, 2, 32,
       16, 48000, 0x3},
      {"mono raised on render", kSpeaker, 0, ClientRange(1, 16, 16, 8000, 44100, wfx), 104, STATUS_SUCCESS, 104,
       2, 16, 16, 44100, 0x3},
      {"mono kept on capture", kRecord, 0, ClientRange(1, 16, 16, 8000, 44100, wfx), 104, STATUS_SUCCESS, 104, 1,
       16, 16, 44100, 0x4},
      {"5.1", kSpeaker, 0, ClientRange(6, 16, 24, 8000, 192000, wfx), 104, STATUS_SUCCESS, 104, 6, 32, 16,
       192000, 0x3F},
      {"rates apart", kSpeaker, 0, ClientRange(2, 16, 16, 200000, 300000, wfx), 104, STATUS_NO_MATCH},
      {"bits apart", kSpeaker, 0, ClientRange(2, 32, 32, 8000, 48000, wfx), 104, STATUS_NO_MATCH},
      {"DirectSound on a stream pin", kSpeaker, 0, ClientRange(2, 16, 16, 8000, 48000, ds), 104,
       STATUS_NOT_SUPPORTED},
      {"a subformat no engine format has", kSpeaker, 0, ClientRange(2, 16, 16, 8000, 48000, wfx, kAc3), 104,
       STATUS_NO_MATCH},
      {"pass-through size query", kSpdif, 2, ClientRange(2, 16, 16, 44100, 48000, wfx, kAc3), 0,
       STATUS_BUFFER_OVERFLOW, 104},
      {"DirectSound pass-through size query", kSpdif, 2, ClientRange(2, 16, 16, 44100, 48000, ds, kAc3), 0,
       STATUS_BUFFER_OVERFLOW, 112},
      {"pass-through", kSpdif, 2, ClientRange(2, 16, 32, 44100, 96000, wfx, kAc3), 104, STATUS_SUCCESS, 104, 2,
       16, 16, 48000, 0x3},
      {"PCM on the pass-through pin", kSpdif, 2, ClientRange(2, 16, 16, 44100, 48000, wfx), 104,
       STATUS_NO_MATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KSPIN_DESCRIPTOR& pin = Descriptor(c.endpoint)->Pins[c.pin].KsPinDescriptor;
    KSDATARANGE_AUDIO client = c.client;
    // Longer than the largest answer of 112 bytes and filled with 0xEE, so a field the filter
    // fails to write shows up as a wrong value instead of a plausible zero.
    std::vector<BYTE> out(120, 0xEE);
    ULONG size = 0;
    EXPECT_EQ(Filter(c.endpoint)->DataRangeIntersection(c.pin, &client.DataRange, pin.DataRanges[0],
                                                        c.outputSize, out.data(), &size),
              c.status);
    // A zero here means the row makes no claim about the size, as in the rows that find no match.
    if (c.size) {
      EXPECT_EQ(size, c.size);
    }
    if (c.status != STATUS_SUCCESS) continue;
    KSDATAFORMAT header{};
    std::memcpy(&header, out.data(), sizeof header);
    EXPECT_EQ(header.FormatSize, 104u);
    EXPECT_EQ(header.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
    EXPECT_EQ(header.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    WAVEFORMATEXTENSIBLE wave{};
    std::memcpy(&wave, out.data() + sizeof header, sizeof wave);
    EXPECT_EQ(wave.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(wave.Format.cbSize, 22);
    EXPECT_EQ(wave.Format.nChannels, c.channels);
    EXPECT_EQ(wave.Format.wBitsPerSample, c.container);
    EXPECT_EQ(wave.Samples.wValidBitsPerSample, c.valid);
    EXPECT_EQ(wave.Format.nSamplesPerSec, c.rate);
    EXPECT_EQ(wave.dwChannelMask, c.mask);
    // For the 5.1 row this is 6 * 32 / 8 = 24 bytes a frame, and 24 * 192000 = 4608000 bytes a
    // second. The container width counts, not the 16 valid bits.
    EXPECT_EQ(wave.Format.nBlockAlign, c.channels * c.container / 8);
    EXPECT_EQ(wave.Format.nAvgBytesPerSec, wave.Format.nBlockAlign * c.rate);
    EXPECT_EQ(header.SampleSize, wave.Format.nBlockAlign);
  }

  // Without a specifier the filter's own range picks the engine's format at its maxima.
  KSDATARANGE_AUDIO any = ClientRange(2, 16, 16, 8000, 48000, GUID_NULL);
  std::vector<BYTE> out(104);
  ULONG size = 0;
  const KSPIN_DESCRIPTOR& capture = Descriptor(kRecord)->Pins[0].KsPinDescriptor;
  ASSERT_EQ(Filter(kRecord)->DataRangeIntersection(0, &any.DataRange, capture.DataRanges[0], 104, out.data(),
                                                   &size),
            STATUS_SUCCESS);
  WAVEFORMATEXTENSIBLE wave{};
  std::memcpy(&wave, out.data() + sizeof(KSDATAFORMAT), sizeof wave);
  EXPECT_EQ(wave.Format.nSamplesPerSec, 192000u);
  EXPECT_EQ(wave.Format.wBitsPerSample, 32);
  EXPECT_EQ(wave.Samples.wValidBitsPerSample, 24);
  EXPECT_EQ(size, 104u);

  // Pass-through is stereo only: a 6-channel request against a 6-channel range finds nothing.
  KSDATARANGE_AUDIO six = ClientRange(6, 16, 16, 44100, 48000, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, kAc3);
  // The client's own range is passed as the filter's too, so the two agree on every field and a
  // plain comparison of ranges would succeed. STATUS_NO_MATCH must then come from the stereo rule
  // itself.
  KSDATARANGE_AUDIO sixRange = six;
  EXPECT_EQ(Filter(kSpdif)->DataRangeIntersection(2, &six.DataRange, &sixRange.DataRange, 104, out.data(), &size),
            STATUS_NO_MATCH);
}

TEST_F(WaveMiniportTest, InterfacesIdentityAndPower) {
  CKernelLibWaveCyclic* speaker = Filter(kSpeaker);
  PVOID host = nullptr;
  ASSERT_EQ(speaker->QueryInterface(IID_IFxHost, &host), STATUS_SUCCESS);
  ASSERT_NE(host, nullptr);
  static_cast<IFxHost*>(host)->Release();
  // Starts from a non-null value so that the null check after the call proves a refused query
  // clears the output.
  PVOID other = reinterpret_cast<PVOID>(1);
  EXPECT_EQ(speaker->QueryInterface(IID_IDmaChannel, &other), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(other, nullptr);

  ULONG ready = 0;
  EXPECT_EQ(speaker->QueryReady(&ready), STATUS_SUCCESS);
  EXPECT_EQ(ready, 1u);
  PWSTR name = nullptr;
  EXPECT_EQ(speaker->GetSubdeviceName(nullptr), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(speaker->GetSubdeviceName(&name), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"SPKOut00Wave");
  const WAVEFORMATEXTENSIBLE eight = Plain(8, 48000, 16);
  const WAVEFORMATEXTENSIBLE two = Plain(2, 48000, 16);
  EXPECT_EQ(CKernelLibWaveCyclic::SpeakerCodeFromFormat(&eight.Format), 7u);
  EXPECT_EQ(CKernelLibWaveCyclic::SpeakerCodeFromFormat(&two.Format), 4u);

  // The stored format of the filter stays the engine's when a stored one is refused.
  WAVEFORMATEXTENSIBLE stored = Extensible(2, 32000, 16, 16);
  // 32 kHz lies below the speaker's lowest rate of 44.1 kHz. The value is stored before the second
  // filter is created, so that it is already there when that filter initialises.
  ASSERT_EQ(SettingsReadWriteIndexed(machine_->Fdo(), kSettingsWrite, &stored, sizeof stored, u"CurrentFormat",
                                     speaker->EndpointKey()),
            STATUS_SUCCESS);
  PUNKNOWN unknown = nullptr;
  ASSERT_EQ(CreateMiniportWaveCyclic(&unknown, CLSID_PortWaveCyclic, nullptr, NonPagedPool, kSpeaker),
            STATUS_SUCCESS);
  PPORT port = nullptr;
  ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
  PVOID wavePort = nullptr;
  ASSERT_EQ(port->QueryInterface(IID_IPortWaveCyclic, &wavePort), STATUS_SUCCESS);
  CKernelLibWaveCyclic* fresh = AsFilter(unknown);
  // An Init refused for null arguments must leave the filter usable, since the same object is
  // initialised properly just below. This step is why the filter is built by hand here and not
  // with MakeFresh.
  EXPECT_EQ(fresh->Init(nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
  PVOID adapter = nullptr;
  Filter(kSpeaker)->Adapter()->QueryInterface(IID_IUnknown, &adapter);
  ASSERT_EQ(fresh->Init(static_cast<PUNKNOWN>(adapter), nullptr, static_cast<PPORTWAVECYCLIC>(wavePort)),
            STATUS_SUCCESS);
  WAVEFORMATEXTENSIBLE first{};
  ASSERT_EQ(fresh->StreamEngine()->GetFormat(0, &first), STATUS_SUCCESS);
  // The comparison covers every byte, including the subformat and channel mask, so falling back to
  // a format that merely has the right rate would not pass.
  EXPECT_EQ(std::memcmp(&fresh->CurrentFormat(), &first, sizeof first), 0);
  static_cast<PUNKNOWN>(adapter)->Release();
  static_cast<PPORTWAVECYCLIC>(wavePort)->Release();
  port->Release();
  unknown->Release();
}

// The filter's last release waits for the streams still alive: a pass-through stream, which holds no
// reference on its filter, keeps the filter whole until it goes.
TEST_F(WaveMiniportTest, AFilterReleasedWhileAStreamLivesGoesWhenTheStreamDoes) {
  FreshFilter fresh = MakeFresh(kSpdif);
  std::vector<BYTE> ac3 =
      sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_DOLBY_AC3_SPDIF, 48000, 16, 2);
  PMINIPORTWAVECYCLICSTREAM stream = nullptr;
  PDMACHANNEL dma = nullptr;
  PSERVICEGROUP group = nullptr;
  ASSERT_EQ(fresh.filter->NewStream(&stream, nullptr, NonPagedPool, 2, FALSE,
                                    reinterpret_cast<PKSDATAFORMAT>(ac3.data()), &dma, &group),
            STATUS_SUCCESS);
  // The channel and service group go at once, which leaves the stream as the object whose release
  // the filter should be waiting for.
  dma->Release();
  group->Release();

  // Lives on the test's stack and is used by the other thread, so the test has to wait for that
  // thread before it returns.
  struct Ending {
    PUNKNOWN unknown;
    bool gone = false;
  } ending{fresh.unknown};
  HANDLE handle = nullptr;
  // The last release blocks until the stream is gone, and the stream is released further down by
  // this test. Made here, the call would never return, so a second thread makes it.
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 [](PVOID context) {
                                   auto* e = static_cast<Ending*>(context);
                                   e->unknown->Release();
                                   e->gone = true;
                                 },
                                 &ending),
            STATUS_SUCCESS);
  PVOID thread = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  // The handle is no longer needed: the object reference just taken keeps the thread object valid
  // for the wait, even if the thread has ended by then, and is dropped after it.
  ZwClose(handle);
  // Gives the thread simulated time to reach the blocking release. Without it, `gone` could be
  // false merely because the thread had not run yet.
  sim::RunFor(sim::Ms(100));
  EXPECT_FALSE(ending.gone) << "the filter went with its stream alive";
  stream->Release();
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  ObDereferenceObject(thread);
  EXPECT_TRUE(ending.gone);
  ReleasePort(fresh);
}

// A board without its external power reports STATUS_DEVICE_POWER_FAILURE for its feature records: every
// filter still comes up whole, the capture filter with its physical capture stream and settings.
TEST(WaveMiniportPower, WithoutTheBoardsPowerEveryFilterStillComesUp) {
  // The setup must be changed before the machine boots, while the fixture boots with its defaults.
  // So this test stands alone and repeats the fixture's teardown steps at its end.
  core_test::MachineSetup setup;
  setup.codecVendorId = product_ids::kCodecC;
  setup.subsystemId = product_ids::kHeadsetBoard;  // the fixture's GPI word lacks the power-good bit
  auto machine = wave_test::BootWithRecordedFilters(setup);
  ASSERT_EQ(machine->BootStatus(), STATUS_SUCCESS);
  EXPECT_EQ(Filters().size(), 7u);
  for (CKernelLibWaveCyclic* filter : Filters()) {
    PPCFILTER_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(filter->GetDescription(&descriptor), STATUS_SUCCESS);
    PWSTR name = nullptr;
    EXPECT_EQ(filter->GetSubdeviceName(&name), STATUS_SUCCESS);
  }
  EXPECT_NE(Filters()[kRecord]->PhysicalCapture(), nullptr);
  machine.reset();
  Filters().clear();
  SetEndpointMiniportCreators(nullptr, nullptr);
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

// A stub whose operations do nothing of use; what matters is its reference count, which shows
// whether the filter's list gives back exactly the reference it was handed.
class CountedSetting final : public CUnknown, public IEffectSetting {
 public:
  CountedSetting() : CUnknown(nullptr) {}
  DECLARE_STD_UNKNOWN();
  NTSTATUS Set(PVOID, ULONG) override { return STATUS_SUCCESS; }
  NTSTATUS Reserved4() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Get(PVOID, ULONG) override { return STATUS_SUCCESS; }
  NTSTATUS Process(SHORT*, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Reserved7() override { return STATUS_NOT_IMPLEMENTED; }
};
NTSTATUS CountedSetting::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

TEST_F(WaveMiniportTest, EffectSettingsAreFoundByIdAndReleasedWithTheList) {
  CKernelLibWaveCyclic* speaker = Filter(kSpeaker);
  CountedSetting* settings[3] = {};
  for (auto*& setting : settings) {
    setting = new (NonPagedPool, sim::PoolTagFromString("TstE")) CountedSetting;
    // The list takes over a reference without adding its own, so the test supplies it. A new
    // object counts zero, these two calls make it two, and freeing the list must bring it to one.
    setting->NonDelegatingAddRef();
    setting->NonDelegatingAddRef();  // one for the list, one for the test
  }
  ASSERT_EQ(speaker->AddEffectSetting({7, settings[0]}), STATUS_SUCCESS);
  ASSERT_EQ(speaker->AddEffectSetting({9, settings[1]}), STATUS_SUCCESS);
  ASSERT_EQ(speaker->AddEffectSetting({7, settings[2]}), STATUS_SUCCESS);
  EXPECT_EQ(speaker->FindEffectSetting(7), settings[2]) << "the last entry of an id";
  EXPECT_EQ(speaker->FindEffectSetting(9), settings[1]);
  EXPECT_EQ(speaker->FindEffectSetting(8), nullptr);
  speaker->FreeEffectSettings();
  // Zero proves that the test held the last reference, so the list released each entry once. That
  // includes the first setting, which the later entry with id 7 had hidden from the lookup.
  for (auto* setting : settings) EXPECT_EQ(setting->NonDelegatingRelease(), 0u);
  EXPECT_EQ(speaker->AddEffectSetting({7, settings[0]}), STATUS_INSUFFICIENT_RESOURCES) << "no list any more";
}

}  // namespace
