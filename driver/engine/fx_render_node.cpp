#include "driver/engine/fx_render_node.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "driver/engine/fx_bass_manager.h"
#include "driver/engine/fx_db_gain.h"
#include "driver/engine/fx_dither.h"
#include "driver/engine/fx_effect.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_fold_downs.h"
#include "driver/engine/fx_node_link.h"
#include "driver/engine/fx_output_stages.h"
#include "driver/engine/fx_equalizer_stage.h"
#include "driver/engine/fx_pitch_shifter.h"
#include "driver/engine/fx_render_effects.h"
#include "driver/engine/fx_headphone_room_stage.h"
#include "driver/engine/fx_smart_volume.h"
#include "driver/engine/fx_virtual_speaker_panner.h"
#include "platform/dsp/setup.h"
#include "platform/dsp/vector_ops.h"

namespace {

constexpr int kL = 0, kR = 1, kBL = 2, kBR = 3, kC = 4, kLfe = 5, kSL = 6, kSR = 7;
constexpr ULONG kWorkStride = kFxUpsample2xHistory + CFxRenderNode::kBlockFrames;
constexpr float kDenormalGuard = 1e-12f;
constexpr float kSixToEightGain = 0.707f;
constexpr ULONG kPitchShifterBlock = 140;

struct Layout {
  ULONG outputs, mains;
  bool lfe;
};

// Output channels, channels without the LFE, and whether there is an LFE, per speaker mode.
Layout LayoutOf(ULONG mode) {
  switch (mode) {
    case 3:
    case 5:
      return {4, 4, false};
    case 6:
      return {6, 5, true};
    case 7:
      return {8, 7, true};
    case 19:
      return {6, 4, true};
    case 20:
      return {6, 2, true};
    default:  // 1, 2 (taken as 4) and 4
      return {2, 2, false};
  }
}

ULONG SmartVolumeBlock(ULONG outputRate) {
  switch (outputRate) {
    case 88200:
    case 96000:
      return 256;
    case 176400:
    case 192000:
      return 512;
    default:
      return 128;
  }
}

bool IsDoubled(ULONG outputRate, ULONG processingRate) {
  return (outputRate == 96000 && processingRate == 48000) || (outputRate == 88200 && processingRate == 44100);
}

bool IsQuadrupled(ULONG outputRate, ULONG processingRate) {
  return (outputRate == 192000 && processingRate == 48000) ||
         (outputRate == 176400 && processingRate == 44100);
}

constexpr ULONG kDecimatedRate = 8000;

SHORT ToSample16(float x) {
  // Without branches, so that the conversion loops run straight: clamp, NaN to 0, then round half away
  // from zero as std::round does (within the range the truncated value and the remainder are exact).
  float clamped = std::min(std::max(x, -32768.0f), 32767.0f);
  clamped = clamped == clamped ? clamped : 0.0f;
  const int whole = int(clamped);
  const float rest = clamped - float(whole);
  return SHORT(whole + int(rest >= 0.5f) - int(rest <= -0.5f));
}

// ToSample16 on four samples: the NaN lanes are found before the clamp (the packed maximum would turn
// them into the lower limit), the rest is the same clamp, truncation and rounding of the remainder.
__m128i ToSample16x4(__m128 x) {
  const __m128 number = _mm_cmpord_ps(x, x);
  const __m128 clamped =
      _mm_and_ps(_mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f)), number);
  const __m128i whole = _mm_cvttps_epi32(clamped);
  const __m128 rest = _mm_sub_ps(clamped, _mm_cvtepi32_ps(whole));
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f)));
  const __m128i down = _mm_castps_si128(_mm_cmple_ps(rest, _mm_set1_ps(-0.5f)));
  return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
}

// ToSample16x4 on eight samples (AVX2).
__attribute__((target("avx2"))) __m256i ToSample16x8(__m256 x) {
  const __m256 number = _mm256_cmp_ps(x, x, _CMP_ORD_Q);
  const __m256 clamped =
      _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f)), number);
  const __m256i whole = _mm256_cvttps_epi32(clamped);
  const __m256 rest = _mm256_sub_ps(clamped, _mm256_cvtepi32_ps(whole));
  const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
  const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
  return _mm256_add_epi32(_mm256_sub_epi32(whole, up), down);
}

// Sixteen samples of a line in 16-bit form, in order: the pack works within halves, the permute puts the
// halves in order. `kWhole` lines hold whole numbers within the range (the dither's output), which
// truncation takes as they are.
template <bool kWhole>
__attribute__((target("avx2"))) inline __m256i Samples16x16(const float* line) {
  const __m256 first = _mm256_loadu_ps(line), second = _mm256_loadu_ps(line + 8);
  const __m256i packed = kWhole ? _mm256_packs_epi32(_mm256_cvttps_epi32(first), _mm256_cvttps_epi32(second))
                                : _mm256_packs_epi32(ToSample16x8(first), ToSample16x8(second));
  return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}

// Stereo sixteen frames at a time (AVX2): the zip works within halves, so the halves are put in order as
// they are stored. Answers the frames written. The rest is left to the caller, outside the AVX function,
// so that no call leaves it with the upper register halves in use (the compiler puts no vzeroupper before a
// tail call).
template <bool kWhole>
__attribute__((target("avx2"))) ULONG WriteStereo16Wide(BYTE* at, const float* left, const float* right,
                                                         ULONG frames) {
  ULONG f = 0;
  for (; f + 16 <= frames; f += 16, at += 64) {
    const __m256i l = Samples16x16<kWhole>(left + f);
    const __m256i r = Samples16x16<kWhole>(right + f);
    const __m256i low = _mm256_unpacklo_epi16(l, r);
    const __m256i high = _mm256_unpackhi_epi16(l, r);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 32), _mm256_permute2x128_si256(low, high, 0x31));
  }
  return f;
}

