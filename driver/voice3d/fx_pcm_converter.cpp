/*
 * Turns held source frames into float lines at the mixing rate. SetFormat fixes the frame size and
 * the route from source channel to node line, and AllocateBuffer must follow it because the buffer
 * is sized by that frame. The rate setters leave their values in a hand-over, and a pull takes
 * them and replans the step before converting. The pull then tops up the buffer through Prepare,
 * interpolates its channels from one shared fraction, and afterwards stores the new fraction and
 * lets Consume drop the frames passed. Output frames the buffer cannot serve become silence.
 */
#include "driver/voice3d/fx_pcm_converter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/dsp/setup.h"
#include "platform/dsp/vector_ops.h"

namespace {

constexpr ULONG kMinSourceRate = 100;
constexpr ULONG kMaxSourceRate = 200000;
// Serves twice: it brings 32-bit samples down to 16-bit units (0x40000000 becomes 16384.0) and
// turns 16-bit interpolation weights back into fractions of one.
constexpr float kInverseQ16 = 1.0f / 65536.0f;

// Node line of each source channel when the layout is direct (wave order into node order).
constexpr signed char kDirectLines4[] = {0, 1, 2, 3};
constexpr signed char kDirectLines6[] = {0, 1, 4, 5, 2, 3};
constexpr signed char kDirectLines8[] = {0, 1, 4, 5, 6, 7, 2, 3};

LONG LineOfSpeakerBit(ULONG bit) {
  switch (bit) {
    case 0: return 0;   // front left
    case 1: return 1;   // front right
    case 2: return 4;   // front center
    case 3: return 5;   // LFE
    case 4: return 2;   // back left
    case 5: return 3;   // back right
    case 9: return 2;   // side left
    case 10: return 3;  // side right
    default: return kFxRearPair;
  }
}

}  // namespace

// Mono and 6 to 8 channels ignore the mask. With a nonzero mask, two channels need bits 0 and 1,
// and four need the front pair plus either the back pair (0x33) or the side pair (0x603). Sources
// of 3 or 5 channels go through the map.
bool FxHasDirectLayout(const WAVEFORMATEXTENSIBLE& format, bool extensible) {
  const DWORD mask = extensible ? format.dwChannelMask : 0;
  switch (format.Format.nChannels) {
    case 1: return true;
    case 2: return !extensible || mask == 0 || mask == 0x3;
    case 4: return !extensible || mask == 0 || mask == 0x33 || mask == 0x603;
    case 6:
    case 7:
    case 8: return true;
    default: return false;
  }
}

void FxBuildChannelMap(ULONG channels, DWORD mask, bool extensible, LONG map[6]) {
  static constexpr LONG kInitial[6] = {0, 1, 4, 5, 2, 3};
  std::copy(kInitial, kInitial + 6, map);
  // Past this return `channels` is below 6, which keeps the index into kByCount and the writes to
  // `map` in range.
  if (channels >= 6) return;
  if (!extensible || mask == 0) {
    static constexpr LONG kByCount[6][5] = {
        {}, {4}, {0, 1}, {0, 1, 4}, {0, 1, 2, 3}, {0, 1, 4, 2, 3}};
    std::copy(kByCount[channels], kByCount[channels] + channels, map);
    return;
  }
  ULONG entry = 0;
  for (ULONG bit = 0; bit < 18 && entry < channels; ++bit) {
    if (mask & (1u << bit)) map[entry++] = LineOfSpeakerBit(bit);
  }
}

void FxMixSendMono(const float* const* lines, ULONG channels, ULONG count, bool engineMixes8, float* mono) {
  if (channels != 4 && channels != 6 && channels != 7 && channels != 8) return;
  const bool side6 = engineMixes8 && channels >= 7;
  const bool side7 = engineMixes8 && channels == 8;
  for (ULONG i = 0; i < count; ++i) {
    if (channels == 4) {
      mono[i] = (lines[0][i] + lines[1][i] + lines[2][i] + lines[3][i]) * 0.5f;
      continue;
    }
    float sum = lines[0][i] + lines[1][i] + lines[2][i] + lines[3][i] + lines[4][i];
    if (side6) sum += lines[6][i];
    if (side7) sum += lines[7][i];
    mono[i] = sum * 0.25f;
  }
}

