// Data formats against a pin's data ranges, and the port's own intersection of two ranges.

#include <algorithm>
#include <cstring>

#include "platform/portcls/portcls_internal.h"

namespace sim::pc {
namespace {

// GUID_NULL acts as a wildcard on either side, so a range can leave a field open and so can a
// client. This makes matching non-transitive: two different GUIDs both meet GUID_NULL without
// meeting each other.
bool GuidMeets(const GUID& range, const GUID& other) {
  return range == GUID_NULL || other == GUID_NULL || range == other;
}

bool IsWaveSpecifier(const GUID& specifier) {
  return specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX || specifier == KSDATAFORMAT_SPECIFIER_DSOUND;
}

// A DirectSound buffer's format is a wave format too: ranges of wave formats take it.
bool SpecifiersMeet(const GUID& range, const GUID& other) {
  return GuidMeets(range, other) || (IsWaveSpecifier(range) && IsWaveSpecifier(other));
}

// Guards the casts to KSDATARANGE_AUDIO: FormatSize must cover all 88 bytes. The GUIDs are
// compared exactly, so a range with a wildcard major format or specifier is not an audio range and
// gets matched by its GUIDs alone.
bool IsAudioRange(const KSDATARANGE* range) {
  return range->FormatSize >= sizeof(KSDATARANGE_AUDIO) && range->MajorFormat == KSDATAFORMAT_TYPE_AUDIO &&
         IsWaveSpecifier(range->Specifier);
}

// Bits that count against a range: the valid bits of an extensible format, the container otherwise.
ULONG RangeBits(const WAVEFORMATEX& wave) {
  // The valid bits lie in the 22 bytes after WAVEFORMATEX, so they are read only when cbSize
  // covers them. A 24-bit sample in a 32-bit container counts as 24.
  if (wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave.cbSize >= 22)
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wave).Samples.wValidBitsPerSample;
  return wave.wBitsPerSample;
}

// Both ends of the bit and frequency ranges are inclusive. The range has no minimum channel count,
// hence the fixed lower bound of 1.
bool WaveFitsRange(const WAVEFORMATEX& wave, const KSDATARANGE_AUDIO& range) {
  const ULONG bits = RangeBits(wave);
  return wave.nChannels >= 1 && wave.nChannels <= range.MaximumChannels && wave.nBlockAlign != 0 &&
         wave.nSamplesPerSec >= range.MinimumSampleFrequency &&
         wave.nSamplesPerSec <= range.MaximumSampleFrequency && bits >= range.MinimumBitsPerSample &&
         bits <= range.MaximumBitsPerSample;
}

NTSTATUS SizeCheck(ULONG needed, ULONG outputLength, PVOID result, PULONG resultLength) {
  *resultLength = needed;
  // A zero length is a size query. Its status fails NT_SUCCESS, so callers stop before writing,
  // yet *resultLength is already set: needing 82 bytes, a length of 0 gives overflow and 64 gives
  // too small, both reporting 82.
  if (outputLength == 0) return STATUS_BUFFER_OVERFLOW;
  if (outputLength < needed || !result) return STATUS_BUFFER_TOO_SMALL;
  return STATUS_SUCCESS;
}

}  // namespace

bool MajorFormatsMeet(const KSDATARANGE* a, const KSDATARANGE* b) {
  return GuidMeets(a->MajorFormat, b->MajorFormat) && GuidMeets(a->SubFormat, b->SubFormat) &&
         SpecifiersMeet(a->Specifier, b->Specifier);
}

// The first range that accepts the format decides. The format's GUIDs are read before formatSize
// is looked at, so the caller must supply at least the whole 64-byte header.
NTSTATUS MatchPinDataRanges(const PCPIN_DESCRIPTOR& pin, const KSDATAFORMAT* format, ULONG formatSize) {
  const KSPIN_DESCRIPTOR& ks = pin.KsPinDescriptor;
  bool badRecord = false;
  for (ULONG i = 0; i < ks.DataRangesCount; ++i) {
    const KSDATARANGE* range = ks.DataRanges[i];
    if (!MajorFormatsMeet(range, format)) continue;
    if (IsAudioRange(range)) {
      const WAVEFORMATEX* wave = WaveFormatOf(format, formatSize);
      if (!wave) {
        // A wave specifier without a complete wave record is malformed rather than unmatched. The
        // loop still goes on, since a later non-audio range may accept the format by its GUIDs.
        badRecord = IsWaveSpecifier(format->Specifier);
        continue;
      }
      if (!WaveFitsRange(*wave, *reinterpret_cast<const KSDATARANGE_AUDIO*>(range))) continue;
    }
    return STATUS_SUCCESS;
  }
  return badRecord ? STATUS_INVALID_PARAMETER : STATUS_NO_MATCH;
}

