#include "driver/engine/fx_equalizer_stage.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_params.h"
#include "platform/dsp/setup.h"

namespace {

using Section = CFxEqualizerStage::Section;

constexpr Section kSections48k[CFxEqualizerStage::kBands] = {
    {-1.995705f, 0.9957232f, 0.001442971f}, {-1.991392f, 0.9914647f, 0.002399832f},
    {-1.982712f, 0.9830018f, 0.004779354f}, {-1.965138f, 0.9662876f, 0.009478837f},
    {-1.929152f, 0.933674f, 0.01864872f},   {-1.853959f, 0.8714644f, 0.03614003f},
    {-1.691687f, 0.7574465f, 0.06819814f},  {-1.327118f, 0.5608058f, 0.1234871f},
    {-0.4944247f, 0.2413329f, 0.1919812f},  {0.7903675f, -0.02729935f, 0.462149f},
};

constexpr Section kSections96k[CFxEqualizerStage::kBands] = {
    {-1.998029f, 0.9980331f, 0.0005530262f}, {-1.996055f, 0.9960701f, 0.001104967f},
    {-1.992094f, 0.9921556f, 0.002205608f},  {-1.983461f, 0.9837262f, 0.004575653f},
    {-1.966659f, 0.967713f, 0.009078044f},   {-1.932288f, 0.9364353f, 0.0178723f},
    {-1.860584f, 0.876662f, 0.03467862f},    {-1.706214f, 0.7667623f, 0.06557885f},
    {-1.360239f, 0.5764026f, 0.1191018f},    {-0.5690648f, 0.2664255f, 0.2062572f},
};

constexpr Section kSections192k[CFxEqualizerStage::kBands] = {
    {-1.999015f, 0.999016f, 0.000276649f},  {-1.998029f, 0.9980331f, 0.0005530262f},
    {-1.996055f, 0.9960701f, 0.001104967f}, {-1.991763f, 0.99183f, 0.002297134f},
    {-1.983461f, 0.9837262f, 0.004575653f}, {-1.966659f, 0.967713f, 0.009078044f},
    {-1.932288f, 0.9364353f, 0.0178723f},   {-1.860584f, 0.876662f, 0.03467862f},
    {-1.706214f, 0.7667623f, 0.06557885f},  {-1.360239f, 0.5764026f, 0.1191018f},
};

// The top band's tracked value is lowered before it becomes a meter reading.
constexpr float kTopBandMeterDivisor = 1.6f;
// Band output that reads as 0 dB on the meters.
constexpr double kMeterFullScale = 18360.0;
constexpr double kMeterFloorDb = -96.0;

LONG MeterEntry(double h) {
  if (!(h > 0.0)) return kFxIdleMeter;
  if (h >= 1.0) return 0;
  const double db = std::max(20.0 * std::log10(h), kMeterFloorDb);
  return LONG(std::lround(db * 65536.0));
}

}  // namespace

const Section* CFxEqualizerStage::SectionsFor(ULONG processingRate) {
  if (processingRate == 96000) return kSections96k;
  if (processingRate == 192000) return kSections192k;
  return kSections48k;
}

CFxEqualizerStage::CFxEqualizerStage() {
  std::fill(&weights_[0][0], &weights_[0][0] + kMaxChannels * kLanes, 0.0f);
  std::fill(&w1_[0][0], &w1_[0][0] + kMaxChannels * kLanes, 0.0f);
  std::fill(&w2_[0][0], &w2_[0][0] + kMaxChannels * kLanes, 0.0f);
  ResetMeters();
}

void CFxEqualizerStage::Init(float* const* lines, ULONG channels, CFxEngine* engine) {
  params_ = engine->params;
  channels_ = std::min<ULONG>(channels, kMaxChannels);
  std::copy(lines, lines + channels_, lines_);
  vectorForm_ = engine->vectorFlag;
  sections_ = SectionsFor(engine->processingRate);
  params_->bandGainChangeMask |= (1u << kMaxChannels) - 1;
  for (auto& row : weights_) std::fill(row + kBands, row + kLanes, kSpareLaneWeight);
  std::fill(&w1_[0][0], &w1_[0][0] + kMaxChannels * kLanes, 0.0f);
  std::fill(&w2_[0][0], &w2_[0][0] + kMaxChannels * kLanes, 0.0f);
  pairedHistoriesLive_ = false;
  pairedTablesLive_ = false;
}

void CFxEqualizerStage::ResetMeters() {
  std::fill(std::begin(meters_), std::end(meters_), kFxIdleMeter);
  std::fill(std::begin(heldLevel_), std::end(heldLevel_), 0.0);
  std::fill(&history_[0][0], &history_[0][0] + kBands * kHoldBlocks, 0.0);
  historyPosition_ = 0;
}

void CFxEqualizerStage::Process(ULONG frames) {
  if (!params_) return;
  const bool equalize = params_->equalizerEnable != 0;
  if (!equalize && !params_->meterEnable) return;
  TakeChangedGains();

  float tracked[kBands] = {};
  ULONG trackedChannel[kBands] = {};
  if (UsesPairedForm()) {
    FilterPaired(frames, equalize, tracked, trackedChannel);
  } else if (vectorForm_) {
    SettlePairedHistories();
    FilterChannelLanes(frames, equalize, tracked, trackedChannel);
  } else {
    SettlePairedHistories();
    for (ULONG ch = 0; ch < channels_; ++ch) {
      if (ch != kLfeChannel) FilterScalar(ch, frames, equalize, tracked, trackedChannel);
    }
  }
  tracked[kBands - 1] /= kTopBandMeterDivisor;
  UpdateMeters(tracked, trackedChannel, equalize);
}