CFxPcmConverter::~CFxPcmConverter() { FreeBuffer(); }

// The checks come before any change, so a refused format leaves the former one and its buffer in
// place.
bool CFxPcmConverter::SetFormat(const WAVEFORMATEXTENSIBLE& format, bool extensible) {
  const USHORT channels = format.Format.nChannels;
  const USHORT bits = format.Format.wBitsPerSample;
  // The node has eight lines and the map six entries: wider sources would index past both.
  if (channels == 0 || channels > kFxMaxVoiceChannels) return false;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;

  FreeBuffer();
  channels_ = channels;
  bits_ = bits;
  width_ = bits == 8 ? Width::k8 : bits == 16 ? Width::k16 : Width::kFloat;
  // 24-bit sources count 4 bytes per sample because Prepare widens them to floats inside the
  // buffer: a 24-bit stereo frame takes 8 bytes there, not 6.
  bytesPerFrame_ = bits > 16 ? channels * 4u : channels * bits / 8u;
  directLayout_ = FxHasDirectLayout(format, extensible);
  // Mapped sources of 2 to 5 channels drive six lines, and a 7-channel source drives eight because
  // its last channel feeds a pair.
  outputChannels_ = !directLayout_ ? 6 : channels == 7 ? 8 : channels;
  FxBuildChannelMap(channels, format.dwChannelMask, extensible, channelMap_);

  // Clears routes left by a wider format. Direct stereo gets no routes below; PullStereo and
  // NodeLinesOf handle it without them.
  for (Route& route : routes_) route = Route{};
  if (channels == 1) {
    routes_[0].lineA = 0;
  } else if (!directLayout_) {
    for (ULONG c = 0; c < channels && c < 6; ++c) {
      if (channelMap_[c] == kFxRearPair) {
        routes_[c] = Route{2, 3, true};
      } else {
        routes_[c].lineA = static_cast<signed char>(channelMap_[c]);
      }
    }
  } else if (channels == 4 || channels == 6 || channels == 8) {
    const signed char* lines = channels == 4 ? kDirectLines4 : channels == 6 ? kDirectLines6 : kDirectLines8;
    for (ULONG c = 0; c < channels; ++c) routes_[c].lineA = lines[c];
  } else if (channels == 7) {
    for (ULONG c = 0; c < 6; ++c) routes_[c].lineA = kDirectLines6[c];
    routes_[6] = Route{6, 7, false};
  }
  replan_ = true;
  return true;
}

ULONG CFxPcmConverter::NodeLinesOf(ULONG channel) const {
  if (channel >= channels_) return 0;
  // The routes of direct stereo are empty, so the channel number itself is the line. Routed
  // examples: a rear-pair channel answers 0xC, the seventh channel of seven 0xC0.
  if (channels_ == 2 && directLayout_) return 1u << channel;
  const Route& route = routes_[channel];
  ULONG lines = 0;
  if (route.lineA >= 0) lines |= 1u << route.lineA;
  if (route.lineB >= 0) lines |= 1u << route.lineB;
  return lines;
}

void CFxPcmConverter::MixStereoMean(const float* const* lines, ULONG count, float* mono) const {
  const Route& first = routes_[0];
  const Route& second = routes_[1];
  if (first.lineA < 0 || second.lineA < 0) return;
  const float firstScale = first.half ? 2.0f : 1.0f;
  const float secondScale = second.half ? 2.0f : 1.0f;
  for (ULONG i = 0; i < count; ++i)
    mono[i] = (lines[first.lineA][i] * firstScale + lines[second.lineA][i] * secondScale) * 0.5f;
}