// Stereo interleaves in registers: eight frames of each line converted, then zipped.
void WriteStereo16(BYTE* at, const float* left, const float* right, ULONG frames, bool wide, bool whole) {
  ULONG f = wide ? (whole ? WriteStereo16Wide<true> : WriteStereo16Wide<false>)(at, left, right, frames) : 0;
  at += f * 2 * sizeof(SHORT);
  for (; f + 8 <= frames; f += 8, at += 32) {
    const __m128i l = _mm_packs_epi32(ToSample16x4(_mm_loadu_ps(left + f)), ToSample16x4(_mm_loadu_ps(left + f + 4)));
    const __m128i r =
        _mm_packs_epi32(ToSample16x4(_mm_loadu_ps(right + f)), ToSample16x4(_mm_loadu_ps(right + f + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), _mm_unpackhi_epi16(l, r));
  }
  for (; f < frames; ++f, at += 2 * sizeof(SHORT)) {
    const SHORT frame[2] = {ToSample16(left[f]), ToSample16(right[f])};
    std::memcpy(at, frame, sizeof(frame));
  }
}

// A line's whole sixteens (AVX2); answers the samples converted, as WriteStereo16Wide does.
template <bool kWhole>
__attribute__((target("avx2"))) ULONG ConvertLine16Wide(const float* line, SHORT* out, ULONG count) {
  ULONG f = 0;
  for (; f + 16 <= count; f += 16)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + f), Samples16x16<kWhole>(line + f));
  return f;
}

void ConvertLine16(const float* line, SHORT* out, ULONG count, bool wide, bool whole) {
  ULONG f = wide ? (whole ? ConvertLine16Wide<true> : ConvertLine16Wide<false>)(line, out, count) : 0;
  for (; f + 8 <= count; f += 8) {
    const __m128i low = ToSample16x4(_mm_loadu_ps(line + f));
    const __m128i high = ToSample16x4(_mm_loadu_ps(line + f + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f), _mm_packs_epi32(low, high));
  }
  for (; f < count; ++f) out[f] = ToSample16(line[f]);
}

// Six channels' words: lane i of a register from the first pair's word at index[i], unless the lane is
// in kSecond or kThird (the masks of the lanes the second and third pair give).
template <int kSecond, int kThird>
__attribute__((target("avx2"), always_inline)) inline __m256i TakeWords(const __m256i* pairs, __m256i index) {
  const __m256i firstTwo = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(pairs[0], index),
                                              _mm256_permutevar8x32_epi32(pairs[1], index), kSecond);
  return _mm256_blend_epi32(firstTwo, _mm256_permutevar8x32_epi32(pairs[2], index), kThird);
}

// Four, six or eight channels, eight frames at a time (AVX2), straight from the lines: the converted values
// lie within the 16-bit range, so a pair of channels makes one 32-bit word per frame from the low halves,
// and the pair words are laid out frame by frame in registers that the piece fills exactly. Answers the
// frames written; the rest is left to the caller (see WriteStereo16Wide).
template <bool kWhole, int kPairs>
__attribute__((target("avx2"))) ULONG WritePairs16Wide(BYTE* at, const float* const* lines, ULONG frames) {
  static_assert(kPairs >= 2 && kPairs <= 4);
  ULONG f = 0;
  for (; f + 8 <= frames; f += 8, at += 8 * 2 * kPairs * sizeof(SHORT)) {
    __m256i pairs[kPairs];
    for (int k = 0; k < kPairs; ++k) {
      const __m256 left = _mm256_loadu_ps(lines[2 * k] + f), right = _mm256_loadu_ps(lines[2 * k + 1] + f);
      const __m256i l = kWhole ? _mm256_cvttps_epi32(left) : ToSample16x8(left);
      const __m256i r = kWhole ? _mm256_cvttps_epi32(right) : ToSample16x8(right);
      pairs[k] = _mm256_blend_epi16(l, _mm256_slli_epi32(r, 16), 0xAA);
    }
    auto* out = reinterpret_cast<__m256i*>(at);
    if constexpr (kPairs == 4) {
      const __m256i a0 = _mm256_unpacklo_epi32(pairs[0], pairs[1]), a1 = _mm256_unpackhi_epi32(pairs[0], pairs[1]);
      const __m256i a2 = _mm256_unpacklo_epi32(pairs[2], pairs[3]), a3 = _mm256_unpackhi_epi32(pairs[2], pairs[3]);
      // Frames f and f + 4, f + 1 and f + 5, ... in the two halves.
      const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
      const __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
      _mm256_storeu_si256(out, _mm256_permute2x128_si256(b0, b1, 0x20));
      _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(b2, b3, 0x20));
      _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(b0, b1, 0x31));
      _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(b2, b3, 0x31));
    } else if constexpr (kPairs == 3) {
      // Word d of the 24 goes to frame d / 3 from pair d % 3: each register gathers its frames' words from
      // the three pairs with one index and takes each lane from its pair.
      const __m256i i0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
      const __m256i i1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
      const __m256i i2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
      _mm256_storeu_si256(out, TakeWords<0x92, 0x24>(pairs, i0));
      _mm256_storeu_si256(out + 1, TakeWords<0x24, 0x49>(pairs, i1));
      _mm256_storeu_si256(out + 2, TakeWords<0x49, 0x92>(pairs, i2));
    } else {
      // Frames f, f + 1 and f + 4, f + 5 in the halves of the first; f + 2, f + 3 and f + 6, f + 7 in the other.
      const __m256i low = _mm256_unpacklo_epi32(pairs[0], pairs[1]), high = _mm256_unpackhi_epi32(pairs[0], pairs[1]);
      _mm256_storeu_si256(out, _mm256_permute2x128_si256(low, high, 0x20));
      _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(low, high, 0x31));
    }
  }
  return f;
}