// A gain so large that its weight is not a finite float would turn the channel into noise: such a set of
// gains is refused and the channel keeps the weights it had.
void CFxEqualizerStage::TakeChangedGains() {
  const ULONG mask = params_->bandGainChangeMask;
  if (!mask) return;
  for (ULONG ch = 0; ch < ULONG(kMaxChannels); ++ch) {
    if (!(mask & (1u << ch))) continue;
    float weights[kBands];
    bool finite = true;
    for (int k = 0; k < kBands; ++k) {
      const double gainDb = double(params_->appliedBandGains[ch][k]) / 65536.0;
      weights[k] = float((std::pow(10.0, gainDb / 20.0) - 1.0) * double(sections_[k].scale));
      finite = finite && std::isfinite(weights[k]);
    }
    if (finite) {
      std::copy(weights, weights + kBands, weights_[ch]);
      pairedTablesLive_ = false;
    }
  }
  params_->bandGainChangeMask &= ~mask;
}

void CFxEqualizerStage::FilterScalar(ULONG ch, ULONG frames, bool equalize, float* tracked,
                                     ULONG* trackedChannel) {
  float* line = lines_[ch];
  float* w1 = w1_[ch];
  float* w2 = w2_[ch];
  const float* weight = weights_[ch];
  for (ULONG i = 0; i < frames; ++i) {
    const float x = line[i];
    float y = x;
    for (int k = 0; k < kBands; ++k) {
      const float w = x - w1[k] * sections_[k].a1 - w2[k] * sections_[k].a2;
      const float b = w - w2[k];
      if (equalize) y += b * weight[k];
      if (b > tracked[k]) {
        tracked[k] = b;
        trackedChannel[k] = ch;
      }
      w2[k] = w1[k];
      w1[k] = w;
    }
    if (equalize) line[i] = y;
  }
}