void CFxPcmConverter::SetRates(ULONG sourceRate, ULONG mixingRate, ULONG maxSourceRate) {
  rates_.Write([&](Rates& rates, bool) {
    rates.sourceRate = std::clamp(sourceRate, kMinSourceRate, kMaxSourceRate);
    // PlanStep divides by the mixing rate, so zero is raised to 1.
    rates.mixingRate = std::max<ULONG>(mixingRate, 1);
    rates.maxSourceRate = maxSourceRate;
  });
}

void CFxPcmConverter::SetStepBase(ULONG stepBase) {
  rates_.Write([&](Rates& rates, bool) { rates.stepBase = stepBase; });
}

bool CFxPcmConverter::AllocateBuffer(ULONG frames) {
  FreeBuffer();
  buffer_ = static_cast<unsigned char*>(FxAlloc(static_cast<size_t>(frames) * bytesPerFrame_));
  // The capacity is already 0 here, so after a failed allocation the pulls serve silence.
  if (buffer_ == nullptr) return false;
  capacity_ = frames;
  filled_ = 0;
  return true;
}

void CFxPcmConverter::FreeBuffer() {
  if (buffer_ != nullptr) FxFree(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  filled_ = 0;
}

void CFxPcmConverter::PlanStep() {
  // 64-bit products: an unchecked frequency must not slip past the clamps by wrapping.
  const Rates& rates = rates_.Active();
  const uint64_t mixingRate = rates.mixingRate;
  // From 44100 Hz to 48000 Hz at the unity base this is 4096 * 44100 / 48000 = 3763, times 16 =
  // 60208, just under 0.919 source frames per output frame. Equal rates give exactly 0x10000,
  // which the copy paths test for.
  uint64_t step = (static_cast<uint64_t>(rates.stepBase / 16) * rates.sourceRate / mixingRate) * 16;
  const uint64_t ceiling = static_cast<uint64_t>(rates.maxSourceRate) * 4096;
  // The left side is the consumed source rate times 4096, the same unit as the ceiling. A maximum
  // of 192000 Hz at a mixing rate of 48000 Hz stops the step at 262144, four source frames per
  // output frame.
  if (step / 16 * mixingRate > ceiling) step = (ceiling / mixingRate) * 16;
  step_ = static_cast<ULONG>(std::min<uint64_t>(step, kFxMaxStep));
  replan_ = false;
}

ULONG CFxPcmConverter::Prepare(IFxPcmSource* source, ULONG count) {
  if (capacity_ <= kFxConverterSlack) return 0;
  // 128 output frames at the unity step from fraction 0 need 132 source frames. 128 of them are
  // consumed, so the next such pull finds 4 held and reads 128.
  auto need = [&](uint64_t frames) { return ((frames * step_ + fraction_) >> 16) + kFxConverterSlack; };
  uint64_t served = count;
  if (need(served) > capacity_) {
    // Serve only what the buffer can hold; the rest of the pull is silence.
    const uint64_t reach = (static_cast<uint64_t>(capacity_ - 3) << 16) - fraction_ - 1;
    // `reach` is the furthest 16.16 position that still leaves the slack: capacity 132 at the
    // unity step and fraction 0 serves 128. The divisor cannot be 0 here, since a zero step needs
    // just 4 frames and the capacity is above that.
    served = std::min<uint64_t>(count, reach / step_);
  }
  const ULONG needed = static_cast<ULONG>(need(served));
  if (filled_ < needed) {
    const ULONG frames = needed - filled_;
    unsigned char* at = buffer_ + static_cast<size_t>(filled_) * bytesPerFrame_;
    source->Read(at, frames);
    // Only the frames just read are converted; wider samples held from earlier pulls are floats
    // already.
    const size_t samples = static_cast<size_t>(frames) * channels_;
    if (bits_ == 24) {
      // Packed 3-byte samples widen in place; from the end so no sample is overwritten before it is read.
      for (size_t i = samples; i-- > 0;) {
        const unsigned char* packed = at + i * 3;
        // The three bytes go to the top of the 32-bit value, so the sign lands in bit 31 and 24-
        // and 32-bit sources share one scale: bytes 00 00 40 become 16384.0.
        const int32_t value = static_cast<int32_t>((static_cast<uint32_t>(packed[0]) << 8) |
                                                   (static_cast<uint32_t>(packed[1]) << 16) |
                                                   (static_cast<uint32_t>(packed[2]) << 24));
        const float converted = static_cast<float>(value) * kInverseQ16;
        std::memcpy(at + i * 4, &converted, sizeof converted);
      }
    } else if (bits_ == 32) {
      for (size_t i = 0; i < samples; ++i) {
        int32_t value;
        std::memcpy(&value, at + i * 4, sizeof value);
        const float converted = static_cast<float>(value) * kInverseQ16;
        std::memcpy(at + i * 4, &converted, sizeof converted);
      }
    }
    filled_ = needed;
  }
  return static_cast<ULONG>(served);
}

void CFxPcmConverter::Consume(ULONG frames) {
  frames = std::min(frames, filled_);
  // The two ranges can overlap, hence memmove. The frame the fraction points into moves to the
  // front, where the next pull starts.
  std::memmove(buffer_, buffer_ + static_cast<size_t>(frames) * bytesPerFrame_,
               static_cast<size_t>(filled_ - frames) * bytesPerFrame_);
  filled_ -= frames;
}

// The sample forms, on the frames `first` and `second` of a channel's samples. f = 0 reproduces the held
// frame exactly in every form, so the copy path and the interpolation path are one loop; consumption
// matches too (count frames at step 0x10000 from fraction 0).
namespace {

template <class T>
T Load(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The 8- and 16-bit value of the direct forms, truncated toward zero.
int Integer8(const unsigned char* first, const unsigned char* second, int weight) {
  const int a = static_cast<int>(*first) - 128;
  const int b = static_cast<int>(*second) - 128;
  // The factor 256 brings 8-bit values to 16-bit units: byte 192 is 64 and becomes 16384. The
  // lowest value, -128, makes exactly -2^31 before the division, which an int still holds.
  return (a * (65536 - weight) + weight * b) * 256 / 65536;
}

int Integer16(const unsigned char* first, const unsigned char* second, int weight) {
  // The weights add up to 65536, so the sum fits an int even for two samples of -32768. Halfway
  // between 0 and -1 gives 0 here but -1 in Floor16.
  return (weight * Load<int16_t>(second) + (65536 - weight) * Load<int16_t>(first)) / 65536;
}

// The mapped 16-bit form rounds toward minus infinity.
float Floor16(const unsigned char* first, const unsigned char* second, int weight, bool half) {
  const int sum = weight * Load<int16_t>(second) + (65536 - weight) * Load<int16_t>(first);
  // Halving is part of the shift, so the value is rounded once: a held 5 gives 2 and a held -5
  // gives -3.
  return static_cast<float>(half ? sum >> 17 : sum >> 16);
}

float Float32(const unsigned char* first, const unsigned char* second, int weight, bool half) {
  const float value =
      (static_cast<float>(weight) * Load<float>(second) + static_cast<float>(65536 - weight) * Load<float>(first)) *
      kInverseQ16;
  return half ? value * 0.5f : value;
}

// One output line of one source channel: `form` on each pair of frames the step walks over. Kept apart
// from the channel loop so that the form is chosen once per line, not once per sample.
template <class Form>
void InterpolateLine(const unsigned char* samples, ULONG bytesPerFrame, uint64_t acc, ULONG step, ULONG count,
                     float* out, Form form) {
  for (ULONG i = 0; i < count; ++i, acc += step) {
    // The high bits pick the frame and the low 16 bits weight the one after it. Step 0x18000 from
    // 0 visits frame 0, the middle of frames 1 and 2, then frame 3. The second frame is read even
    // at weight 0, which the slack in Prepare covers.
    const unsigned char* first = samples + static_cast<size_t>(acc >> 16) * bytesPerFrame;
    out[i] = static_cast<float>(form(first, first + bytesPerFrame, static_cast<int>(acc & 0xFFFF)));
  }
}

// A direct 16-bit stereo voice at the unity step from a whole frame: its lines are the samples themselves,
// split and summed in one pass over the frames.
void SplitStereo16(const unsigned char* frames, ULONG count, float* __restrict mono, float* __restrict left,
                   float* __restrict right) {
  for (ULONG i = 0; i < count; ++i) {
    const float l = static_cast<float>(Load<int16_t>(frames + size_t(i) * 4));
    const float r = static_cast<float>(Load<int16_t>(frames + size_t(i) * 4 + 2));
    left[i] = l;
    right[i] = r;
    mono[i] = (l + r) * 0.5f;
  }
}

}  // namespace

int CFxPcmConverter::InterpolateInteger(ULONG k, ULONG f, ULONG channel) const {
  const unsigned char* first = buffer_ + static_cast<size_t>(k) * bytesPerFrame_;
  const int weight = static_cast<int>(f);
  // A width other than 8 bits is read as 16, so the caller must keep float sources out, as
  // PullStereoToMono16 does.
  if (width_ == Width::k8) return Integer8(first + channel, first + bytesPerFrame_ + channel, weight);
  return Integer16(first + channel * 2, first + bytesPerFrame_ + channel * 2, weight);
}

void CFxPcmConverter::InterpolateChannel(ULONG channel, bool floorShift, bool half, ULONG count, float* out) const {
  const uint64_t acc = fraction_;
  if (width_ == Width::k8) {
    // `half` and `floorShift` play no part at 8 bits: the pulls serve that width for mono and
    // direct stereo, which are at full level.
    InterpolateLine(buffer_ + channel, bytesPerFrame_, acc, step_, count, out, Integer8);
  } else if (width_ == Width::k16 && !floorShift && step_ == kFxUnityStep && acc == 0) {
    // At the unity step from a whole frame every weight is 0: the line is the samples themselves.
    const unsigned char* samples = buffer_ + channel * 2;
    for (ULONG i = 0; i < count; ++i) out[i] = static_cast<float>(Load<int16_t>(samples + size_t(i) * bytesPerFrame_));
  } else if (width_ == Width::k16 && !floorShift) {
    InterpolateLine(buffer_ + channel * 2, bytesPerFrame_, acc, step_, count, out, Integer16);
  } else if (width_ == Width::k16) {
    InterpolateLine(buffer_ + channel * 2, bytesPerFrame_, acc, step_, count, out,
                    [half](const unsigned char* a, const unsigned char* b, int w) { return Floor16(a, b, w, half); });
  } else if (width_ == Width::kFloat) {
    InterpolateLine(buffer_ + channel * 4, bytesPerFrame_, acc, step_, count, out,
                    [half](const unsigned char* a, const unsigned char* b, int w) { return Float32(a, b, w, half); });
  } else {
    dsp::Zero(out, count);
  }
}

void CFxPcmConverter::Pull(IFxPcmSource* source, float* const* lines, ULONG count) {
  // Take() stands first so that the short circuit cannot skip it when a replan is already due.
  if (rates_.Take() || replan_) PlanStep();
  if (channels_ == 2 && directLayout_) return;
  // 8-bit sources have only the mono and stereo forms; wider ones must never be read as other widths.
  const bool convertible = width_ != Width::kNone && (width_ != Width::k8 || channels_ == 1);
  const ULONG served = convertible && buffer_ != nullptr ? Prepare(source, count) : 0;

  ULONG named = 0;
  for (ULONG c = 0; c < channels_; ++c) {
    if (routes_[c].lineA >= 0) named |= 1u << routes_[c].lineA;
    if (routes_[c].lineB >= 0) named |= 1u << routes_[c].lineB;
  }
  for (ULONG line = 0; line < outputChannels_; ++line) {
    if (!(named & (1u << line))) {
      dsp::Zero(lines[line], count);
    } else if (served < count) {
      dsp::Zero(lines[line] + served, count - served);
    }
  }
  if (served == 0) return;

  const bool floorShift = !directLayout_;
  // A channel overwrites its line and does not add to it, so of two channels on one line the later
  // one stays.
  for (ULONG c = 0; c < channels_; ++c) {
    const Route& route = routes_[c];
    if (route.lineA < 0) continue;
    InterpolateChannel(c, floorShift, route.half, served, lines[route.lineA]);
    if (route.lineB >= 0) dsp::Copy(lines[route.lineA], lines[route.lineB], served);
  }
  // The fraction moves on after the last channel, since InterpolateChannel starts from it. 128
  // frames at step 60208 from 0 reach 7706624: 117 frames are consumed and the fraction becomes
  // 38912.
  const uint64_t acc = fraction_ + static_cast<uint64_t>(served) * step_;
  fraction_ = static_cast<ULONG>(acc & 0xFFFF);
  Consume(static_cast<ULONG>(acc >> 16));
}

void CFxPcmConverter::PullStereo(IFxPcmSource* source, float* mono, float* left, float* right, ULONG count) {
  if (rates_.Take() || replan_) PlanStep();
  const bool convertible = channels_ == 2 && directLayout_ && width_ != Width::kNone && buffer_ != nullptr;
  const ULONG served = convertible ? Prepare(source, count) : 0;
  // At this step and fraction the weights are all 0, so one pass over the frames gives the same
  // lines as two interpolations.
  if (width_ == Width::k16 && step_ == kFxUnityStep && fraction_ == 0) {
    dsp::RunWidest([&] { SplitStereo16(buffer_, served, mono, left, right); });
  } else {
    InterpolateChannel(0, false, false, served, left);
    InterpolateChannel(1, false, false, served, right);
    for (ULONG i = 0; i < served; ++i) mono[i] = (left[i] + right[i]) * 0.5f;
  }
  for (float* line : {mono, left, right}) dsp::Zero(line + served, count - served);
  if (served == 0) return;
  const uint64_t acc = fraction_ + static_cast<uint64_t>(served) * step_;
  fraction_ = static_cast<ULONG>(acc & 0xFFFF);
  Consume(static_cast<ULONG>(acc >> 16));
}

void CFxPcmConverter::PullStereoToMono16(IFxPcmSource* source, SHORT* mono, ULONG count) {
  if (rates_.Take() || replan_) PlanStep();
  const bool convertible =
      channels_ == 2 && directLayout_ && (width_ == Width::k8 || width_ == Width::k16) && buffer_ != nullptr;
  const ULONG served = convertible ? Prepare(source, count) : 0;
  // Accumulates along the loop and so ends at the position after the last served frame, from which
  // the new fraction and the consumption are taken.
  uint64_t acc = fraction_;
  for (ULONG i = 0; i < served; ++i, acc += step_) {
    const ULONG k = static_cast<ULONG>(acc >> 16);
    const ULONG f = static_cast<ULONG>(acc & 0xFFFF);
    // The mean truncates toward zero: 3 and 4 give 3, -3 and -4 give -3.
    mono[i] = static_cast<SHORT>((InterpolateInteger(k, f, 0) + InterpolateInteger(k, f, 1)) / 2);
  }
  dsp::Zero(mono + served, count - served);
  if (served == 0) return;
  fraction_ = static_cast<ULONG>(acc & 0xFFFF);
  Consume(static_cast<ULONG>(acc >> 16));
}