template <bool kWhole>
ULONG WritePairs16(BYTE* at, const float* const* lines, ULONG channels, ULONG frames) {
  switch (channels) {
    case 8:
      return WritePairs16Wide<kWhole, 4>(at, lines, frames);
    case 6:
      return WritePairs16Wide<kWhole, 3>(at, lines, frames);
    case 4:
      return WritePairs16Wide<kWhole, 2>(at, lines, frames);
    default:
      return 0;
  }
}

// The 16-bit form of a piece: each line converted into a chunk, then the chunk laid out frame by frame.
// `whole`: the lines hold whole numbers within the range.
void WriteSamples16(BYTE* at, const float* const* lines, ULONG channels, ULONG frames, bool whole) {
  const bool wide = dsp::WideVectors();
  if (channels == 2) {
    WriteStereo16(at, lines[0], lines[1], frames, wide, whole);
    return;
  }
  const ULONG frameBytes = channels * sizeof(SHORT);
  const BYTE* const end = at + frames * frameBytes;
  ULONG done = 0;
  if (wide) {
    done = (whole ? WritePairs16<true> : WritePairs16<false>)(at, lines, channels, frames);
    at += done * frameBytes;
  }
  constexpr ULONG kChunk = 64;
  SHORT converted[8][kChunk];
  for (ULONG start = done; start < frames; start += kChunk) {
    const ULONG n = std::min(kChunk, frames - start);
    for (ULONG c = 0; c < channels; ++c) ConvertLine16(lines[c] + start, converted[c], n, wide, whole);
    ULONG f = 0;
    // Up to eight channels make one register per frame: eight frames at a time by an 8 x 8 transpose (the
    // rows past the last channel repeat the first). A frame is stored as a whole register where the piece
    // goes on that far, its spare lanes written over by the next frame; the piece's last frame takes only
    // its own bytes.
    for (; f + 8 <= n; f += 8) {
      __m128i r[8];
      for (ULONG c = 0; c < 8; ++c)
        r[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(converted[c < channels ? c : 0] + f));
      const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
      const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
      const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
      const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
      const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
      const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
      const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
      const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
      const __m128i frames8[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4),
                                  _mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5),
                                  _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                                  _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
      for (int k = 0; k < 8; ++k, at += frameBytes) {
        if (end - at >= std::ptrdiff_t(sizeof(__m128i))) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(at), frames8[k]);
        } else {
          std::memcpy(at, &frames8[k], frameBytes);
        }
      }
    }
    for (; f < n; ++f) {
      for (ULONG c = 0; c < channels; ++c, at += sizeof(SHORT)) std::memcpy(at, &converted[c][f], sizeof(SHORT));
    }
  }
}

LONG ToSample24(float x) {
  const float v = x * 256.0f;
  if (v >= 8388607.0f) return 8388607;
  if (v <= -8388608.0f) return -8388608;
  if (std::isnan(v)) return 0;
  return LONG(v);
}

float ToSampleFloat(float x) {
  if (x >= 32768.0f) return 1.0f;
  if (x <= -32768.0f) return -1.0f;
  if (std::isnan(x)) return 0.0f;
  return x * (1.0f / 32768.0f);
}

void Put(BYTE* at, const void* value, size_t bytes) { std::memcpy(at, value, bytes); }

LONG Read24(const BYTE* at) {
  LONG v = LONG(at[0]) | (LONG(at[1]) << 8) | (LONG(at[2]) << 16);
  return v >= 0x800000 ? v - 0x1000000 : v;
}

void Write24(BYTE* at, LONG v) {
  at[0] = BYTE(v);
  at[1] = BYTE(v >> 8);
  at[2] = BYTE(v >> 16);
}

template <class T>
T Clamp(double v, double low, double high) {
  return T(std::lround(std::clamp(v, low, high)));
}

}  // namespace

// An attached stereo module holds the node, so the node only goes once its modules have let it go (the
// graph detaches them at teardown): nothing is left to disconnect here.
CFxRenderNode::~CFxRenderNode() {
  if (sink_) sink_->Release();
  FreeAll();
}

void CFxRenderNode::FreeAll() {
  FxFree(memory_);
  memory_ = nullptr;
  std::fill(std::begin(work_), std::end(work_), nullptr);
  std::fill(std::begin(output_), std::end(output_), nullptr);
  std::fill(std::begin(dryOutput_), std::end(dryOutput_), nullptr);
  std::fill(std::begin(scratch_), std::end(scratch_), nullptr);
  if (panner_) panner_->Free();
  delete panner_;
  panner_ = nullptr;
  delete equalizer_;
  equalizer_ = nullptr;
  SwitchPitchShifter(false);
  if (bassManager_) bassManager_->Free();
  delete bassManager_;
  bassManager_ = nullptr;
  if (CFxDolbyHeadphoneStage* room = madeRoomStage_.Latest()) {
    room->DestroyTransform();
    delete room;
  }
  madeRoomStage_.Discard();
  madeRoomStage_.ActiveForSetup() = nullptr;
  headphoneRoom_ = nullptr;
  if (smartVolume_) smartVolume_->Free();
  delete smartVolume_;
  smartVolume_ = nullptr;
  for (int c = 0; c < kMaxChannels; ++c) {
    delete interpolators_[c];
    delete decimators_[c];
    delete dithers_[c];
    interpolators_[c] = nullptr;
    decimators_[c] = nullptr;
    dithers_[c] = nullptr;
  }
}