NTSTATUS DefaultIntersection(const KSDATARANGE* clientRange, const KSDATARANGE* pinRange, ULONG outputLength,
                             PVOID result, PULONG resultLength) {
  *resultLength = 0;
  if (!MajorFormatsMeet(pinRange, clientRange)) return STATUS_NO_MATCH;
  KSDATAFORMAT header;
  std::memcpy(&header, pinRange, sizeof header);
  // The pin's concrete GUIDs win and the client fills only the wildcards. A field open on both
  // sides stays GUID_NULL.
  if (header.MajorFormat == GUID_NULL) header.MajorFormat = clientRange->MajorFormat;
  if (header.SubFormat == GUID_NULL) header.SubFormat = clientRange->SubFormat;
  if (header.Specifier == GUID_NULL) header.Specifier = clientRange->Specifier;
  header.Flags = 0;
  header.Reserved = 0;

  // Without audio limits on both sides there is nothing to intersect, so the answer is the bare
  // header. FormatSize must be reset because the copy still holds the size of the pin's range.
  if (!IsAudioRange(pinRange) || clientRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) {
    header.FormatSize = sizeof(KSDATAFORMAT);
    NTSTATUS status = SizeCheck(sizeof(KSDATAFORMAT), outputLength, result, resultLength);
    if (NT_SUCCESS(status)) std::memcpy(result, &header, sizeof header);
    return status;
  }

  const auto& mine = *reinterpret_cast<const KSDATARANGE_AUDIO*>(pinRange);
  const auto& theirs = *reinterpret_cast<const KSDATARANGE_AUDIO*>(clientRange);
  // Disjoint limits are rejected before the size check, so even a size query learns that there is
  // no match.
  if (theirs.MinimumSampleFrequency > mine.MaximumSampleFrequency ||
      theirs.MaximumSampleFrequency < mine.MinimumSampleFrequency ||
      theirs.MinimumBitsPerSample > mine.MaximumBitsPerSample ||
      theirs.MaximumBitsPerSample < mine.MinimumBitsPerSample || theirs.MaximumChannels == 0 ||
      mine.MaximumChannels == 0)
    return STATUS_NO_MATCH;
  NTSTATUS status = SizeCheck(sizeof(KSDATAFORMAT_WAVEFORMATEX), outputLength, result, resultLength);
  if (!NT_SUCCESS(status)) return status;

  KSDATAFORMAT_WAVEFORMATEX format{};
  WAVEFORMATEX wave{};
  // Takes the top of each overlap: a pin limited to 2 channels, 24 bits and 96000 Hz against a
  // client's 8, 16 and 192000 gives 2 channels, 16 bits and 96000 Hz.
  wave.nChannels = static_cast<WORD>(std::min(mine.MaximumChannels, theirs.MaximumChannels));
  wave.nSamplesPerSec = std::min(mine.MaximumSampleFrequency, theirs.MaximumSampleFrequency);
  wave.wBitsPerSample = static_cast<WORD>(std::min(mine.MaximumBitsPerSample, theirs.MaximumBitsPerSample));
  wave.wFormatTag = static_cast<WORD>(header.SubFormat.Data1);  // the tag the subtype stands for
  // Bits round up to whole bytes: 20-bit stereo takes 2 * 3 = 6 bytes a frame, 16-bit stereo 4.
  wave.nBlockAlign = static_cast<WORD>(wave.nChannels * ((wave.wBitsPerSample + 7) / 8));
  wave.nAvgBytesPerSec = wave.nBlockAlign * wave.nSamplesPerSec;
  header.FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEX);
  // The pin's range may carry the DSOUND specifier, but the record built here has the plain
  // layout, so the specifier must say so for WaveFormatOf to find the wave format at the right
  // offset.
  header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  header.SampleSize = wave.nBlockAlign;
  std::memcpy(&format, &header, sizeof header);
  format.WaveFormatEx = wave;
  std::memcpy(result, &format, sizeof format);
  return STATUS_SUCCESS;
}

}  // namespace sim::pc

namespace sim {

const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT* format, ULONG formatSize) {
  if (!format || formatSize < sizeof(KSDATAFORMAT)) return nullptr;
  ULONG offset;
  if (format->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
    offset = sizeof(KSDATAFORMAT);
  else if (format->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND)
    offset = sizeof(KSDATAFORMAT) + offsetof(KSDSOUND_BUFFERDESC, WaveFormatEx);
  else
    return nullptr;
  // The fixed 18 bytes must be present before cbSize can be read. The smallest accepted sizes are
  // 64 + 18 = 82 and, with the two DirectSound words, 72 + 18 = 90.
  if (formatSize < offset + sizeof(WAVEFORMATEX)) return nullptr;
  auto* wave = reinterpret_cast<const WAVEFORMATEX*>(reinterpret_cast<const BYTE*>(format) + offset);
  if (formatSize < offset + sizeof(WAVEFORMATEX) + wave->cbSize) return nullptr;
  // Points into the caller's record, so it is valid only as long as that buffer is.
  return wave;
}

}  // namespace sim
