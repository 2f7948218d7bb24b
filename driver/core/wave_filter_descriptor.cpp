// The wave filter's kernel-streaming shape: data ranges from the stream engine's formats, the pin, node and
// connection tables of the three kinds of filter, the format check every stream passes and the data-range
// intersection.
#include <cstring>

#include "driver/core/wave_filter_properties.h"
#include "driver/core/wave_miniport.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/ks_constants.h"

namespace {

constexpr ULONG kWaveTag = sim::PoolTagFromString("WAVC");
constexpr ULONG kDescriptorTag = sim::PoolTagFromString("WAVE");
constexpr ULONG kHeaderBytes = sizeof(KSDATAFORMAT);
constexpr ULONG kWaveFormatExBytes = sizeof(KSDATAFORMAT_WAVEFORMATEX);           // 82
constexpr ULONG kDsoundBytes = sizeof(KSDATAFORMAT_DSOUND);                       // 90
constexpr ULONG kExtensibleBytes = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);     // 104
constexpr ULONG kDsoundExtensibleBytes = kExtensibleBytes + 2 * sizeof(ULONG);     // 112
// 64 + 8 = 72: two ULONGs stand between the header and the wave format, and 72 + 18 gives the 90
// bytes of kDsoundBytes.
constexpr ULONG kDsoundWaveOffset = kHeaderBytes + 2 * sizeof(ULONG);
constexpr WORD kExtensibleExtraBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

// The fixed range of the render pin: up to 8 channels, 8 to 24 bits, 100 to 192000 Hz, whatever
// formats the engine lists. FormatSize must be that of the audio record, or DataRangeIntersection
// would copy only the plain header and see limits of zero.
KSDATARANGE_AUDIO g_renderRange = {{{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                     KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
                                   8,
                                   8,
                                   24,
                                   100,
                                   192000};
PKSDATARANGE g_renderRanges[] = {&g_renderRange.DataRange};
KSDATARANGE g_bridgeRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                              KSDATAFORMAT_SUBTYPE_ANALOG, KSDATAFORMAT_SPECIFIER_NONE}};
PKSDATARANGE g_bridgeRanges[] = {&g_bridgeRange};

const GUID kRenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
const GUID kCaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};

constexpr ULONG kCaptureNodeCount = 1;
constexpr ULONG kRenderNodeCount = 7;
constexpr ULONG kSpdifNodeCount = 9;
// Node ids are indexes into this table, and the connection tables and WaveNodeAutomationTable use
// the same numbers, so the order must not change on its own. A filter without pass-through takes
// the first seven entries; the last two serve the pass-through path.
const GUID* const kRenderNodeTypes[kSpdifNodeCount] = {
    &KSNODETYPE_VOLUME, &KSNODETYPE_3D_EFFECTS, &KSNODETYPE_SUPERMIX, &KSNODETYPE_VOLUME,
    &KSNODETYPE_SRC,    &KSNODETYPE_SUM,        &KSNODETYPE_DAC,      &KSNODETYPE_SPDIF_INTERFACE,
    &KSNODETYPE_SUM};

// Each entry reads from node, from pin, to node, to pin. With PCFILTER_NODE the pin number is a
// filter pin; on a node, 0 is the output and 1 the input. Here bridge pin 1 feeds node 0, which
// feeds streaming pin 0.
const PCCONNECTION_DESCRIPTOR kCaptureConnections[] = {{PCFILTER_NODE, 1, 0, 1}, {0, 0, PCFILTER_NODE, 0}};
const PCCONNECTION_DESCRIPTOR kRenderConnections[] = {
    {PCFILTER_NODE, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 3, 1},
    {3, 0, 4, 1},             {4, 0, 5, 1}, {5, 0, 6, 1}, {6, 0, PCFILTER_NODE, 1}};