// ---- set-up

HRESULT CFxRenderNode::Setup(CFxEngine* engine, IFxUnknown* mainMix, ULONG speakerMode, ULONG processingRate,
                             ULONG outputRate, ULONG inputChannels) {
  engine_ = engine;
  params_ = engine->params;
  processingRate_ = processingRate;
  outputRate_ = outputRate;
  inputChannels_ = std::min<ULONG>(inputChannels, kMaxChannels);
  virtualSpeakerOn_ = ULONG(params_->ReadVirtualSpeakerEnable(kChangeBit));

  speakerMode_ = speakerMode == 2 ? 4 : speakerMode;
  const Layout layout = LayoutOf(speakerMode_);
  outputChannels_ = layout.outputs;
  mainChannels_ = layout.mains;
  hasLfe_ = layout.lfe;
  maxOutputFrames_ = IsQuadrupled(outputRate, processingRate) ? 4 * kBlockFrames
                     : IsDoubled(outputRate, processingRate)  ? 2 * kBlockFrames
                     : outputRate == kDecimatedRate           ? kBlockFrames / CFxDecimator6::kFactor + 1
                                                              : kBlockFrames;

  // Work lines for every internal position, whatever the mix delivers.
  const size_t floats =
      size_t(kMaxChannels) * kWorkStride + size_t(2 * outputChannels_ + 2) * kOutputCapacity;
  memory_ = static_cast<float*>(FxAlloc(floats * sizeof(float)));
  if (!memory_) return E_OUTOFMEMORY;
  std::memset(memory_, 0, floats * sizeof(float));
  float* next = memory_;
  for (int c = 0; c < kMaxChannels; ++c, next += kWorkStride) work_[c] = next + kFxUpsample2xHistory;
  for (ULONG c = 0; c < outputChannels_; ++c, next += kOutputCapacity) output_[c] = next;
  for (ULONG c = 0; c < outputChannels_; ++c, next += kOutputCapacity) dryOutput_[c] = next;
  for (float*& line : scratch_) {
    line = next;
    next += kOutputCapacity;
  }

  SetChannelMap(engine->channelMap);

  void* pull = nullptr;
  HRESULT hr = mainMix->QueryInterface(IID_IFxPull, &pull);
  if (FAILED(hr)) {
    FreeAll();
    return hr;
  }
  mainMix->Release();
  mix_ = static_cast<IFxPull*>(pull);
  mix_->Connect(static_cast<IFxNode*>(this));

  panner_ = CFxVirtualSpeakerPanner::Create(inputChannels_, speakerMode_);
  if (panner_) {
    if (panner_->Init()) {
      // Every parameter index: the LFE's (7) counts whatever the channel count.
      for (ULONG c = 0; c < ULONG(kMaxChannels); ++c)
        panner_->SetChannel(c, params_->speakerAzimuths[c], params_->speakerGains[c]);
      params_->virtualSpeakerChangeMask = kFxAllChanged;
    } else {
      delete panner_;
      panner_ = nullptr;
    }
  }

  equalizer_ = new CFxEqualizerStage;
  if (equalizer_) equalizer_->Init(work_, std::min(outputChannels_, inputChannels_), engine);

  vocalFadingLevel_ = params_->vocalFadingLevel;
  vocalFadingOn_ = params_->karaokeEnable && params_->vocalFadingEnable;
  pitchLevel_ = params_->pitchShiftLevel;
  SwitchPitchShifter(params_->karaokeEnable && params_->pitchShiftEnable);

  params_->channelLevelChangeMask |= kChangeBit;
  smartVolume_ =
      new CFxSmartVolume(outputChannels_, SmartVolumeBlock(outputRate), params_, engine->vectorFlag);
  ApplyChannelGains();
  if (smartVolume_ && smartVolume_->Init(outputRate)) {
    smartVolume_->SetMode(params_->smartVolumeMode);
  } else {
    delete smartVolume_;
    smartVolume_ = nullptr;
  }

  if (params_->IsDolbyHeadphoneActive() || params_->IsDolbyVirtualSpeakerActive()) PrepareHeadphoneRoom();

  bassManager_ = new CFxBassManager(params_, mainChannels_, hasLfe_, 100.0, processingRate,
                                    params_->bassFullRange, params_->bassLargeKeep);
  if (bassManager_ && !bassManager_->Init()) {
    delete bassManager_;
    bassManager_ = nullptr;
  }

  sampleType_ = ULONG(params_->sampleType);
  hr = MakeRateStages();
  if (FAILED(hr)) FreeAll();
  return hr;
}

HRESULT CFxRenderNode::MakeRateStages() {
  for (ULONG c = 0; c < outputChannels_; ++c) {
    if (IsQuadrupled(outputRate_, processingRate_) && !(interpolators_[c] = CFxInterpolator4x::Create()))
      return E_OUTOFMEMORY;
    if (outputRate_ == kDecimatedRate && !(decimators_[c] = CFxDecimator6::Create())) return E_OUTOFMEMORY;
    if (params_->ditherEnable && !(dithers_[c] = CFxDither::Create())) return E_OUTOFMEMORY;
  }
  return S_OK;
}

void CFxRenderNode::SetChannelMap(const LONG* positions) {
  const ULONG count = std::max(outputChannels_, inputChannels_);
  for (ULONG k = 0; k < count; ++k) {
    if (positions[k] >= 0 && positions[k] < kMaxChannels) inputMap_[k] = positions[k];
  }
  DeriveOutputMap();
}

