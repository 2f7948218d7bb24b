// Sample-format converter of the capture paths: interleaved PCM, mono or stereo, at 44100, 48000, 88200,
// 96000, 176400 or 192000 Hz in 16-, packed 24- or 32-bit containers, to another such format with the same
// channel count. The samples go to floats, through up to two resampling stages per channel (an exact 2:1 or
// 4:1 stage, and a 147:160 polyphase stage between the 44.1 and 48 kHz families) and into the output
// container.
//
// Everything is allocated at creation; Convert only moves data between those buffers and may run at
// DISPATCH_LEVEL. The samples of the data it is given must be aligned to their container's size.
#pragma once

#include "platform/base/types.h"
#include "platform/base/wave_format.h"

class ResampleStage;

enum class ResampleKind : UCHAR {
  kNone,     // no stage at this place of the chain
  kPass,     // the samples stay as they are
  kHalf,     // 2:1 multirate FIR
  kQuarter,  // 4:1 multirate FIR
  kFamily,   // 147:160 polyphase, 44.1 <-> 48 kHz
};

struct ChainStage {
  ResampleKind kind;
  bool up;  // toward the higher rate
};

inline constexpr int kConverterChannels = 2;
inline constexpr ULONG kConverterCapacity = 3840;  // floats: 10 ms of stereo at 192 kHz
inline constexpr int kConverterChainLength = 3;

class CFormatConverter {
 public:
  static void* operator new(size_t bytes, ULONG tag) noexcept;
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, ULONG tag) noexcept;

  CFormatConverter();
  ~CFormatConverter();
  CFormatConverter(const CFormatConverter&) = delete;
  CFormatConverter& operator=(const CFormatConverter&) = delete;

  // All stages and the float buffer exist.
  bool IsReady() const { return ready_; }
  // A conversion has been set up (the last SetFormats that answered true).
  bool IsSetUp() const { return chain_[0] != nullptr; }

  // True when a conversion from `input` to `output` was set up. A pair the converter does not take (see
  // FormatConverterTakes) answers false and leaves the converter as it was.
  bool SetFormats(const WAVEFORMATEX* input, const WAVEFORMATEX* output);
  // Converts as much as the output room allows. On return *inputFrames holds the frames consumed and
  // *outputFrames the frames written; a converter without a conversion consumes and writes nothing, so a
  // caller that loops until its input is consumed must stop when a pass consumes nothing. Always TRUE.
  BOOLEAN Convert(const BYTE* input, ULONG* inputFrames, BYTE* output, ULONG* outputFrames);
  // Empties every stage and restarts its filters.
  void Reset();

  // The stage at `position` (0 .. 2) of the current chain; position 0 is the pass stage once set up.
  ChainStage StageAt(int position) const;
  const WAVEFORMATEXTENSIBLE& InputFormat() const { return input_; }
  const WAVEFORMATEXTENSIBLE& OutputFormat() const { return output_; }

 private:
  friend CFormatConverter* CreateFormatConverter(ULONG tag);
  void Create();
  ResampleStage* LastStage() const;
  void ConvertToFloats(const BYTE* data, ULONG frames);
  void WriteFromLastStage(BYTE* data, ULONG frames);

  WAVEFORMATEXTENSIBLE input_{};
  WAVEFORMATEXTENSIBLE output_{};
  ResampleStage* pass_ = nullptr;
  ResampleStage* half_ = nullptr;
  ResampleStage* quarter_ = nullptr;
  ResampleStage* family_ = nullptr;
  float* floats_ = nullptr;  // kConverterCapacity interleaved samples
  ResampleStage* chain_[kConverterChainLength] = {};
  bool ready_ = false;
};

// A zeroed converter with its stages and buffers, from non-paged pool with `tag` ("PHCP" for the physical
// capture stream, "CAPT" for the capture wave stream); null only when the object itself cannot be
// allocated. A later allocation failure leaves it not ready: the caller destroys it and fails with
// STATUS_INSUFFICIENT_RESOURCES.
CFormatConverter* CreateFormatConverter(ULONG tag);
// Frees the stages, their buffers and the converter; accepts null.
void DestroyFormatConverter(CFormatConverter* converter);

// Whether CFormatConverter::SetFormats takes the pair: PCM on both sides with the same channel count (1 or
// 2), each at one of the six rates in a 16-, 24- or 32-bit container with a matching block align, and
// differing in rate or container (equal ones need no conversion). Callers refuse a stream format that needs
// a conversion the converter does not take.
bool FormatConverterTakes(const WAVEFORMATEX* input, const WAVEFORMATEX* output);
// Whether data of format `a` differs from data of format `b` byte for byte: in sample type, channels, rate
// or container. Equal byte rates say nothing (96 kHz 16-bit and 48 kHz 32-bit stereo have the same); valid
// bits within the same container do not change the bytes.
bool FormatsNeedConversion(const WAVEFORMATEX* a, const WAVEFORMATEX* b);