// The first seven links are those of kRenderConnections. Node 6 then goes to input 1 of sum node 8
// instead of leaving the filter, filter pin 2 reaches input 2 of that node through node 7, and
// node 8 feeds bridge pin 1.
const PCCONNECTION_DESCRIPTOR kSpdifConnections[] = {
    {PCFILTER_NODE, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 3, 1},
    {3, 0, 4, 1},             {4, 0, 5, 1}, {5, 0, 6, 1}, {6, 0, 8, 1},
    {PCFILTER_NODE, 2, 7, 1}, {7, 0, 8, 2}, {8, 0, PCFILTER_NODE, 1}};

// Returns a zeroed table, so descriptor fields that the builders do not set are null or 0, or null
// when the pool is exhausted. The memory carries kDescriptorTag, which FreeDescriptor must use as
// well.
template <class T>
T* AllocateTable(ULONG count) {
  auto* table = static_cast<T*>(ExAllocatePoolWithTag(PagedPool, sizeof(T) * count, kDescriptorTag));
  if (table) std::memset(static_cast<void*>(table), 0, sizeof(T) * count);
  return table;
}

// An instance count of 0 marks a bridge pin, which no client can open. The same number limits the
// pin for the whole filter and for one instance of it.
PCPIN_DESCRIPTOR Pin(ULONG instances, ULONG rangeCount, const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
                     KSPIN_COMMUNICATION communication, const GUID* name) {
  PCPIN_DESCRIPTOR pin{};
  pin.MaxGlobalInstanceCount = instances;
  pin.MaxFilterInstanceCount = instances;
  pin.KsPinDescriptor.DataRangesCount = rangeCount;
  pin.KsPinDescriptor.DataRanges = ranges;
  pin.KsPinDescriptor.DataFlow = flow;
  pin.KsPinDescriptor.Communication = communication;
  pin.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
  pin.KsPinDescriptor.Name = name;
  return pin;
}

// Reads past the 18-byte WAVEFORMATEX when the tag is extensible, so the caller must first have
// checked that the record holds the extra 22 bytes. Only the first two bytes of the sub format are
// compared: in GUIDs derived from a wave format tag they hold that tag, which is 1 for PCM.
bool IsPcm(const WAVEFORMATEX& wave, const BYTE* record) {
  if (wave.wFormatTag == WAVE_FORMAT_PCM) return true;
  if (wave.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return false;
  USHORT subtype = 0;
  std::memcpy(&subtype, record + offsetof(WAVEFORMATEXTENSIBLE, SubFormat), sizeof subtype);
  return subtype == WAVE_FORMAT_PCM;
}

// Sizes of a PCM render format that the streams and the position arithmetic rely on.
bool IsSoundRenderPcm(const WAVEFORMATEX& wave, const BYTE* record) {
  const WORD bits = wave.wBitsPerSample;
  if (wave.nChannels < 1 || wave.nChannels > 8) return false;
  if (wave.nSamplesPerSec < 100 || wave.nSamplesPerSec > 192000) return false;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  // Six channels of 16 bits need a block of 6 * 16 / 8 = 12 bytes, and at 48000 Hz the next check
  // wants 576000 bytes per second.
  if (wave.nBlockAlign != wave.nChannels * bits / 8) return false;
  if (wave.nAvgBytesPerSec != ULONG(wave.nBlockAlign) * wave.nSamplesPerSec) return false;
  if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    WORD valid = 0;
    // The valid bit count directly follows the WAVEFORMATEX. 24 valid bits in a 32-bit container
    // pass; 32 in 24 do not.
    std::memcpy(&valid, record + sizeof(WAVEFORMATEX), sizeof valid);
    if (valid > bits) return false;
  }
  return true;
}

// 0x33 is front and back pairs; 0x63F is 5.1 with back speakers plus the side pair. A count
// without a case of its own, such as 2, gets the stereo mask.
DWORD ChannelMaskFor(ULONG channels) {
  switch (channels) {
    case 1: return KSAUDIO_SPEAKER_MONO;
    case 4: return 0x33;
    case 6: return KSAUDIO_SPEAKER_5POINT1;
    case 8: return 0x63F;
    default: return KSAUDIO_SPEAKER_STEREO;
  }
}