namespace {

using Float4 = float __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
constexpr int kBands = CFxEqualizerStage::kBands;
constexpr ULONG kChunk = CFxEqualizerStage::kChunkFrames;

// Samples [start, start + n) of `width` lines (a multiple of four) into frames of `width` lanes, four
// lines by four samples at a time.
void Interleave(float* const* lines, ULONG width, ULONG start, ULONG n, float* out) {
  for (ULONG quad = 0; quad < width; quad += 4) {
    const float* const* in = lines + quad;
    ULONG i = 0;
    for (; i + 4 <= n; i += 4) {
      __m128 r0 = _mm_loadu_ps(in[0] + start + i), r1 = _mm_loadu_ps(in[1] + start + i);
      __m128 r2 = _mm_loadu_ps(in[2] + start + i), r3 = _mm_loadu_ps(in[3] + start + i);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(out + (i + 0) * width + quad, r0);
      _mm_storeu_ps(out + (i + 1) * width + quad, r1);
      _mm_storeu_ps(out + (i + 2) * width + quad, r2);
      _mm_storeu_ps(out + (i + 3) * width + quad, r3);
    }
    for (; i < n; ++i) {
      for (ULONG lane = 0; lane < 4; ++lane) out[i * width + quad + lane] = in[lane][start + i];
    }
  }
}

// Back out into the first `used` lines.
void Deinterleave(const float* in, ULONG width, ULONG used, ULONG start, ULONG n, float* const* lines) {
  for (ULONG quad = 0; quad < used; quad += 4) {
    float* const* out = lines + quad;
    const ULONG lanes = std::min<ULONG>(4, used - quad);
    ULONG i = 0;
    for (; i + 4 <= n; i += 4) {
      __m128 r[4] = {_mm_loadu_ps(in + (i + 0) * width + quad), _mm_loadu_ps(in + (i + 1) * width + quad),
                     _mm_loadu_ps(in + (i + 2) * width + quad), _mm_loadu_ps(in + (i + 3) * width + quad)};
      _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
      for (ULONG lane = 0; lane < lanes; ++lane) _mm_storeu_ps(out[lane] + start + i, r[lane]);
    }
    for (; i < n; ++i) {
      for (ULONG lane = 0; lane < lanes; ++lane) out[lane][start + i] = in[i * width + quad + lane];
    }
  }
}

// One group of channels in the lanes of V, sample by sample, with the scalar form's arithmetic in each
// lane: the recursion, the weighted band outputs added to the dry sample in band order, and each band's
// block peak from zero (the maximum takes the new value when either is NaN, as the packed maximum did).
// Spare lanes (lines past `used`) read silence. `interleaved` holds a chunk of the group's samples, lane
// by lane.
// Bands [kFirst, kFirst + kCount) over one chunk: few enough that their state stays in registers. The
// dry-plus-bands sums in `sums` grow band by band, so each sample still adds its bands in band order.
template <typename V, int kFirst, int kCount>
[[gnu::always_inline]] inline void FilterBands(const CFxEqualizerStage::Section* sections, const float* input,
                                               float* sums, ULONG n, V* s1, V* s2, const V* weight, V* peak) {
  constexpr ULONG kWidth = sizeof(V) / sizeof(float);
  V a[kCount], b[kCount], c[kCount], d[kCount];
#pragma GCC unroll 4
  for (int k = 0; k < kCount; ++k) {
    a[k] = s1[kFirst + k];
    b[k] = s2[kFirst + k];
    c[k] = peak[kFirst + k];
    d[k] = weight[kFirst + k];
  }
  for (ULONG i = 0; i < n; ++i) {
    V x, y;
    std::memcpy(&x, input + i * kWidth, sizeof x);
    std::memcpy(&y, sums + i * kWidth, sizeof y);
#pragma GCC unroll 4
    for (int k = 0; k < kCount; ++k) {
      const V w = (x - a[k] * sections[kFirst + k].a1) - b[k] * sections[kFirst + k].a2;
      const V band = w - b[k];
      y += band * d[k];
      c[k] = c[k] > band ? c[k] : band;
      b[k] = a[k];
      a[k] = w;
    }
    std::memcpy(sums + i * kWidth, &y, sizeof y);
  }
#pragma GCC unroll 4
  for (int k = 0; k < kCount; ++k) {
    s1[kFirst + k] = a[k];
    s2[kFirst + k] = b[k];
    peak[kFirst + k] = c[k];
  }
}

template <typename V>
[[gnu::always_inline]] inline void FilterGroupLanes(const CFxEqualizerStage::Section* sections, float* const* lines,
                                                    ULONG used, ULONG frames, bool equalize, float* const* w1,
                                                    float* const* w2, const float* const* weights,
                                                    float* interleaved, float* sums, float (*peaks)[kBands]) {
  constexpr ULONG kWidth = sizeof(V) / sizeof(float);
  V s1[kBands], s2[kBands], weight[kBands], peak[kBands];
  for (int k = 0; k < kBands; ++k) {
    for (ULONG lane = 0; lane < kWidth; ++lane) {
      s1[k][lane] = lane < used ? w1[lane][k] : 0.0f;
      s2[k][lane] = lane < used ? w2[lane][k] : 0.0f;
      weight[k][lane] = lane < used ? weights[lane][k] : 0.0f;
    }
    peak[k] = V{};
  }
  for (ULONG start = 0; start < frames; start += kChunk) {
    const ULONG n = std::min<ULONG>(kChunk, frames - start);
    Interleave(lines, kWidth, start, n, interleaved);
    std::memcpy(sums, interleaved, n * kWidth * sizeof(float));
    FilterBands<V, 0, 4>(sections, interleaved, sums, n, s1, s2, weight, peak);
    FilterBands<V, 4, 3>(sections, interleaved, sums, n, s1, s2, weight, peak);
    FilterBands<V, 7, 3>(sections, interleaved, sums, n, s1, s2, weight, peak);
    if (equalize) Deinterleave(sums, kWidth, used, start, n, lines);
  }
  for (int k = 0; k < kBands; ++k) {
    for (ULONG lane = 0; lane < used; ++lane) {
      w1[lane][k] = s1[k][lane];
      w2[lane][k] = s2[k][lane];
      peaks[lane][k] = peak[k][lane];
    }
  }
}

void FilterGroupSse(const CFxEqualizerStage::Section* sections, float* const* lines, ULONG used, ULONG frames,
                    bool equalize, float* const* w1, float* const* w2, const float* const* weights,
                    float* interleaved, float* sums, float (*peaks)[kBands]) {
  FilterGroupLanes<Float4>(sections, lines, used, frames, equalize, w1, w2, weights, interleaved, sums, peaks);
}

// Eight lanes where the processor has them (AVX without FMA: the same multiply and add per lane).
__attribute__((target("avx"))) void FilterGroupAvx(const CFxEqualizerStage::Section* sections, float* const* lines,
                                                   ULONG used, ULONG frames, bool equalize, float* const* w1,
                                                   float* const* w2, const float* const* weights,
                                                   float* interleaved, float* sums, float (*peaks)[kBands]) {
  FilterGroupLanes<Float8>(sections, lines, used, frames, equalize, w1, w2, weights, interleaved, sums, peaks);
}

// Up to four channels, each with its ten bands in the lanes of one sixteen-lane register, band k in lane
// 15 - k. Band k runs k samples behind band 0, so that one load at step i gives lane 15 - k the sample
// i - k, and a sample's dry-plus-bands sum moves one lane down per step, taking band k's term in lane
// 15 - k: every sample still adds its bands in band order and every band still sees its samples in order,
// with the scalar form's arithmetic in each lane. What bound the channel-per-lane form was the
// recursion's latency with three band groups per sample; here all ten bands share one step. The six
// lanes below the bands filter nothing that is kept.
constexpr int kSkewedMaxChannels = 4;
constexpr ULONG kSkew = kBands - 1;        // the last band's lag, in steps
constexpr ULONG kLastBandLane = 15 - kSkew;  // where a sample's sum is complete
constexpr ULONG kHeadroom = 16;            // zeros before and after a chunk's copy

// Lanes of step `step` that hold a sample of the chunk: band k (lane 15 - k) at sample step - k in [0, n).
inline __mmask16 ActiveLanes(ULONG step, ULONG n) {
  ULONG mask = 0;
  for (ULONG k = 0; k < 16; ++k) {
    if (k <= step && step - k < n) mask |= 1u << (15 - k);
  }
  return __mmask16(mask);
}

struct SkewedChannel {
  __m512 s1, s2, weight, peak, sum;
  const float* input;  // the chunk between zeros: sample m at input[kHeadroom + m]
  float* output;       // the finished sums: sample m at output[kHeadroom + m]
};

template <bool kMasked>
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void SkewedStep(SkewedChannel& ch, ULONG step, __m512 a1, __m512 a2, __m512i climb,
                                              __mmask16 active) {
  const __m512 x = _mm512_loadu_ps(ch.input + kHeadroom + step - 15);
  const __m512 w = _mm512_sub_ps(_mm512_sub_ps(x, _mm512_mul_ps(ch.s1, a1)), _mm512_mul_ps(ch.s2, a2));
  const __m512 band = _mm512_sub_ps(w, ch.s2);
  ch.sum = _mm512_add_ps(_mm512_permutex2var_ps(ch.sum, climb, x), _mm512_mul_ps(band, ch.weight));
  if constexpr (kMasked) {
    ch.peak = _mm512_mask_max_ps(ch.peak, active, ch.peak, band);
    ch.s2 = _mm512_mask_mov_ps(ch.s2, active, ch.s1);
    ch.s1 = _mm512_mask_mov_ps(ch.s1, active, w);
  } else {
    ch.peak = _mm512_mask_max_ps(ch.peak, __mmask16(0xFFFF), ch.peak, band);
    ch.s2 = ch.s1;
    ch.s1 = w;
  }
  // Lane kLastBandLane holds sample step - kSkew, complete; earlier steps land in the headroom.
  _mm512_mask_storeu_ps(ch.output + kHeadroom + step - kSkew - kLastBandLane, __mmask16(1u << kLastBandLane),
                        ch.sum);
}

// A channel's state into its skewed lanes, with zeros before its chunk copy, and back out.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void LoadSkewed(SkewedChannel& ch, const float* w1,
                                                                                const float* w2,
                                                                                const float* weights,
                                                                                float* input, float* output) {
  alignas(64) float row[3][16] = {};
  for (int k = 0; k < kBands; ++k) {
    row[0][15 - k] = w1[k];
    row[1][15 - k] = w2[k];
    row[2][15 - k] = weights[k];
  }
  ch = SkewedChannel{_mm512_load_ps(row[0]), _mm512_load_ps(row[1]), _mm512_load_ps(row[2]), _mm512_setzero_ps(),
                     _mm512_setzero_ps(), input, output};
  std::fill_n(input, kHeadroom, 0.0f);
}