// The list's entries that the layout has, in list order: positions 0 and 1 for two outputs, 0 to 3 for
// four, 0 to 5 for six, all for eight. A list short of them leaves the rest in order.
void CFxRenderNode::DeriveOutputMap() {
  const ULONG count = std::max(outputChannels_, inputChannels_);
  OutputMapSet map;
  ULONG found = 0;
  for (ULONG k = 0; k < count && found < outputChannels_; ++k) {
    if (ULONG(inputMap_[k]) < outputChannels_) map.line[found++] = ULONG(inputMap_[k]);
  }
  for (; found < outputChannels_; ++found) map.line[found] = found;
  outputMap_.Write([&](OutputMapSet& set, bool) { set = map; }, /*fromLatest=*/false);
}

// A stage that exists is made to start over unless the headphone switch is already on; a missing one is
// made when the coefficient file gave records.
HRESULT CFxRenderNode::PrepareHeadphoneRoom() {
  const ULONG room =
      ULONG(speakerMode_ == 1 ? params_->dolbyHeadphoneRoom : params_->dolbyVirtualSpeakerRoom);
  if (CFxDolbyHeadphoneStage* existing = madeRoomStage_.Latest()) {
    // A request thread may get here while the stage plays: the request starts it over as a Reset
    // would, at the next period.
    if (!params_->dolbyHeadphoneEnable) existing->RequestRoom(room, processingRate_);
    return S_OK;
  }
  if (!engine_->coefficients) return S_OK;
  auto* stage = new CFxDolbyHeadphoneStage(engine_->coefficients, engine_);
  if (!stage) return E_OUTOFMEMORY;
  if (!stage->CreateTransform() || !stage->Reset()) {
    stage->DestroyTransform();
    delete stage;
    return E_OUTOFMEMORY;
  }
  stage->RequestRoom(room, processingRate_);
  madeRoomStage_.Write([&](CFxDolbyHeadphoneStage*& made, bool) { made = stage; }, /*fromLatest=*/false);
  return S_OK;
}

void CFxRenderNode::SwitchPitchShifter(bool on) {
  if (!on) {
    if (pitchShifter_) pitchShifter_->Free();
    delete pitchShifter_;
    pitchShifter_ = nullptr;
    return;
  }
  if (pitchShifter_) return;
  auto* shifter = new CFxPitchShifter(params_);
  if (!shifter) return;
  if (!shifter->Init(inputChannels_, kPitchShifterBlock, 1)) {
    shifter->Free();
    delete shifter;
    return;
  }
  shifter->SetLevel(pitchLevel_);
  pitchShifter_ = shifter;
}

// Levels are 16.16 decibels; the gains go to the smart-volume stage.
void CFxRenderNode::ApplyChannelGains() {
  const LONG* levels = nullptr;
  params_->ReadChannelLevels(&levels, kChangeBit);
  for (ULONG c = 0; c < outputChannels_; ++c)
    channelGains_[c] = float(std::min<LONG>(FxDecibelToGain(levels[c]), 32767)) / float(kFxUnityGain);
  if (smartVolume_) smartVolume_->SetVolumes(channelGains_);
}

// ---- interfaces

void CFxRenderNode::SetSink(IFxNode* sink) {
  if (!sink) return;
  if (sink_) sink_->Release();
  sink_ = sink;
}

HRESULT CFxRenderNode::Start() {
  if (equalizer_) equalizer_->ResetMeters();
  if (params_ && params_->surroundChain) {
    const WAVEFORMATEXTENSIBLE format = FxSurroundChainFormat(processingRate_);
    params_->surroundChain->SetFormat(&format);
  }
  return sink_ ? sink_->Start() : S_OK;
}

HRESULT CFxRenderNode::Stop() { return sink_ ? sink_->Stop() : S_OK; }

HRESULT CFxRenderNode::Process() { return sink_ ? sink_->Process() : S_OK; }

HRESULT CFxRenderNode::QueryStatus(FxNodeStatus* status) {
  if (sink_) return sink_->QueryStatus(status);
  *status = FxNodeStatus{};
  return S_OK;
}

HRESULT CFxRenderNode::SetWriteLead(ULONG frames) { return sink_ ? sink_->SetWriteLead(frames) : S_OK; }

ULONG CFxRenderNode::QueryRoom(ULONG frames) { return sink_ ? sink_->QueryRoom(frames) : 0; }

NTSTATUS CFxRenderNode::Connect(IFxNode* sink) {
  if (sink) sink->AddRef();
  if (sink_) sink_->Release();
  sink_ = sink;
  return STATUS_SUCCESS;
}

NTSTATUS CFxRenderNode::Render(void* buffer, ULONG bufferBytes, ULONG* writePosition) {
  if (!mix_ || !memory_) return STATUS_UNSUCCESSFUL;
  const ULONG frameBytes = FrameBytes();
  if (!buffer || !writePosition || bufferBytes % frameBytes != 0 || *writePosition % frameBytes != 0 ||
      *writePosition >= bufferBytes || ULONGLONG(maxOutputFrames_) * frameBytes > bufferBytes)
    return STATUS_INVALID_PARAMETER;
  NTSTATUS status =
      inputChannels_ == 6 ? mix_->PullSixList(work_, kBlockFrames) : mix_->PullEightList(work_, kBlockFrames);
  if (status != STATUS_SUCCESS) return status;
  RunPass(static_cast<BYTE*>(buffer), bufferBytes, writePosition);
  ++periods_;
  return STATUS_SUCCESS;
}

NTSTATUS CFxRenderNode::Render16(void* buffer, ULONG bufferBytes, ULONG* writePosition) {
  return Render(buffer, bufferBytes, writePosition);
}