// A client range's audio limits; false when the record is too short to carry them.
bool AudioLimitsOf(const KSDATARANGE* range, KSDATARANGE_AUDIO* limits) {
  if (!range || range->FormatSize < sizeof(KSDATARANGE_AUDIO)) return false;
  std::memcpy(limits, range, sizeof *limits);
  return true;
}

template <class T>
T Smaller(T a, T b) {
  return a < b ? a : b;
}

}  // namespace

// Folds the engine's formats into one range per sub format, then puts the PCM range first and
// builds the two pointer lists that BuildPins hands to the pins. Formats of 2 channels, 16 bits,
// 48000 Hz and 8 channels, 24 bits, 96000 Hz give one range of up to 8 channels, 16 to 24 bits,
// 48000 to 96000 Hz. A range can therefore cover combinations that no single format has. An early
// return leaves the buffers made so far in the members.
NTSTATUS CKernelLibWaveCyclic::BuildDataRanges() {
  const ULONG count = streamEngine_->GetFormatCount();
  if (count == 0) return STATUS_INSUFFICIENT_RESOURCES;
  // One slot per format is enough, since a format adds at most one range.
  ranges_ = static_cast<KSDATARANGE_AUDIO*>(
      ExAllocatePoolWithTag(PagedPool, sizeof(KSDATARANGE_AUDIO) * count, kWaveTag));
  if (!ranges_) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(ranges_, 0, sizeof(KSDATARANGE_AUDIO) * count);
  rangeCount_ = 0;
  for (ULONG i = 0; i < count; ++i) {
    WAVEFORMATEXTENSIBLE format{};
    NTSTATUS status = streamEngine_->GetFormat(i, &format);
    if (!NT_SUCCESS(status)) return status;
    const GUID subFormat = format.SubFormat;
    // Ranges count valid bits, not container bits: 24 bits in a 32-bit container widen the range
    // to 24 only.
    const ULONG valid = format.Samples.wValidBitsPerSample;
    const ULONG rate = format.Format.nSamplesPerSec;
    KSDATARANGE_AUDIO* range = nullptr;
    for (ULONG r = 0; r < rangeCount_ && !range; ++r) {
      if (ranges_[r].DataRange.SubFormat == subFormat) range = &ranges_[r];
    }
    if (!range) {
      range = &ranges_[rangeCount_++];
      range->DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
      range->DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
      range->DataRange.SubFormat = subFormat;
      range->DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
      range->MaximumChannels = format.Format.nChannels;
      // The first format of a sub format sets both ends of each limit; starting from the zeroed
      // record would pin the minimums at 0.
      range->MinimumBitsPerSample = range->MaximumBitsPerSample = valid;
      range->MinimumSampleFrequency = range->MaximumSampleFrequency = rate;
      continue;
    }
    if (format.Format.nChannels > range->MaximumChannels) range->MaximumChannels = format.Format.nChannels;
    if (valid < range->MinimumBitsPerSample) range->MinimumBitsPerSample = valid;
    if (valid > range->MaximumBitsPerSample) range->MaximumBitsPerSample = valid;
    if (rate < range->MinimumSampleFrequency) range->MinimumSampleFrequency = rate;
    if (rate > range->MaximumSampleFrequency) range->MaximumSampleFrequency = rate;
  }

  // rangeCount_ stands for "not found" and also ends the search as soon as pcm changes. Without a
  // PCM range the build fails.
  ULONG pcm = rangeCount_;
  for (ULONG r = 0; r < rangeCount_ && pcm == rangeCount_; ++r) {
    if (ranges_[r].DataRange.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) pcm = r;
  }
  if (pcm == rangeCount_) return STATUS_INSUFFICIENT_RESOURCES;
  // PCM must sit at index 0, because the lists below take entry 0 as the PCM range and entries 1
  // onward as the others. With PCM at index 2, entries 0 and 2 change places.
  if (pcm != 0) {
    const KSDATARANGE_AUDIO first = ranges_[0];
    ranges_[0] = ranges_[pcm];
    ranges_[pcm] = first;
  }
  otherRangeCount_ = rangeCount_ - 1;
  pcmRangeList_ = static_cast<PKSDATARANGE*>(ExAllocatePoolWithTag(PagedPool, sizeof(PKSDATARANGE), kWaveTag));
  // Room for at least one pointer, so an engine with PCM formats only does not ask for zero bytes.
  otherRangeList_ = static_cast<PKSDATARANGE*>(
      ExAllocatePoolWithTag(PagedPool, sizeof(PKSDATARANGE) * (otherRangeCount_ ? otherRangeCount_ : 1), kWaveTag));
  if (!pcmRangeList_ || !otherRangeList_) return STATUS_INSUFFICIENT_RESOURCES;
  pcmRangeList_[0] = &ranges_[0].DataRange;
  // The lists point into ranges_, so they are filled after the swap, and ranges_ must stay
  // allocated and unmoved as long as the lists or the pins built from them are in use.
  for (ULONG r = 0; r < otherRangeCount_; ++r) otherRangeList_[r] = &ranges_[r + 1].DataRange;
  return STATUS_SUCCESS;
}