[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void StoreSkewed(const SkewedChannel& ch, float* w1,
                                                                                 float* w2, float* peaks) {
  alignas(64) float row[3][16];
  _mm512_store_ps(row[0], ch.s1);
  _mm512_store_ps(row[1], ch.s2);
  _mm512_store_ps(row[2], ch.peak);
  for (int k = 0; k < kBands; ++k) {
    w1[k] = row[0][15 - k];
    w2[k] = row[1][15 - k];
    peaks[k] = row[2][15 - k];
  }
}

template <int C, std::size_t... kC>
__attribute__((target("avx512f"))) void FilterSkewedAvx512(const CFxEqualizerStage::Section* sections,
                                                           float* const* lines, ULONG frames, bool equalize,
                                                           float* const* w1, float* const* w2,
                                                           const float* const* weights, float (*peaks)[kBands],
                                                           std::index_sequence<kC...>) {
  alignas(64) float coefficients[2][16] = {};
  for (int k = 0; k < kBands; ++k) {
    coefficients[0][15 - k] = sections[k].a1;
    coefficients[1][15 - k] = sections[k].a2;
  }
  const __m512 a1 = _mm512_load_ps(coefficients[0]), a2 = _mm512_load_ps(coefficients[1]);
  // Lane 15 takes the new sample, lane j the sum of lane j + 1.
  const __m512i climb = _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 + 15);
  alignas(64) float input[C][kChunk + 2 * kHeadroom];
  alignas(64) float output[C][kChunk + 2 * kHeadroom];
  // The channels are reached only through constant indices, so that their registers stay registers.
  SkewedChannel ch[C];
  (LoadSkewed(ch[kC], w1[kC], w2[kC], weights[kC], input[kC], output[kC]), ...);
  for (ULONG start = 0; start < frames; start += kChunk) {
    const ULONG n = std::min<ULONG>(kChunk, frames - start);
    for (int c = 0; c < C; ++c) {
      std::copy_n(lines[c] + start, n, input[c] + kHeadroom);
      std::fill_n(input[c] + kHeadroom + n, kHeadroom, 0.0f);
    }
    const ULONG steady = std::max(n, kSkew);
    ULONG step = 0;
    for (; step < kSkew; ++step) {
      const __mmask16 active = ActiveLanes(step, n);
      (SkewedStep<true>(ch[kC], step, a1, a2, climb, active), ...);
    }
    for (; step < steady; ++step) (SkewedStep<false>(ch[kC], step, a1, a2, climb, 0), ...);
    for (; step < n + kSkew; ++step) {
      const __mmask16 active = ActiveLanes(step, n);
      (SkewedStep<true>(ch[kC], step, a1, a2, climb, active), ...);
    }
    if (equalize) {
      for (int c = 0; c < C; ++c) std::copy_n(output[c] + kHeadroom, n, lines[c] + start);
    }
  }
  (StoreSkewed(ch[kC], w1[kC], w2[kC], peaks[kC]), ...);
}

void FilterSkewed(int count, const CFxEqualizerStage::Section* sections, float* const* lines, ULONG frames,
                  bool equalize, float* const* w1, float* const* w2, const float* const* weights,
                  float (*peaks)[kBands]) {
  switch (count) {
    case 1:
      return FilterSkewedAvx512<1>(sections, lines, frames, equalize, w1, w2, weights, peaks, std::make_index_sequence<1>());
    case 2:
      return FilterSkewedAvx512<2>(sections, lines, frames, equalize, w1, w2, weights, peaks, std::make_index_sequence<2>());
    case 3:
      return FilterSkewedAvx512<3>(sections, lines, frames, equalize, w1, w2, weights, peaks, std::make_index_sequence<3>());
    default:
      return FilterSkewedAvx512<4>(sections, lines, frames, equalize, w1, w2, weights, peaks, std::make_index_sequence<4>());
  }
}

// Five to eight channels in the lanes of a half register, two bands to a sixteen-lane register: band m in
// the lower eight lanes and band m + 5 in the upper, channel c in lane c of each half, with the scalar
// form's arithmetic in each lane. The upper half runs one frame behind the lower: a step takes frame f
// into the lower half and frame f - 1 into the upper, and its sum register holds frame f's sum below and
// frame f - 1's above. Each of the five weighted bands then adds band m to frame f and band m + 5 to
// frame f - 1 in one addition, so every sample adds its bands in band order (0-4 in one step, 5-9 in the
// next) without moving them between halves. A block's first step leaves the upper half alone and its
// last the lower, so a block ends with both halves through its last frame. Frames come from the lines
// eight at a time through register transposes; lanes past `used` read silence with zero weights and are
// not written back.
constexpr int kBandPairs = kBands / 2;
// Band k of the channel in lane `lane` sits in row k % kBandPairs at position (k / kBandPairs) * 8 + lane
// of the paired rows; PairedBand answers the band at a row's position.
constexpr int PairedRow(int band) { return band % kBandPairs; }
constexpr ULONG PairedAt(int band, ULONG lane) { return ULONG(band / kBandPairs) * 8 + lane; }
constexpr int PairedBand(int row, ULONG at) { return row + kBandPairs * int(at / 8); }