NTSTATUS CFxRenderNode::Render17(void* buffer, ULONG bufferBytes, ULONG* writePosition) {
  return Render(buffer, bufferBytes, writePosition);
}

NTSTATUS CFxRenderNode::Render22(void* buffer, ULONG bufferBytes, ULONG* writePosition) {
  return Render(buffer, bufferBytes, writePosition);
}

HRESULT CFxRenderNode::ReadLevels(SHORT* levels, ULONG count) {
  if (!levels || count != outputChannels_) return E_INVALIDARG;
  std::memset(levels, 0, count * sizeof(SHORT));
  const SHORT* v = params_->channelOutputLevels;
  levels[0] = v[kL];
  levels[1] = v[kR];
  if (count == 4) {
    levels[2] = v[kBL];
    levels[3] = v[kBR];
  } else if (count >= 6) {
    levels[2] = v[kC];
    levels[3] = v[kLfe];
    levels[4] = v[kBL];
    levels[5] = v[kBR];
  }
  if (count == 8) {
    levels[6] = v[kSL];
    levels[7] = v[kSR];
  }
  return S_OK;
}

void CFxRenderNode::SetVirtualSpeakerChannel(ULONG index, FLOAT angle, FLOAT gain) {
  if (panner_) panner_->SetChannel(index, angle, gain);
}

HRESULT CFxRenderNode::SwitchHeadphoneRoomStage(ULONG enable) {
  return enable ? PrepareHeadphoneRoom() : S_OK;
}

void CFxRenderNode::SetHeadphoneRoom(ULONG room) {
  if (CFxDolbyHeadphoneStage* stage = madeRoomStage_.Latest()) stage->RequestRoom(room, processingRate_);
}

void CFxRenderNode::SetSmartVolumeMode(ULONG mode) {
  if (smartVolume_) smartVolume_->RequestMode(LONG(mode));
}

HRESULT CFxRenderNode::AttachStereoSource(FxStereoSlot slot, IFxUnknown* module) {
  IFxPull*& source = slot == FxStereoSlot::kPreEffects ? preSource_ : postSource_;
  if (source) return S_OK;
  if (!module) return E_INVALIDARG;
  void* pull = nullptr;
  HRESULT hr = module->QueryInterface(IID_IFxPull, &pull);
  if (FAILED(hr)) return hr;
  module->Release();
  source = static_cast<IFxPull*>(pull);
  source->Connect(static_cast<IFxNode*>(this));
  return S_OK;
}

void CFxRenderNode::DetachStereoSource(FxStereoSlot slot) {
  IFxPull*& source = slot == FxStereoSlot::kPreEffects ? preSource_ : postSource_;
  IFxPull* detached = source;
  source = nullptr;
  if (detached) detached->Connect(nullptr);
}

HRESULT CFxRenderNode::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (result && IsEqualGUID(iid, IID_IFxNode)) return FxAnswerInterface<IFxNode>(this, result);
  if (result && IsEqualGUID(iid, IID_IFxPull)) return FxAnswerInterface<IFxPull>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}

// ---- the period

ULONG CFxRenderNode::FrameBytes() const {
  const ULONG sampleBytes = sampleType_ == kFxSample16 ? 2 : sampleType_ == kFxSample24Packed ? 3 : 4;
  return outputChannels_ * sampleBytes;
}

void CFxRenderNode::RunPass(BYTE* buffer, ULONG bufferBytes, ULONG* writePosition) {
  Prologue();
  if (pitchShifter_) pitchShifter_->Process(work_, kBlockFrames);
  if (vocalFadingOn_) FadeVocals();
  if (preSource_) AddPreEffectsSource();
  RunSurroundBlock();
  if (equalizer_) equalizer_->Process(kBlockFrames);

  if (inputChannels_ == 6 && outputChannels_ == 8) {
    for (ULONG i = 0; i < kBlockFrames; ++i) {
      work_[kBL][i] *= kSixToEightGain;
      work_[kBR][i] *= kSixToEightGain;
      work_[kSL][i] = work_[kBL][i];
      work_[kSR][i] = work_[kBR][i];
    }
  }

  // Virtual bass works at the processing rate, on the work lines: the output lines hold its dry copy.
  if (!(params_->virtualBassEnable &&
        virtualBass_.Run(*params_, processingRate_, work_, output_, outputChannels_, kBlockFrames)) &&
      virtualBass_.Ran())
    virtualBass_.FadeOut(work_, outputChannels_, kBlockFrames);

  if (bassManager_ && !params_->bassManagementBypass) bassManager_->Process(work_, kBlockFrames);
  if (params_->lfeMute && outputChannels_ > 4) std::memset(work_[kLfe], 0, kBlockFrames * sizeof(float));

  const ULONG frames = RunRateStage();
  if (highRateLink_) {
    ULONG added = 1;
    highRateLink_->MixStereo(output_[kL], output_[kR], &added, kBlockFrames);
  }
  RunVolumeStage(frames);
  // Once every line is dithered, each holds whole numbers within the 16-bit range.
  bool wholeNumbers = false;
  if (params_->ditherEnable && sampleType_ == kFxSample16) {
    // Nothing but the dither writes the output lines past the larger of a block and the most frames a
    // period gives, and only this period's frames are read.
    CFxDither::ProcessChannels(dithers_, output_, outputChannels_, frames, std::max(maxOutputFrames_, kBlockFrames));
    wholeNumbers = std::all_of(dithers_, dithers_ + outputChannels_, [](const CFxDither* d) { return d != nullptr; });
  }

  Piece pieces[2];
  const ULONG count = PlanPieces(bufferBytes, *writePosition, frames, pieces);
  for (ULONG p = 0; p < count; ++p) {
    WritePiece(buffer + pieces[p].offset, pieces[p], wholeNumbers);
    if (postSource_) AddPostEffectsSource(buffer, pieces[p]);
  }
  *writePosition = ULONG((ULONGLONG(*writePosition) + ULONGLONG(frames) * FrameBytes()) % bufferBytes);
  lastOutputFrames_ = frames;
}