// BuildDataRanges must have run before, because the pins take its lists. descriptor_ is allocated
// first since each builder writes its table and count into it; if one fails, FreeDescriptor
// removes whatever the earlier ones made.
NTSTATUS CKernelLibWaveCyclic::BuildDescriptor() {
  descriptor_ = AllocateTable<PCFILTER_DESCRIPTOR>(1);
  if (!descriptor_) return STATUS_INSUFFICIENT_RESOURCES;
  descriptor_->Version = 0;
  descriptor_->AutomationTable = WaveFilterAutomationTable();
  descriptor_->CategoryCount = 2;
  descriptor_->Categories = capture_ ? kCaptureCategories : kRenderCategories;
  NTSTATUS status = BuildPins();
  if (NT_SUCCESS(status)) status = BuildNodes();
  if (NT_SUCCESS(status)) status = BuildConnections();
  if (!NT_SUCCESS(status)) FreeDescriptor();
  return status;
}

// Pin 0 is the streaming pin and pin 1 the bridge on each kind of filter; pin 2 exists only with
// pass-through. The connection tables and DataRangeIntersection rely on these numbers.
NTSTATUS CKernelLibWaveCyclic::BuildPins() {
  const ULONG count = HasPassThrough() ? 3 : 2;
  pins_ = AllocateTable<PCPIN_DESCRIPTOR>(count);
  if (!pins_) return STATUS_INSUFFICIENT_RESOURCES;
  if (capture_) {
    pins_[0] = Pin(1, 1, pcmRangeList_, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &PINNAME_CAPTURE);
    pins_[1] = Pin(0, 1, g_bridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, nullptr);
  } else {
    // Render takes the fixed g_renderRanges, whereas the capture pin above takes the PCM range
    // gathered from the engine.
    pins_[0] = Pin(kMaxRenderStreams, 1, g_renderRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, nullptr);
    pins_[1] = Pin(0, 1, g_bridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, nullptr);
    if (count == 3) {
      // The pass-through pin offers just the ranges that are not PCM, to a single stream.
      pins_[2] = Pin(1, otherRangeCount_, otherRangeList_, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK,
                     &KSNODETYPE_SPDIF_INTERFACE);
    }
  }
  descriptor_->PinSize = sizeof(PCPIN_DESCRIPTOR);
  descriptor_->PinCount = count;
  descriptor_->Pins = pins_;
  return STATUS_SUCCESS;
}

