#include "driver/engine/fx_equalizer_stage.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_params.h"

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
  for (int k = 0; k < kBands; ++k) {
    laneA1_[k] = sections_[k].a1;
    laneA2_[k] = sections_[k].a2;
    laneInput_[k] = 1.0f;
  }
  params_->bandGainChangeMask |= (1u << kMaxChannels) - 1;
  for (auto& row : weights_) std::fill(row + kBands, row + kLanes, kSpareLaneWeight);
  std::fill(&w1_[0][0], &w1_[0][0] + kMaxChannels * kLanes, 0.0f);
  std::fill(&w2_[0][0], &w2_[0][0] + kMaxChannels * kLanes, 0.0f);
}

void CFxEqualizerStage::ResetMeters() {
  std::fill(std::begin(meters_), std::end(meters_), kFxIdleMeter);
  std::fill(&history_[0][0], &history_[0][0] + kBands * kHoldBlocks, kFxIdleMeter);
  historyPosition_ = 0;
}

void CFxEqualizerStage::Process(ULONG frames) {
  if (!params_) return;
  const bool equalize = params_->equalizerEnable != 0;
  if (!equalize && !params_->meterEnable) return;
  TakeChangedGains();

  float tracked[kBands] = {};
  ULONG trackedChannel[kBands] = {};
  for (ULONG ch = 0; ch < channels_; ++ch) {
    if (ch == kLfeChannel) continue;
    if (vectorForm_) {
      FilterFourLane(ch, frames, equalize, tracked, trackedChannel);
    } else {
      FilterScalar(ch, frames, equalize, tracked, trackedChannel);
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
    if (finite) std::copy(weights, weights + kBands, weights_[ch]);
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

// The same arithmetic, four bands at a time. The recursions run over a chunk first and keep the weighted
// band outputs; they are then added to each sample one by one in band order, as the scalar form adds
// them, so both forms round alike.
void CFxEqualizerStage::FilterFourLane(ULONG ch, ULONG frames, bool equalize, float* tracked,
                                       ULONG* trackedChannel) {
  constexpr int kGroups = kLanes / 4;
  float* line = lines_[ch];
  __m128 a1[kGroups], a2[kGroups], inputMask[kGroups], weight[kGroups], s1[kGroups], s2[kGroups],
      peak[kGroups];
  const __m128 zero = _mm_setzero_ps();
  for (int g = 0; g < kGroups; ++g) {
    a1[g] = _mm_load_ps(laneA1_ + 4 * g);
    a2[g] = _mm_load_ps(laneA2_ + 4 * g);
    inputMask[g] = _mm_cmpneq_ps(_mm_load_ps(laneInput_ + 4 * g), zero);
    weight[g] = _mm_load_ps(weights_[ch] + 4 * g);
    s1[g] = _mm_load_ps(w1_[ch] + 4 * g);
    s2[g] = _mm_load_ps(w2_[ch] + 4 * g);
    peak[g] = zero;
  }
  for (ULONG start = 0; start < frames; start += kChunkFrames) {
    const ULONG n = std::min<ULONG>(kChunkFrames, frames - start);
    float* x = line + start;
    for (ULONG i = 0; i < n; ++i) {
      const __m128 input = _mm_set1_ps(x[i]);
      for (int g = 0; g < kGroups; ++g) {
        const __m128 laneInput = _mm_and_ps(input, inputMask[g]);
        const __m128 w =
            _mm_sub_ps(_mm_sub_ps(laneInput, _mm_mul_ps(s1[g], a1[g])), _mm_mul_ps(s2[g], a2[g]));
        const __m128 b = _mm_sub_ps(w, s2[g]);
        _mm_store_ps(products_[i] + 4 * g, _mm_mul_ps(b, weight[g]));
        peak[g] = _mm_max_ps(peak[g], b);
        s2[g] = s1[g];
        s1[g] = w;
      }
    }
    if (!equalize) continue;
    for (ULONG i = 0; i < n; ++i) {
      float y = x[i];
      for (int k = 0; k < kBands; ++k) y += products_[i][k];
      x[i] = y;
    }
  }
  alignas(16) float peaks[kLanes];
  for (int g = 0; g < kGroups; ++g) {
    _mm_store_ps(w1_[ch] + 4 * g, s1[g]);
    _mm_store_ps(w2_[ch] + 4 * g, s2[g]);
    _mm_store_ps(peaks + 4 * g, peak[g]);
  }
  for (int k = 0; k < kBands; ++k) {
    if (peaks[k] > tracked[k]) {
      tracked[k] = peaks[k];
      trackedChannel[k] = ch;
    }
  }
}

void CFxEqualizerStage::UpdateMeters(const float* tracked, const ULONG* trackedChannel, bool equalize) {
  for (int k = 0; k < kBands; ++k) {
    const double sectionGain =
        equalize ? double(sections_[k].scale + weights_[0][k]) : double(sections_[k].scale);
    const double m = double(tracked[k]) * sectionGain;
    const double h = m / kMeterFullScale * double(params_->channelCurrentGains[trackedChannel[k]]);
    history_[k][historyPosition_] = MeterEntry(h);
    meters_[k] = *std::max_element(history_[k], history_[k] + kHoldBlocks);
  }
  historyPosition_ = (historyPosition_ + 1) % kHoldBlocks;
  params_->WriteMeters(meters_);
}