void CFxRenderNode::Prologue() {
  outputMap_.Take();
  if (madeRoomStage_.Take()) headphoneRoom_ = madeRoomStage_.Active();
  if (params_->virtualSpeakerChangeMask & kChangeBit)
    virtualSpeakerOn_ = ULONG(params_->ReadVirtualSpeakerEnable(kChangeBit));
  if (params_->karaokeChangeMask) {
    const bool karaoke = params_->karaokeEnable != 0;
    SwitchPitchShifter(karaoke && params_->pitchShiftEnable);
    vocalFadingOn_ = karaoke && params_->vocalFadingEnable;
    pitchLevel_ = params_->pitchShiftLevel;
    if (pitchShifter_) pitchShifter_->SetLevel(pitchLevel_);
    vocalFadingLevel_ = params_->vocalFadingLevel;
    params_->karaokeChangeMask = 0;
  }
  if (params_->channelLevelChangeMask & kChangeBit) ApplyChannelGains();
}

// Takes out what the two sides of each pair have in common (a centred voice) and lowers the centre.
void CFxRenderNode::FadeVocals() {
  const float w = float(vocalFadingLevel_) / 100.0f;
  const int pairs = inputChannels_ > 6 ? 3 : 2;
  static constexpr int kPairs[3][2] = {{kL, kR}, {kBL, kBR}, {kSL, kSR}};
  for (int p = 0; p < pairs; ++p) {
    float* left = work_[kPairs[p][0]];
    float* right = work_[kPairs[p][1]];
    for (ULONG i = 0; i < kBlockFrames; ++i) {
      const float l = left[i], r = right[i];
      left[i] = l * (1.0f - 2.0f * w) + r * w;
      right[i] = r - l * w;
    }
    left[0] += kDenormalGuard;
    right[0] += kDenormalGuard;
  }
  for (ULONG i = 0; i < kBlockFrames; ++i) work_[kC][i] *= 1.0f - w;
  work_[kC][0] += kDenormalGuard;
  work_[kLfe][0] += kDenormalGuard;
}

// The source adds its block into the pairs the layout has (only the front pair without channel copy).
void CFxRenderNode::AddPreEffectsSource() {
  ULONG front = 1, centre = 1, back = 1, side = 1;
  float* const* w = work_;
  const ULONG layout = params_->channelCopy.enable ? outputChannels_ : 2;
  switch (layout) {
    case 4:
      preSource_->PullQuad(w[kL], w[kR], &front, w[kBL], w[kBR], &back, kBlockFrames, 0);
      break;
    case 6:
      preSource_->PullSix(w[kL], w[kR], &front, w[kC], w[kLfe], &centre, w[kBL], w[kBR], &back, kBlockFrames,
                          0);
      break;
    case 8:
      preSource_->PullEight(w[kL], w[kR], &front, w[kC], w[kLfe], &centre, w[kBL], w[kBR], &back, w[kSL],
                            w[kSR], &side, kBlockFrames, 0);
      break;
    default:
      preSource_->PullStereo(w[kL], w[kR], &front, kBlockFrames, 0);
      break;
  }
}

void CFxRenderNode::RunSurroundBlock() {
  CFxParams& p = *params_;
  const bool virtualizer = p.IsVirtualizerEffectOn();
  const FxFoldLayout layout{speakerMode_, virtualizer, inputChannels_ > 6};
  const bool speakerPanning = virtualSpeakerOn_ && panner_;

  if (p.surroundFlags & 1) {
    FxFoldDown(p.surroundSelect ? FxFold::kNormalised : FxFold::kPlain, layout, work_, kBlockFrames);
    if (mainChannels_ == 2 && headphoneRoom_) headphoneRoom_->Process(work_, work_, kBlockFrames);
    return;
  }
  if (mainChannels_ != 2) {
    if (speakerPanning) {
      panner_->Process(work_, kBlockFrames);
    } else {
      FxFoldDown(p.surroundSelect ? FxFold::kCrossMixed : FxFold::kPlain, layout, work_, kBlockFrames);
    }
    return;
  }

  if (speakerPanning) panner_->Process(work_, kBlockFrames);
  if (virtualizer) {
    const bool roomStage = headphoneRoom_ && ((p.dolbyHeadphoneEnable && speakerMode_ == 1) ||
                                              (p.dolbyVirtualSpeakerEnable && speakerMode_ == 4));
    if (roomStage) {
      FxFoldDown(FxFold::kPlain, layout, work_, kBlockFrames);
      headphoneRoom_->Process(work_, work_, kBlockFrames);
    } else if (speakerMode_ == 1 && p.headphoneVirtualizerEnable && p.headphoneVirtualizer) {
      p.headphoneVirtualizer->Process(work_, work_, kBlockFrames);
    } else if (speakerMode_ == 4 && p.speakerVirtualizerEnable && p.speakerVirtualizer) {
      p.speakerVirtualizer->Process(work_, work_, kBlockFrames);
    } else if (p.surroundEffectEnable && p.surroundChain) {
      virtualSurround_.Run(p, layout, work_, scratch_, kBlockFrames);
    }
    return;
  }
  if (speakerMode_ == 1 && (p.surroundFlags & 8)) {
    FxFoldDown(FxFold::kHalfGain, layout, work_, kBlockFrames);
  } else {
    const bool crossMixed = p.surroundSelect && !virtualSpeakerOn_;
    FxFoldDown(crossMixed ? FxFold::kCrossMixed : FxFold::kPlain, layout, work_, kBlockFrames);
  }
  if (virtualSurround_.Ran()) virtualSurround_.FadeOut(work_, kBlockFrames);
}