#pragma GCC push_options
#pragma GCC target("avx512f")
// The 128-bit lanes a, b, c, d of x then y (0-3 from x, 4-7 from y), written as a shuffle: the intrinsic
// leaves g++ 12 warning of an undefined fill, as do those of the unpacks and extracts below.
template <int a, int b, int c, int d>
[[gnu::always_inline]] inline __m512 Lanes(__m512 x, __m512 y) {
  return __builtin_shufflevector(x, y, 4 * a, 4 * a + 1, 4 * a + 2, 4 * a + 3, 4 * b, 4 * b + 1, 4 * b + 2,
                                 4 * b + 3, 4 * c, 4 * c + 1, 4 * c + 2, 4 * c + 3, 4 * d, 4 * d + 1, 4 * d + 2,
                                 4 * d + 3);
}

// Per register: the weights and both coefficients, band m in lanes 0-7 and band m + 5 in lanes 8-15.
struct PairedTables {
  alignas(64) float weight[kBandPairs][16], a1[kBandPairs][16], a2[kBandPairs][16];
};

// The registers' histories and peaks, reached only through constant indices so that they stay in
// registers.
struct PairedBands {
  __m512 s1[kBandPairs], s2[kBandPairs], peak[kBandPairs];

  // One register's recursion over one step; lanes outside `live` (the first and last steps of a block)
  // keep their histories and peak. The maximum takes the band when either is NaN, as the comparison form
  // does; its masked form also spares g++ 12 the warning of an undefined fill.
  template <bool kMasked, std::size_t m>
  [[gnu::always_inline]] inline __m512 Advance(const PairedTables& t, __m512 x, __mmask16 live) {
    const __m512 w = _mm512_sub_ps(_mm512_sub_ps(x, _mm512_mul_ps(s1[m], _mm512_load_ps(t.a1[m]))),
                                   _mm512_mul_ps(s2[m], _mm512_load_ps(t.a2[m])));
    const __m512 band = _mm512_sub_ps(w, s2[m]);
    if constexpr (kMasked) {
      peak[m] = _mm512_mask_max_ps(peak[m], live, peak[m], band);
      s2[m] = _mm512_mask_mov_ps(s2[m], live, s1[m]);
      s1[m] = _mm512_mask_mov_ps(s1[m], live, w);
    } else {
      peak[m] = _mm512_mask_max_ps(peak[m], __mmask16(0xFFFF), peak[m], band);
      s2[m] = s1[m];
      s1[m] = w;
    }
    return band;
  }

  // One step: x holds frame f below and frame f - 1 above, y their sums so far (the dry samples of frame
  // f below); each register's weighted bands go into y in band order. Without sums, only the recursions
  // and peaks.
  template <bool kSums, bool kMasked, std::size_t... kM>
  [[gnu::always_inline]] inline __m512 Step(const PairedTables& t, __m512 x, __m512 y, __mmask16 live,
                                            std::index_sequence<kM...>) {
    if constexpr (kSums) {
      ((y = _mm512_add_ps(y, _mm512_mul_ps(Advance<kMasked, kM>(t, x, live), _mm512_load_ps(t.weight[kM])))),
       ...);
    } else {
      (Advance<kMasked, kM>(t, x, live), ...);
    }
    return y;
  }

  template <std::size_t... kM>
  [[gnu::always_inline]] inline void Load(const float (*rows)[kBandPairs][16], std::index_sequence<kM...>) {
    ((s1[kM] = _mm512_load_ps(rows[0][kM]), s2[kM] = _mm512_load_ps(rows[1][kM]), peak[kM] = _mm512_setzero_ps()),
     ...);
  }
  template <std::size_t... kM>
  [[gnu::always_inline]] inline void Store(float (*rows)[kBandPairs][16], std::index_sequence<kM...>) const {
    ((_mm512_store_ps(rows[0][kM], s1[kM]), _mm512_store_ps(rows[1][kM], s2[kM]),
      _mm512_store_ps(rows[2][kM], peak[kM])),
     ...);
  }
};

[[gnu::always_inline]] inline __m512 UnpackLow(__m512 a, __m512 b) {
  return __builtin_shufflevector(a, b, 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29);
}
[[gnu::always_inline]] inline __m512 UnpackHigh(__m512 a, __m512 b) {
  return __builtin_shufflevector(a, b, 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31);
}

// Eight frames of eight lines as four registers of two lines each, [line c | line c + 4], from which the
// first two stages of the 8x8 transpose leave [u_j | u_j+4]: frame j is 128-bit lanes 0 and 2 of it,
// frame j + 4 lanes 1 and 3.
[[gnu::always_inline]] inline void HalfTranspose(__m512* q) {
  const __m512 t0 = UnpackLow(q[0], q[1]), t1 = UnpackHigh(q[0], q[1]);
  const __m512 t2 = UnpackLow(q[2], q[3]), t3 = UnpackHigh(q[2], q[3]);
  q[0] = _mm512_shuffle_ps(t0, t2, 0x44), q[1] = _mm512_shuffle_ps(t0, t2, 0xEE);
  q[2] = _mm512_shuffle_ps(t1, t3, 0x44), q[3] = _mm512_shuffle_ps(t1, t3, 0xEE);
}