// Chooses by the same capture_ and HasPassThrough() tests as BuildPins and BuildConnections. The
// three must agree: kSpdifConnections names pin 2 and nodes 7 and 8, which exist only in the
// pass-through tables.
NTSTATUS CKernelLibWaveCyclic::BuildNodes() {
  const ULONG count = capture_ ? kCaptureNodeCount : HasPassThrough() ? kSpdifNodeCount : kRenderNodeCount;
  nodes_ = AllocateTable<PCNODE_DESCRIPTOR>(count);
  if (!nodes_) return STATUS_INSUFFICIENT_RESOURCES;
  for (ULONG i = 0; i < count; ++i) {
    nodes_[i].Type = capture_ ? &KSNODETYPE_ADC : kRenderNodeTypes[i];
    nodes_[i].AutomationTable = capture_ ? nullptr : WaveNodeAutomationTable(i);
  }
  descriptor_->NodeSize = sizeof(PCNODE_DESCRIPTOR);
  descriptor_->NodeCount = count;
  descriptor_->Nodes = nodes_;
  return STATUS_SUCCESS;
}

// Copies the chosen constant table, with 2, 8 or 11 links, into pool memory, so FreeDescriptor can
// release it like the other tables.
NTSTATUS CKernelLibWaveCyclic::BuildConnections() {
  const PCCONNECTION_DESCRIPTOR* source = kRenderConnections;
  ULONG count = ARRAYSIZE(kRenderConnections);
  if (capture_) {
    source = kCaptureConnections;
    count = ARRAYSIZE(kCaptureConnections);
  } else if (HasPassThrough()) {
    source = kSpdifConnections;
    count = ARRAYSIZE(kSpdifConnections);
  }
  connections_ = AllocateTable<PCCONNECTION_DESCRIPTOR>(count);
  if (!connections_) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(connections_, source, sizeof(PCCONNECTION_DESCRIPTOR) * count);
  descriptor_->ConnectionCount = count;
  descriptor_->Connections = connections_;
  return STATUS_SUCCESS;
}

// Works on a partly built descriptor and may be called again, because null tables are skipped and
// the pointers are cleared at the end. The data ranges and their lists are not touched.
void CKernelLibWaveCyclic::FreeDescriptor() {
  if (pins_) ExFreePoolWithTag(pins_, kDescriptorTag);
  if (nodes_) ExFreePoolWithTag(nodes_, kDescriptorTag);
  if (connections_) ExFreePoolWithTag(connections_, kDescriptorTag);
  if (descriptor_) ExFreePoolWithTag(descriptor_, kDescriptorTag);
  pins_ = nullptr;
  nodes_ = nullptr;
  connections_ = nullptr;
  descriptor_ = nullptr;
}

