// The sample path of a PCM voice: reads integer PCM from the stream at the source rate, changes the rate by
// linear interpolation with a 16.16 step, and hands the node float lines in 16-bit units (full scale 32768)
// in the node's channel order (0 FL, 1 FR, 2 rear L, 3 rear R, 4 C, 5 LFE, 6/7 second surround pair).
#pragma once

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_hand_over.h"
#include "platform/base/types.h"
#include "platform/base/wave_format.h"

// The voice's stream source: writes exactly `frames` frames of the source format at `buffer`, silence where
// it has no data.
class IFxPcmSource {
 public:
  virtual void Read(void* buffer, ULONG frames) = 0;

 protected:
  ~IFxPcmSource() = default;
};

inline constexpr ULONG kFxUnityStep = 0x10000;
// At most 10 source frames per output frame.
inline constexpr ULONG kFxMaxStep = 0xA0000;
// Frames held past the last one a pull interpolates from.
inline constexpr ULONG kFxConverterSlack = 4;
inline constexpr ULONG kFxMaxVoiceChannels = 8;
// An entry of the channel map that feeds both rear lines at half level.
inline constexpr LONG kFxRearPair = -1;

// Whether the source's channels land on the node's lines without the channel map. `extensible` tells that
// the format carries a channel mask.
bool FxHasDirectLayout(const WAVEFORMATEXTENSIBLE& format, bool extensible);
// The output line of source channels 0 to 5 for a source of fewer than 6 channels; [0, 1, 4, 5, 2, 3]
// for 6 or more.
void FxBuildChannelMap(ULONG channels, DWORD mask, bool extensible, LONG map[6]);
// The mono mixdown of a multichannel block for the environment send, by the source's channel count (a
// 7-channel source counts its seventh channel once); 1-, 2-, 3- and 5-channel sources leave `mono`
// unchanged. Lines 6 and 7 count only when the engine mixes 8 channels.
void FxMixSendMono(const float* const* lines, ULONG channels, ULONG count, bool engineMixes8, float* mono);

class CFxPcmConverter {
 public:
  FX_ALLOCATED_CLASS

  CFxPcmConverter() = default;
  ~CFxPcmConverter();
  CFxPcmConverter(const CFxPcmConverter&) = delete;
  CFxPcmConverter& operator=(const CFxPcmConverter&) = delete;

  // Takes the source layout and picks the output lines; refuses more than 8 channels and widths other
  // than 8, 16, 24 and 32 bits. Frees the conversion buffer, whose frame size may change, and sets replan.
  bool SetFormat(const WAVEFORMATEXTENSIBLE& format, bool extensible);
  // The source rate is kept within 100..200000 Hz so that no step plan can overflow. Both may come from
  // a request thread while the render path pulls: its next pull plans with the new values.
  void SetRates(ULONG sourceRate, ULONG mixingRate, ULONG maxSourceRate);
  void SetStepBase(ULONG stepBase);

  // The conversion buffer of `frames` source frames; false when it cannot be had.
  bool AllocateBuffer(ULONG frames);
  void FreeBuffer();
  // A run starts from an empty buffer; the fraction survives.
  void DropHeld() { filled_ = 0; }
  // A new route starts on a whole source frame. Outside a pull only.
  void ClearFraction() { fraction_ = 0; }

  // Mono voices: lines[0]; voices of 3 or more channels and mapped 2-channel voices: one line per output
  // channel. Direct 2-channel voices are pulled through PullStereo only.
  void Pull(IFxPcmSource* source, float* const* lines, ULONG count);
  // Direct 2-channel voices: mono receives (left + right) * 0.5.
  void PullStereo(IFxPcmSource* source, float* mono, float* left, float* right, ULONG count);
  // Direct 8- and 16-bit 2-channel voices: one 16-bit line of the integer mean of left and right.
  void PullStereoToMono16(IFxPcmSource* source, SHORT* mono, ULONG count);

  ULONG Step() const { return step_; }
  ULONG Fraction() const { return fraction_; }
  ULONG Filled() const { return filled_; }
  USHORT OutputChannels() const { return outputChannels_; }
  bool DirectLayout() const { return directLayout_; }
  const LONG* ChannelMap() const { return channelMap_; }
  // A mapped 2-channel voice: (channel 0 + channel 1) * 0.5 taken back from the lines they were written to,
  // a half-level rear pair at full level. A channel overwritten by the other on a shared line is lost.
  void MixStereoMean(const float* const* lines, ULONG count, float* mono) const;
  // Bit n set: source channel `channel` writes node line n. Per-channel volumes follow the samples with it.
  ULONG NodeLinesOf(ULONG channel) const;

 private:
  enum class Width { kNone, k8, k16, kFloat };
  struct Route {
    signed char lineA = -1;
    signed char lineB = -1;
    bool half = false;
  };

  void PlanStep();
  // Fills the buffer for `count` output frames and answers how many of them it can serve.
  ULONG Prepare(IFxPcmSource* source, ULONG count);
  void Consume(ULONG frames);
  float Sample(ULONG frame, ULONG channel) const;
  // The 8- and 16-bit value of the direct forms, truncated toward zero.
  int InterpolateInteger(ULONG k, ULONG f, ULONG channel) const;
  // `count` interpolated samples of one source channel from the held fraction on.
  void InterpolateChannel(ULONG channel, bool floorShift, bool half, ULONG count, float* out) const;

  unsigned char* buffer_ = nullptr;
  ULONG capacity_ = 0;
  ULONG filled_ = 0;
  ULONG fraction_ = 0;
  ULONG step_ = kFxUnityStep;
  bool replan_ = true;
  struct Rates {
    ULONG stepBase = kFxUnityStep;
    ULONG sourceRate = 48000;
    ULONG mixingRate = 48000;
    ULONG maxSourceRate = 192000;
  };
  CFxHandOver<Rates> rates_;

  USHORT channels_ = 0;
  USHORT bits_ = 0;
  ULONG bytesPerFrame_ = 0;
  Width width_ = Width::kNone;
  USHORT outputChannels_ = 0;
  bool directLayout_ = false;
  LONG channelMap_[6] = {0, 1, 4, 5, 2, 3};
  Route routes_[kFxMaxVoiceChannels];
};