// The next eight frames of each lane's source, half transposed.
[[gnu::always_inline]] inline void LoadFrames(const float* const* sources, __m512* q) {
  for (int c = 0; c < 4; ++c)
    q[c] = __builtin_shufflevector(_mm256_loadu_ps(sources[c]), _mm256_loadu_ps(sources[c + 4]), 0, 1, 2, 3, 4, 5,
                                   6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  HalfTranspose(q);
}
// Frame j of half-transposed frames `low` below and frame k of `high` above.
template <int j, int k>
[[gnu::always_inline]] inline __m512 TwoFrames(const __m512* low, const __m512* high) {
  constexpr int a = j < 4 ? 0 : 1, b = k < 4 ? 0 : 1;
  return Lanes<a, a + 2, 4 + b, 6 + b>(low[j % 4], high[k % 4]);
}
// The next step's sums: frame f's dry samples (the lower half of its x) below, the sums so far of the
// frame before above.
[[gnu::always_inline]] inline __m512 Carry(__m512 x, __m512 y) {
  return __builtin_shufflevector(x, y, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
}

// The sums of frames 2p and 2p + 1 in y[p] back into the lines.
[[gnu::always_inline]] inline void StoreFrames(const __m512* y, float* const* lines, ULONG used, ULONG i) {
  __m512 q[4] = {Lanes<0, 1, 4, 5>(y[0], y[2]), Lanes<2, 3, 6, 7>(y[0], y[2]),
                 Lanes<0, 1, 4, 5>(y[1], y[3]), Lanes<2, 3, 6, 7>(y[1], y[3])};
  HalfTranspose(q);
  __m256 r[8];
  for (int c = 0; c < 4; ++c) {
    const __m512 rows = Lanes<0, 2, 1, 3>(q[c], q[c]);
    r[c] = __builtin_shufflevector(rows, rows, 0, 1, 2, 3, 4, 5, 6, 7);
    r[c + 4] = __builtin_shufflevector(rows, rows, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  for (ULONG lane = 0; lane < used; ++lane) _mm256_storeu_ps(lines[lane] + i, r[lane]);
}

// One register's peaks (channel lane c of each half) against the tracked values of its two bands, as the
// channels taken in order with "larger than the tracked value" would leave them: the largest peak above
// the tracked value (NaN never is), held by the first channel that has it. Without branches.
[[gnu::always_inline]] inline void TrackPair(__m512 peak, __mmask16 lanes, const ULONG* channels, float* tracked,
                                             ULONG* trackedChannel, int lower, int upper) {
  const __m512 held =
      _mm512_mask_mov_ps(_mm512_set1_ps(tracked[lower]), __mmask16(0xFF00), _mm512_set1_ps(tracked[upper]));
  const __mmask16 above = _mm512_mask_cmp_ps_mask(lanes, peak, held, _CMP_GT_OQ);
  // Lanes above hold their peak, the others the tracked value; no NaN is left, so the order of the
  // maxima within each half does not matter.
  __m512 largest = _mm512_mask_mov_ps(held, above, peak);
  const __mmask16 all = 0xFFFF;
  largest = _mm512_mask_max_ps(largest, all, largest,
                               __builtin_shufflevector(largest, largest, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13,
                                                       12, 15, 14));
  largest = _mm512_mask_max_ps(largest, all, largest,
                               __builtin_shufflevector(largest, largest, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14,
                                                       15, 12, 13));
  largest = _mm512_mask_max_ps(largest, all, largest, Lanes<1, 0, 3, 2>(largest, largest));
  const unsigned holders = _mm512_mask_cmp_ps_mask(above, peak, largest, _CMP_EQ_OQ);
  alignas(64) float values[16];
  _mm512_store_ps(values, largest);
  for (int half = 0; half < 2; ++half) {
    const unsigned inHalf = (holders >> (8 * half)) & 0xFFu;
    if (!inHalf) continue;
    const int band = half ? upper : lower;
    tracked[band] = values[8 * half];
    trackedChannel[band] = channels[std::countr_zero(inHalf)];
  }
}

// A block through the lagging halves; without sums (meters only) nothing is written.
template <bool kSums>
[[gnu::always_inline]] inline void RunLagged(PairedBands& bands, const PairedTables& t, float* const* lines,
                                             const float** sources, const std::size_t* steps, ULONG used,
                                             ULONG frames) {
  constexpr auto kRegs = std::make_index_sequence<kBandPairs>();
  constexpr __mmask16 kAll = 0xFFFF, kLowerOnly = 0x00FF, kUpperOnly = 0xFF00;
  const auto next8 = [&](__m512* q) __attribute__((always_inline)) {
    LoadFrames(sources, q);
    for (ULONG lane = 0; lane < 8; ++lane) sources[lane] += steps[lane];
  };
  // One frame of every lane, lanes past `used` silent.
  const auto frameAt = [&](ULONG i) __attribute__((always_inline)) {
    alignas(32) float f[8] = {};
    for (ULONG lane = 0; lane < used; ++lane) f[lane] = lines[lane][i];
    const __m256 v = _mm256_load_ps(f);
    return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
  };
  const auto storeUpper = [&](__m512 y, ULONG i) __attribute__((always_inline)) {
    alignas(64) float f[16];
    _mm512_store_ps(f, y);
    for (ULONG lane = 0; lane < used; ++lane) lines[lane][i] = f[8 + lane];
  };
  if (frames == 0) return;
  __m512 q[4];
  const bool grouped = frames >= 8;
  __m512 x;
  if (grouped) {
    next8(q);
    x = TwoFrames<0, 0>(q, q);
  } else {
    x = frameAt(0);
  }
  __m512 y = bands.Step<kSums, true>(t, x, x, kLowerOnly, kRegs);
  ULONG next = 1;  // the first frame the lower half has not taken
  for (ULONG base = 0; grouped; base += 8) {
    // q holds frames base to base + 7; the steps take frames base + 1 to base + 8 below.
    __m512 y1, y2, y3, y4, y5, y6, y7, y8;
    x = TwoFrames<1, 0>(q, q), y1 = bands.Step<kSums, false>(t, x, Carry(x, y), kAll, kRegs);
    x = TwoFrames<2, 1>(q, q), y2 = bands.Step<kSums, false>(t, x, Carry(x, y1), kAll, kRegs);
    x = TwoFrames<3, 2>(q, q), y3 = bands.Step<kSums, false>(t, x, Carry(x, y2), kAll, kRegs);
    x = TwoFrames<4, 3>(q, q), y4 = bands.Step<kSums, false>(t, x, Carry(x, y3), kAll, kRegs);
    x = TwoFrames<5, 4>(q, q), y5 = bands.Step<kSums, false>(t, x, Carry(x, y4), kAll, kRegs);
    x = TwoFrames<6, 5>(q, q), y6 = bands.Step<kSums, false>(t, x, Carry(x, y5), kAll, kRegs);
    x = TwoFrames<7, 6>(q, q), y7 = bands.Step<kSums, false>(t, x, Carry(x, y6), kAll, kRegs);
    const bool more = base + 16 <= frames;
    __m512 following[4];
    if (more) {
      next8(following);
      x = TwoFrames<0, 7>(following, q), y8 = bands.Step<kSums, false>(t, x, Carry(x, y7), kAll, kRegs);
    } else if (base + 8 < frames) {
      x = Lanes<0, 1, 5, 7>(frameAt(base + 8), q[3]), y8 = bands.Step<kSums, false>(t, x, Carry(x, y7), kAll, kRegs);
    } else {
      x = Lanes<1, 3, 5, 7>(q[3], q[3]);
      y8 = bands.Step<kSums, true>(t, x, Carry(x, y7), kUpperOnly, kRegs);
    }
    if constexpr (kSums) {
      const __m512 done[4] = {Lanes<2, 3, 6, 7>(y1, y2), Lanes<2, 3, 6, 7>(y3, y4), Lanes<2, 3, 6, 7>(y5, y6),
                              Lanes<2, 3, 6, 7>(y7, y8)};
      StoreFrames(done, lines, used, base);
    }
    y = y8;
    next = base + 9;
    if (!more) break;
    for (int c = 0; c < 4; ++c) q[c] = following[c];
  }
  for (; next <= frames; ++next) {
    const __m512 before = frameAt(next - 1);
    if (next < frames) {
      x = Lanes<0, 1, 6, 7>(frameAt(next), before);
      y = bands.Step<kSums, false>(t, x, Carry(x, y), kAll, kRegs);
    } else {
      x = before;
      y = bands.Step<kSums, true>(t, x, Carry(x, y), kUpperOnly, kRegs);
    }
    if constexpr (kSums) storeUpper(y, next - 1);
  }
}
#pragma GCC pop_options

// The tables and histories come in the form's own layout; the histories are carried on in place and the
// block's band peaks meet the tracked values, the channels in order.
__attribute__((target("avx512f"))) void FilterPairedAvx512(const float (*tableRows)[kBandPairs][16],
                                                          float (*histories)[kBandPairs][16], float* const* lines,
                                                          ULONG used, ULONG frames, bool equalize,
                                                          const ULONG* channels, float* tracked,
                                                          ULONG* trackedChannel) {
  constexpr auto kRegs = std::make_index_sequence<kBandPairs>();
  PairedTables tables;
  static_assert(sizeof tables == 3 * kBandPairs * 16 * sizeof(float));
  std::memcpy(&tables, tableRows, sizeof tables);
  alignas(64) float rows[3][kBandPairs][16];  // s1, s2, then the peaks
  std::memcpy(rows, histories, 2 * sizeof rows[0]);
  PairedBands bands;
  bands.Load(rows, kRegs);
  // Spare lanes read the same eight zeros at every step, so that the loads need no branches.
  static const float kSilentFrames[8] = {};
  const float* sources[8];
  std::size_t steps[8];
  for (ULONG lane = 0; lane < 8; ++lane) {
    sources[lane] = lane < used ? lines[lane] : kSilentFrames;
    steps[lane] = lane < used ? 8 : 0;
  }
  if (equalize) {
    RunLagged<true>(bands, tables, lines, sources, steps, used, frames);
  } else {
    RunLagged<false>(bands, tables, lines, sources, steps, used, frames);
  }
  bands.Store(rows, kRegs);
  std::memcpy(histories, rows, 2 * sizeof rows[0]);
  const __mmask16 lanes = __mmask16(((1u << used) - 1) * 0x101u);
  for (int m = 0; m < kBandPairs; ++m)
    TrackPair(_mm512_load_ps(rows[2][m]), lanes, channels, tracked, trackedChannel, m, m + kBandPairs);
}

}  // namespace

// The same arithmetic as the scalar form, with channels side by side: four (or eight) channels per pass.
// Each channel's band peaks then meet the tracked values in channel order, as the scalar form meets them.
void CFxEqualizerStage::FilterChannelLanes(ULONG frames, bool equalize, float* tracked, ULONG* trackedChannel) {
  const bool avx = dsp::WideVectors();
  const ULONG width = avx ? 8 : 4;
  ULONG channels[kMaxChannels];
  ULONG count = 0;
  for (ULONG ch = 0; ch < channels_; ++ch) {
    if (ch != kLfeChannel) channels[count++] = ch;
  }
  // Past four channels the channel-per-lane form is as fast (both are then bound by the arithmetic).
  if (count <= ULONG(kSkewedMaxChannels) && dsp::SixteenLaneVectors()) {
    for (ULONG first = 0; first < count; first += kSkewedMaxChannels) {
      const ULONG used = std::min<ULONG>(kSkewedMaxChannels, count - first);
      float* lines[kSkewedMaxChannels];
      float* w1[kSkewedMaxChannels];
      float* w2[kSkewedMaxChannels];
      const float* weights[kSkewedMaxChannels];
      for (ULONG lane = 0; lane < used; ++lane) {
        const ULONG ch = channels[first + lane];
        lines[lane] = lines_[ch];
        w1[lane] = w1_[ch];
        w2[lane] = w2_[ch];
        weights[lane] = weights_[ch];
      }
      float peaks[kSkewedMaxChannels][kBands];
      FilterSkewed(int(used), sections_, lines, frames, equalize, w1, w2, weights, peaks);
      for (ULONG lane = 0; lane < used; ++lane) {
        for (int k = 0; k < kBands; ++k) {
          if (peaks[lane][k] > tracked[k]) {
            tracked[k] = peaks[lane][k];
            trackedChannel[k] = channels[first + lane];
          }
        }
      }
    }
    return;
  }
  for (ULONG first = 0; first < count; first += width) {
    const ULONG used = std::min(width, count - first);
    static const float kSilence[kChunkFrames] = {};
    float* lines[8];
    std::fill(lines, lines + 8, const_cast<float*>(kSilence));
    float* w1[8];
    float* w2[8];
    const float* weights[8];
    for (ULONG lane = 0; lane < used; ++lane) {
      const ULONG ch = channels[first + lane];
      lines[lane] = lines_[ch];
      w1[lane] = w1_[ch];
      w2[lane] = w2_[ch];
      weights[lane] = weights_[ch];
    }
    float peaks[8][kBands];
    if (avx) {
      FilterGroupAvx(sections_, lines, used, frames, equalize, w1, w2, weights, &interleaved_[0][0], &sums_[0][0], peaks);
    } else {
      FilterGroupSse(sections_, lines, used, frames, equalize, w1, w2, weights, &interleaved_[0][0], &sums_[0][0], peaks);
    }
    for (ULONG lane = 0; lane < used; ++lane) {
      for (int k = 0; k < kBands; ++k) {
        if (peaks[lane][k] > tracked[k]) {
          tracked[k] = peaks[lane][k];
          trackedChannel[k] = channels[first + lane];
        }
      }
    }
  }
}

// Past four channels the channel-per-lane form is as fast as the skewed one (both are then bound by the
// arithmetic), and with sixteen lanes it runs two bands to a register.
bool CFxEqualizerStage::UsesPairedForm() const {
  const ULONG count = channels_ > kLfeChannel ? channels_ - 1 : channels_;
  return vectorForm_ && count > ULONG(kSkewedMaxChannels) && dsp::SixteenLaneVectors();
}

void CFxEqualizerStage::FilterPaired(ULONG frames, bool equalize, float* tracked, ULONG* trackedChannel) {
  ULONG channels[kMaxChannels];
  ULONG used = 0;
  for (ULONG ch = 0; ch < channels_; ++ch) {
    if (ch != kLfeChannel) channels[used++] = ch;
  }
  // The paired rows (see PairedBand); spare lanes hold zeros and stay silent.
  if (!pairedTablesLive_) {
    for (int m = 0; m < kPairRows; ++m) {
      for (ULONG at = 0; at < 16; ++at) {
        const int k = PairedBand(m, at);
        const ULONG lane = at % 8;
        pairedTables_[0][m][at] = lane < used ? weights_[channels[lane]][k] : 0.0f;
        pairedTables_[1][m][at] = sections_[k].a1;
        pairedTables_[2][m][at] = sections_[k].a2;
      }
    }
    pairedTablesLive_ = true;
  }
  if (!pairedHistoriesLive_) {
    for (int m = 0; m < kPairRows; ++m) {
      for (ULONG at = 0; at < 16; ++at) {
        const int k = PairedBand(m, at);
        const ULONG lane = at % 8;
        pairedHistories_[0][m][at] = lane < used ? w1_[channels[lane]][k] : 0.0f;
        pairedHistories_[1][m][at] = lane < used ? w2_[channels[lane]][k] : 0.0f;
      }
    }
    pairedHistoriesLive_ = true;
  }
  float* lines[8] = {};
  for (ULONG lane = 0; lane < used; ++lane) lines[lane] = lines_[channels[lane]];
  FilterPairedAvx512(pairedTables_, pairedHistories_, lines, used, frames, equalize, channels, tracked,
                     trackedChannel);
}

// Hands the paired form's histories back to the per-channel rows the other forms run on.
void CFxEqualizerStage::SettlePairedHistories() {
  if (!pairedHistoriesLive_) return;
  ULONG used = 0;
  for (ULONG ch = 0; ch < channels_; ++ch) {
    if (ch == kLfeChannel) continue;
    for (int k = 0; k < kBands; ++k) {
      w1_[ch][k] = pairedHistories_[0][PairedRow(k)][PairedAt(k, used)];
      w2_[ch][k] = pairedHistories_[1][PairedRow(k)][PairedAt(k, used)];
    }
    ++used;
  }
  pairedHistoriesLive_ = false;
}

void CFxEqualizerStage::UpdateMeters(const float* tracked, const ULONG* trackedChannel, bool equalize) {
  for (int k = 0; k < kBands; ++k) {
    const double sectionGain =
        equalize ? double(sections_[k].scale + weights_[0][k]) : double(sections_[k].scale);
    const double m = double(tracked[k]) * sectionGain;
    const double h = m / kMeterFullScale * double(params_->channelCurrentGains[trackedChannel[k]]);
    // Every level that reads as idle (NaN among them) is held as 0, which reads as idle too.
    const double level = h > 0.0 ? h : 0.0;
    const double leaving = history_[k][historyPosition_];
    history_[k][historyPosition_] = level;
    if (level > heldLevel_[k]) {
      heldLevel_[k] = level;
      meters_[k] = MeterEntry(level);
    } else if (leaving == heldLevel_[k] && level < leaving) {
      heldLevel_[k] = *std::max_element(history_[k], history_[k] + kHoldBlocks);
      meters_[k] = MeterEntry(heldLevel_[k]);
    }
  }
  historyPosition_ = (historyPosition_ + 1) % kHoldBlocks;
  params_->WriteMeters(meters_);
}