// Finds the wave format by the record's size, checks that it lies inside the record, then judges
// it: capture formats and render formats that are not PCM go to the engine, PCM render formats to
// the size rules of IsSoundRenderPcm.
NTSTATUS CKernelLibWaveCyclic::CheckFormat(PKSDATAFORMAT dataFormat, PWAVEFORMATEX* waveFormat) {
  if (waveFormat) *waveFormat = nullptr;
  if (!dataFormat || dataFormat->FormatSize < kWaveFormatExBytes ||
      dataFormat->MajorFormat != KSDATAFORMAT_TYPE_AUDIO)
    return STATUS_INVALID_PARAMETER;
  const ULONG formatSize = dataFormat->FormatSize;
  ULONG offset = 0;
  // The total size alone tells the layout: 82 and 104 bytes have the wave format right after the
  // 64-byte header, 90 bytes has it at 72. Other sizes are refused.
  if (formatSize == kWaveFormatExBytes || formatSize == kExtensibleBytes) {
    offset = kHeaderBytes;
  } else if (formatSize == kDsoundBytes) {
    offset = kDsoundWaveOffset;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  auto* record = reinterpret_cast<BYTE*>(dataFormat) + offset;
  auto* wave = reinterpret_cast<PWAVEFORMATEX>(record);
  // Set before the remaining checks, so a caller can receive a pointer together with a failure and
  // must go by the status.
  if (waveFormat) *waveFormat = wave;

  // The wave format and its extra bytes must lie inside the record: streams copy 18 + cbSize bytes.
  WAVEFORMATEX header{};
  std::memcpy(&header, record, sizeof header);
  // An 82-byte record with cbSize 22 would need 64 + 18 + 22 = 104 bytes and is refused.
  if (ULONG(offset) + sizeof(WAVEFORMATEX) + header.cbSize > formatSize) return STATUS_INVALID_PARAMETER;
  // Exactly 22 extra bytes are required, because IsPcm and IsSoundRenderPcm read the valid bits
  // and the sub format from them.
  if (header.wFormatTag == WAVE_FORMAT_EXTENSIBLE && header.cbSize != kExtensibleExtraBytes)
    return STATUS_INVALID_PARAMETER;

  if (capture_) {
    const NTSTATUS status = streamEngine_->CheckFormat(wave);
    // Every engine error becomes STATUS_INVALID_PARAMETER; success codes other than STATUS_SUCCESS
    // pass through unchanged.
    return status < 0 ? STATUS_INVALID_PARAMETER : status;
  }
  // PCM render formats are not looked up in the engine's list, so a rate such as 44000 Hz passes
  // if its sizes add up.
  if (IsPcm(header, record)) return IsSoundRenderPcm(header, record) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  return streamEngine_->CheckFormat(wave);
}

// Matches channels, rate, valid bits and sub format, then overwrites the caller's format with the
// engine's entry. Container size, block size and channel mask are not compared and may change: a
// request for 24 valid bits in a 24-bit container can come back in a 32-bit one.
NTSTATUS CKernelLibWaveCyclic::FindFormat(PWAVEFORMATEXTENSIBLE format) {
  const ULONG count = streamEngine_->GetFormatCount();
  for (ULONG i = 0; i < count; ++i) {
    WAVEFORMATEXTENSIBLE listed{};
    // An unreadable entry is skipped here, while BuildDataRanges gives up on it.
    if (!NT_SUCCESS(streamEngine_->GetFormat(i, &listed))) continue;
    if (listed.Format.nChannels == format->Format.nChannels &&
        listed.Format.nSamplesPerSec == format->Format.nSamplesPerSec &&
        listed.Samples.wValidBitsPerSample == format->Samples.wValidBitsPerSample &&
        listed.SubFormat == format->SubFormat) {
      *format = listed;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_NO_MATCH;
}

// A null format counts as 0 channels and gets 4, the same code as stereo.
ULONG CKernelLibWaveCyclic::SpeakerCodeFromFormat(const WAVEFORMATEX* format) {
  switch (format ? format->nChannels : 0) {
    case 4: return 3;
    case 6: return 6;
    case 8: return 7;
    default: return 4;
  }
}

// Proposes one format that suits both ranges. After a check that the engine knows the sub format,
// three paths follow: the pass-through pin, a client with a null specifier, and a client that
// states its limits. Each reports its required size through sized() before it looks at the
// client's limits or writes output.
NTSTATUS CKernelLibWaveCyclic::DataRangeIntersection(ULONG pin, PKSDATARANGE clientRange,
                                                     PKSDATARANGE filterRange, ULONG outputSize,
                                                     PVOID resultantFormat, PULONG resultantFormatSize) {
  if (!clientRange || !filterRange || !resultantFormatSize) return STATUS_INVALID_PARAMETER;
  if (clientRange->MajorFormat != KSDATAFORMAT_TYPE_AUDIO) return STATUS_NO_MATCH;
  bool offered = false;
  const ULONG formats = streamEngine_->GetFormatCount();
  for (ULONG i = 0; i < formats && !offered; ++i) {
    WAVEFORMATEXTENSIBLE listed{};
    offered = NT_SUCCESS(streamEngine_->GetFormat(i, &listed)) && listed.SubFormat == clientRange->SubFormat;
  }
  if (!offered) return STATUS_NO_MATCH;

  const GUID specifier = clientRange->Specifier;
  // Size query and short buffer.
  auto sized = [&](ULONG required, NTSTATUS* status) {
    *resultantFormatSize = required;
    // An output size of 0 is a size query. The required size is already stored, so the caller
    // learns it here and also when its buffer is too short.
    if (outputSize == 0) {
      *status = STATUS_BUFFER_OVERFLOW;
      return false;
    }
    if (outputSize < required) {
      *status = STATUS_BUFFER_TOO_SMALL;
      return false;
    }
    return true;
  };
  KSDATARANGE_AUDIO mine{};
  // The filter range may be a plain KSDATARANGE, as the bridge range is; then only the header is
  // copied and the limits stay 0.
  std::memcpy(&mine, filterRange, filterRange->FormatSize >= sizeof mine ? sizeof mine : sizeof(KSDATARANGE));
  auto* out = static_cast<BYTE*>(resultantFormat);
  NTSTATUS status = STATUS_SUCCESS;

  if (pin == 2 && otherRangeCount_ != 0) {
    if (clientRange->SubFormat == KSDATAFORMAT_SUBTYPE_PCM) return STATUS_NO_MATCH;
    const bool dsound = specifier == KSDATAFORMAT_SPECIFIER_DSOUND;
    if (!dsound && specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX && specifier != GUID_NULL)
      return STATUS_NO_MATCH;
    // 112 bytes for DirectSound, 104 otherwise: the two extra ULONGs come before the wave format.
    const ULONG required = dsound ? kDsoundExtensibleBytes : kExtensibleBytes;
    if (!sized(required, &status)) return status;
    KSDATARANGE_AUDIO client{};
    if (!AudioLimitsOf(clientRange, &client) || !out) return STATUS_NO_MATCH;
    const ULONG channels = Smaller(client.MaximumChannels, mine.MaximumChannels);
    // Pass-through is stereo only. A client maximum of 8 against a filter maximum of 2 gives 2 and
    // goes on; a client maximum of 1 is refused.
    if (channels != 2) return STATUS_NO_MATCH;
    const ULONG bits = Smaller(client.MaximumBitsPerSample, mine.MaximumBitsPerSample);
    const ULONG rate = Smaller(client.MaximumSampleFrequency, mine.MaximumSampleFrequency);

    KSDATAFORMAT header{};
    ULONG waveOffset = kHeaderBytes;
    if (dsound) {
      header.Specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
      waveOffset = kDsoundWaveOffset;
    } else {
      std::memcpy(&header, clientRange, kHeaderBytes);
      header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    }
    header.FormatSize = required;
    header.Flags = header.Reserved = 0;
    header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    header.SubFormat = clientRange->SubFormat;
    WAVEFORMATEXTENSIBLE wave{};
    // With 16 bits a block is 2 * 16 / 8 = 4 bytes, so 48000 Hz gives 192000 bytes per second.
    const WORD blockAlign = WORD(2 * bits / 8);
    wave.Format = {WAVE_FORMAT_EXTENSIBLE, WORD(channels), rate, ULONG(blockAlign) * rate, blockAlign,
                   WORD(bits), kExtensibleExtraBytes};
    wave.Samples.wValidBitsPerSample = WORD(bits > 24 ? 24 : bits);
    wave.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
    wave.SubFormat = clientRange->SubFormat;
    header.SampleSize = blockAlign;
    // Also clears bytes 64 to 71, the two ULONGs of the DirectSound layout, which neither copy
    // below fills.
    std::memset(out, 0, required);
    std::memcpy(out, &header, kHeaderBytes);
    std::memcpy(out + waveOffset, &wave, sizeof wave);
    *resultantFormatSize = required;
    return STATUS_SUCCESS;
  }

  // A null specifier names no layout, so the client's limits are ignored and the filter's maximums
  // are proposed.
  if (specifier == GUID_NULL) {
    if (!sized(kExtensibleBytes, &status)) return status;
    if (!out) return STATUS_INVALID_PARAMETER;
    WAVEFORMATEXTENSIBLE wave{};
    const WORD channels = WORD(mine.MaximumChannels);
    const WORD bits = WORD(mine.MaximumBitsPerSample);
    const WORD blockAlign = WORD(channels * bits / 8);
    wave.Format = {WAVE_FORMAT_EXTENSIBLE, channels, mine.MaximumSampleFrequency,
                   ULONG(blockAlign) * mine.MaximumSampleFrequency, blockAlign, bits, kExtensibleExtraBytes};
    wave.Samples.wValidBitsPerSample = bits;
    wave.dwChannelMask = ChannelMaskFor(channels);
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    // The maximums may come from different formats, so the combination must be one the engine
    // really lists. On a match the wave format takes the engine's container and block size.
    if (!NT_SUCCESS(FindFormat(&wave))) return STATUS_NO_MATCH;
    KSDATAFORMAT header = mine.DataRange;
    header.FormatSize = kExtensibleBytes;
    header.SampleSize = 0;
    std::memcpy(out, &header, kHeaderBytes);
    std::memcpy(out + kHeaderBytes, &wave, sizeof wave);
    *resultantFormatSize = kExtensibleBytes;
    return STATUS_SUCCESS;
  }

  if (specifier == KSDATAFORMAT_SPECIFIER_DSOUND) return STATUS_NOT_SUPPORTED;
  if (!sized(kExtensibleBytes, &status)) return status;
  KSDATARANGE_AUDIO client{};
  if (!AudioLimitsOf(clientRange, &client)) return STATUS_INVALID_PARAMETER;
  // The rate and bit ranges must overlap: a client with 96000 Hz as its minimum fails against a
  // filter maximum of 48000. Channels are not part of this test.
  if (client.MinimumSampleFrequency > mine.MaximumSampleFrequency ||
      client.MaximumSampleFrequency < mine.MinimumSampleFrequency ||
      client.MinimumBitsPerSample > mine.MaximumBitsPerSample ||
      client.MaximumBitsPerSample < mine.MinimumBitsPerSample)
    return STATUS_NO_MATCH;
  if (!out) return STATUS_INVALID_PARAMETER;
  ULONG channels = Smaller(client.MaximumChannels, mine.MaximumChannels);
  // A mono client on a render pin is offered stereo; capture keeps one channel.
  if (!capture_ && channels < 2) channels = 2;
  const ULONG rate = Smaller(client.MaximumSampleFrequency, mine.MaximumSampleFrequency);
  // The container is 16 or 32 bits: a client maximum of 24 gives 32, and two channels then make
  // 8-byte blocks; a maximum of 8 gives 16.
  const WORD container = client.MaximumBitsPerSample > 16 ? 32 : 16;
  const WORD blockAlign = WORD(container * channels / 8);
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format = {WAVE_FORMAT_EXTENSIBLE, WORD(channels), rate, ULONG(blockAlign) * rate, blockAlign, container,
                 kExtensibleExtraBytes};
  wave.Samples.wValidBitsPerSample = 16;
  wave.dwChannelMask = ChannelMaskFor(channels);
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  // Checked this late, an open capture stream refuses a real request but still lets a size query
  // be answered.
  if (capture_ && captureOpen_) return STATUS_NO_MATCH;
  KSDATAFORMAT header = mine.DataRange;
  header.FormatSize = kExtensibleBytes;
  header.SampleSize = blockAlign;
  std::memcpy(out, &header, kHeaderBytes);
  std::memcpy(out + kHeaderBytes, &wave, sizeof wave);
  *resultantFormatSize = kExtensibleBytes;
  return STATUS_SUCCESS;
}