ULONG CFxRenderNode::RunRateStage() {
  if (IsDoubled(outputRate_, processingRate_)) {
    for (ULONG c = 0; c < outputChannels_; ++c) FxUpsample2x(work_[c], output_[c]);
    return 2 * kBlockFrames;
  }
  if (IsQuadrupled(outputRate_, processingRate_)) {
    for (ULONG c = 0; c < outputChannels_; ++c) interpolators_[c]->Process(work_[c], output_[c]);
    return 4 * kBlockFrames;
  }
  if (outputRate_ == kDecimatedRate) {
    ULONG frames = 0;
    for (ULONG c = 0; c < outputChannels_; ++c)
      frames = decimators_[c]->Process(work_[c], output_[c], kBlockFrames);
    return frames;
  }
  // Through the library's copy: the compiler's own form of a fixed 512-byte copy, a string move, takes
  // several times as long on these short lines.
  for (ULONG c = 0; c < outputChannels_; ++c) dsp::Copy(work_[c], output_[c], kBlockFrames);
  return kBlockFrames;
}

void CFxRenderNode::RunVolumeStage(ULONG frames) {
  if (params_->adaptiveVolumeEnable &&
      adaptiveVolume_.Run(*params_, outputRate_, output_, dryOutput_, outputChannels_, frames, smartVolume_))
    return;
  if (adaptiveVolume_.Ran()) {
    adaptiveVolume_.FadeOut(output_, outputChannels_, frames);
  } else if (smartVolume_) {
    smartVolume_->Process(output_, frames);
  }
}

ULONG CFxRenderNode::PlanPieces(ULONG bufferBytes, ULONG writePosition, ULONG frames, Piece* pieces) const {
  const ULONG frameBytes = FrameBytes();
  const ULONG room = bufferBytes - writePosition;
  if (frames * frameBytes <= room) {
    pieces[0] = Piece{writePosition, 0, frames};
    return 1;
  }
  const ULONG first = room / frameBytes;
  pieces[0] = Piece{writePosition, 0, first};
  pieces[1] = Piece{0, first, frames - first};
  return 2;
}

void CFxRenderNode::WritePiece(BYTE* at, const Piece& piece, bool wholeNumbers) const {
  const ULONG channels = std::min<ULONG>(outputChannels_, kMaxChannels);
  const float* lines[kMaxChannels] = {};
  const OutputMapSet& map = outputMap_.Active();
  for (ULONG i = 0; i < channels; ++i) lines[i] = output_[map.line[i]] + piece.firstFrame;
  // The sample form is chosen once per piece; `put` writes one sample and answers the bytes it took.
  const auto write = [&](auto put) {
    for (ULONG f = 0; f < piece.frames; ++f) {
      for (ULONG i = 0; i < channels; ++i) at += put(at, lines[i][f]);
    }
  };
  // A sample written whole in the form's own type.
  const auto whole = [](auto form) {
    return [form](BYTE* to, float x) {
      const auto v = form(x);
      Put(to, &v, sizeof v);
      return sizeof v;
    };
  };
  switch (sampleType_) {
    case kFxSample16:
      WriteSamples16(at, lines, channels, piece.frames, wholeNumbers);
      break;
    case kFxSample24Packed:
      write([](BYTE* to, float x) {
        Write24(to, ToSample24(x));
        return size_t(3);
      });
      break;
    case kFxSample24In32High:
      write(whole([](float x) { return LONG(ULONG(ToSample24(x)) << 8); }));
      break;
    case kFxSample24In32Low:
      write(whole(ToSample24));
      break;
    case kFxSampleFloat:
      write(whole(ToSampleFloat));
      break;
    default:  // kFxSampleNone and unknown codes write nothing
      break;
  }
}

// The source's block for the piece, added with saturation into the front pair of every frame of it.
void CFxRenderNode::AddPostEffectsSource(BYTE* buffer, const Piece& piece) {
  ULONG copied = 0;
  postSource_->PullStereo(scratch_[0], scratch_[1], &copied, piece.frames, 0);
  if (!copied) return;  // the source had nothing for the pair
  const ULONG frameBytes = FrameBytes();
  const ULONG sampleBytes = frameBytes / outputChannels_;
  BYTE* frame = buffer + piece.offset;
  for (ULONG f = 0; f < piece.frames; ++f, frame += frameBytes) {
    for (int c = 0; c < 2; ++c) {
      BYTE* at = frame + c * sampleBytes;
      const double add = scratch_[c][f];
      if (sampleType_ == kFxSample16) {
        SHORT v;
        std::memcpy(&v, at, 2);
        v = Clamp<SHORT>(v + add, -32768.0, 32767.0);
        std::memcpy(at, &v, 2);
      } else if (sampleType_ == kFxSample24Packed) {
        Write24(at, Clamp<LONG>(Read24(at) + add, -8388608.0, 8388607.0));
      } else if (sampleType_ == kFxSampleFloat) {
        // A float endpoint takes the source in its own scale.
        float v;
        std::memcpy(&v, at, 4);
        v = std::clamp(v + float(add / 32768.0), -1.0f, 1.0f);
        std::memcpy(at, &v, 4);
      } else {
        LONG v;
        std::memcpy(&v, at, 4);
        v = Clamp<LONG>(v + add, -2147483647.0, 2147483647.0);
        std::memcpy(at, &v, 4);
      }
    }
  }
}
