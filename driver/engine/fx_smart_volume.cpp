#include "driver/engine/fx_smart_volume.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "driver/engine/fx_params.h"
#include "platform/dsp/fir.h"
#include "platform/dsp/setup.h"
#include "platform/dsp/vector_ops.h"

namespace {

#include "driver/engine/fx_loudness_weighting_taps.inc"

constexpr ULONG kWeightingTableRate = 48000;
constexpr float kNewestTapAt48k = 1.0f;
constexpr float kLimiterRelease = 10240.0f;
constexpr float kLevellerRise = 204800.0f;
constexpr float kLevellerFall = 1024.0f;
constexpr float kSmallestRelativeStep = 1.1920929e-7f;
constexpr float kInitialPreviousTarget = 8.0f;
constexpr float kLevellerDropFactor = 1.5f;
constexpr LONG kStartBlocks = 2;

// Four lanes at a time. Without NaN the largest value does not depend on the order of the comparisons;
// with one the answer depends on where it lies, so a block holding NaN always takes this scan.
float FourLanePeakOf(const float* x, ULONG n) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 lanes = _mm_setzero_ps();
  ULONG i = 0;
  for (; i + 4 <= n; i += 4) lanes = _mm_max_ps(lanes, _mm_and_ps(_mm_loadu_ps(x + i), magnitude));
  alignas(16) float four[4];
  _mm_store_ps(four, lanes);
  float peak = std::max(std::max(four[0], four[1]), std::max(four[2], four[3]));
  for (; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

constexpr std::uint32_t kInfinityBits = 0x7F800000;

__attribute__((target("avx2"), always_inline)) inline __m256i MagnitudeBits(const float* x) {
  const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  return _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFFFF));
}

// Magnitudes order as their bit patterns do, so an integer maximum over independent lanes finds the
// largest; a pattern above infinity's is a NaN. Answers the largest pattern.
__attribute__((target("avx2"))) std::uint32_t WideLargestMagnitudeBits(const float* x, ULONG n) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  ULONG i = 0;
  for (; i + 32 <= n; i += 32) {
    a = _mm256_max_epu32(a, MagnitudeBits(x + i));
    b = _mm256_max_epu32(b, MagnitudeBits(x + i + 8));
    c = _mm256_max_epu32(c, MagnitudeBits(x + i + 16));
    d = _mm256_max_epu32(d, MagnitudeBits(x + i + 24));
  }
  for (; i + 8 <= n; i += 8) a = _mm256_max_epu32(a, MagnitudeBits(x + i));
  a = _mm256_max_epu32(_mm256_max_epu32(a, b), _mm256_max_epu32(c, d));
  __m128i four = _mm_max_epu32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  four = _mm_max_epu32(four, _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 0, 3, 2)));
  four = _mm_max_epu32(four, _mm_shuffle_epi32(four, _MM_SHUFFLE(2, 3, 0, 1)));
  std::uint32_t largest = std::uint32_t(_mm_cvtsi128_si32(four));
  for (; i < n; ++i) largest = std::max(largest, std::bit_cast<std::uint32_t>(x[i]) & 0x7FFFFFFFu);
  return largest;
}

// The peak of x[0..n-1] from its largest magnitude pattern; with a NaN among them the four-lane scan answers.
float PeakFromBits(std::uint32_t largest, const float* x, ULONG n) {
  return largest <= kInfinityBits ? std::bit_cast<float>(largest) : FourLanePeakOf(x, n);
}

float PeakOf(const float* x, ULONG n) {
  return dsp::WideVectors() ? PeakFromBits(WideLargestMagnitudeBits(x, n), x, n) : FourLanePeakOf(x, n);
}

// The largest of x[0..n-1] and zero, NaN passed over. That is what a scan in order with std::max from
// zero answers (its running value is never NaN), so lanes in any order give the same; the entries are
// never negative zero.
float LargestSkippingNan(const float* x, ULONG n) {
  __m128 lanes = _mm_setzero_ps();
  ULONG i = 0;
  // The entry comes first: where it is NaN the lane keeps its value.
  for (; i + 4 <= n; i += 4) lanes = _mm_max_ps(_mm_loadu_ps(x + i), lanes);
  lanes = _mm_max_ps(lanes, _mm_movehl_ps(lanes, lanes));
  lanes = _mm_max_ps(lanes, _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(1, 1, 1, 1)));
  float largest = _mm_cvtss_f32(lanes);
  for (; i < n; ++i) largest = std::max(largest, x[i]);
  return largest;
}

SHORT SaturateToShort(float x) {
  if (!(x < 32767.0f)) return std::isnan(x) ? 0 : 32767;
  if (x <= -32768.0f) return -32768;
  return SHORT(x);
}

}  // namespace

CFxSmartVolume::CFxSmartVolume(ULONG channels, ULONG blockFrames, CFxParams* params, ULONG vectorFlag)
    : params_(params),
      channels_(std::min<ULONG>(channels, kMaxChannels)),
      blockFrames_(blockFrames),
      vectorForm_(vectorFlag) {
  std::fill(std::begin(gain_), std::end(gain_), 1.0f);
  std::fill(std::begin(target_), std::end(target_), 1.0f);
  std::fill(std::begin(previousTarget_), std::end(previousTarget_), 1.0f);
  std::fill(std::begin(volume_), std::end(volume_), 1.0f);
  std::fill(std::begin(previousVolume_), std::end(previousVolume_), 1.0f);
  std::fill(std::begin(firstBlock_), std::end(firstBlock_), true);
  ClearHistories();
}

CFxSmartVolume::~CFxSmartVolume() { Free(); }

void CFxSmartVolume::ClearHistories() {
  std::fill(&inputHistory_[0][0], &inputHistory_[0][0] + kMaxChannels * kHistoryBlocks, 0.0f);
  std::fill(&weightedHistory_[0][0], &weightedHistory_[0][0] + kMaxChannels * kHistoryBlocks, 0.0f);
  std::fill(&inputGroupPeak_[0][0], &inputGroupPeak_[0][0] + kMaxChannels * kGroups, 0.0f);
  std::fill(&weightedGroupPeak_[0][0], &weightedGroupPeak_[0][0] + kMaxChannels * kGroups, 0.0f);
  std::fill(std::begin(inputNans_), std::end(inputNans_), 0);
  std::fill(std::begin(weightedNans_), std::end(weightedNans_), 0);
}

// Without NaN the largest value does not depend on the order of the comparisons; with one the scan
// keeps the order it always had.
float CFxSmartVolume::RingPeak(const HistoryRing& ring) {
  if (*ring.nans) return *std::max_element(ring.entries, ring.entries + kHistoryBlocks);
  return LargestSkippingNan(ring.groupPeaks, kGroups);
}

// A group's peak is read only while the ring holds no NaN, and it is the group's largest entry whenever
// the group holds none. Unless the entry written over held that value, the new one is the larger of it and
// the value written.
void CFxSmartVolume::WriteRing(const HistoryRing& ring, ULONG at, float value) {
  const float old = ring.entries[at];
  float& groupPeak = ring.groupPeaks[at / kGroupBlocks];
  const bool clean = *ring.nans == 0;
  *ring.nans += int(std::isnan(value)) - int(std::isnan(old));
  ring.entries[at] = value;
  if (clean && old < groupPeak && !std::isnan(value)) {
    groupPeak = std::max(groupPeak, value);
  } else {
    groupPeak = LargestSkippingNan(ring.entries + (at - at % kGroupBlocks), kGroupBlocks);
  }
}

void CFxSmartVolume::WeightingTaps(ULONG rate, float* taps) {
  const float* table = rate == kWeightingTableRate ? kFxLoudnessWeighting48k : kFxLoudnessWeightingOther;
  for (int k = 0; k < kFxLoudnessWeightingTaps; ++k) taps[k] = 2.0f * table[k];
  if (rate == kWeightingTableRate) taps[0] = kNewestTapAt48k;
}

LONG CFxSmartVolume::Init(ULONG rate) {
  if (initialised_) return 1;
  float taps[kFxLoudnessWeightingTaps];
  WeightingTaps(rate, taps);
  weighted_ = static_cast<float*>(FxAlloc(blockFrames_ * sizeof(float)));
  if (!weighted_) return 0;
  for (ULONG ch = 0; ch < channels_; ++ch) {
    weighting_[ch] = dsp::CreateFirFilter(taps, kFxLoudnessWeightingTaps);
    if (!weighting_[ch]) {
      Free();
      return 0;
    }
  }
  rate_ = rate;
  std::fill(std::begin(longPeak_), std::end(longPeak_), 0.0f);
  std::fill(std::begin(shortPeak_), std::end(shortPeak_), 0.0f);
  std::fill(std::begin(weightedPeak_), std::end(weightedPeak_), 0.0f);
  ClearHistories();
  std::fill(std::begin(previousTarget_), std::end(previousTarget_), kInitialPreviousTarget);
  std::copy(std::begin(volume_), std::end(volume_), previousVolume_);
  std::fill(std::begin(firstBlock_), std::end(firstBlock_), true);
  position_ = 0;
  startCountdown_ = kStartBlocks;
  initialised_ = true;
  return 1;
}

void CFxSmartVolume::Free() {
  for (dsp::FirFilter*& filter : weighting_) {
    dsp::DestroyFirFilter(filter);
    filter = nullptr;
  }
  FxFree(weighted_);
  weighted_ = nullptr;
  initialised_ = false;
}

void CFxSmartVolume::SetMode(LONG mode) {
  mode_ = mode;
  startCountdown_ = kStartBlocks;
  std::fill(std::begin(firstBlock_), std::end(firstBlock_), true);
}

void CFxSmartVolume::RequestMode(LONG mode) {
  requestedMode_.Write([&](LONG& requested, bool) { requested = mode; });
}

void CFxSmartVolume::SetVolumes(const float* volumes) {
  if (!std::all_of(volumes, volumes + kMaxChannels, [](float v) { return std::isfinite(v); })) return;
  std::copy(volumes, volumes + kMaxChannels, volume_);
  if (mode_ != 0) {
    volumeChanged_ = true;
  } else {
    std::fill(std::begin(firstBlock_), std::end(firstBlock_), true);
  }
}

void CFxSmartVolume::Process(float* const* lines, ULONG frames) {
  if (!initialised_) return;
  if (requestedMode_.Take()) SetMode(requestedMode_.Active());
  float* pieces[kMaxChannels];
  for (ULONG done = 0; done < frames; done += blockFrames_) {
    for (ULONG ch = 0; ch < channels_; ++ch) pieces[ch] = lines[ch] + done;
    ProcessBlock(pieces, std::min(blockFrames_, frames - done));
  }
}

void CFxSmartVolume::ProcessBlock(float* const* lines, ULONG frames) {
  if (frames == 0) return;
  const bool leveller = mode_ != 0;
  for (ULONG ch = 0; ch < channels_; ++ch) {
    float ratio = 1.0f;
    if (leveller && volumeChanged_) {
      ratio = volume_[ch] / previousVolume_[ch];
      previousVolume_[ch] = volume_[ch];
      // From or to silence the ratio means nothing.
      if (!(ratio >= 0.0f) || !std::isfinite(ratio)) ratio = 1.0f;
    }
    target_[ch] =
        leveller ? LevellerTarget(ch, lines[ch], frames, ratio) : LimiterTarget(ch, PeakOf(lines[ch], frames));
    Ramp(ch, lines[ch], frames);
  }
  position_ = (position_ + 1) % kHistoryBlocks;
  if (leveller && startCountdown_ > 0) --startCountdown_;
  if (leveller) volumeChanged_ = false;
}

// The largest of the kShortHoldBlocks input peaks up to and including the current position, NaN passed
// over. The window moved on by one entry since the last block's short peak: unless the entry that left
// held that value, the new largest is the larger of it and the entry that came in.
float CFxSmartVolume::HeldPeak(ULONG ch) const {
  const float* history = inputHistory_[ch];
  const float held = shortPeak_[ch];
  const float left = history[(position_ + kHistoryBlocks - kShortHoldBlocks) % kHistoryBlocks];
  if (!(left >= held)) return std::max(held, history[position_]);
  const int first = int(position_) + 1 - kShortHoldBlocks;
  if (first >= 0) return LargestSkippingNan(history + first, kShortHoldBlocks);
  return std::max(LargestSkippingNan(history, position_ + 1),
                  LargestSkippingNan(history + kHistoryBlocks + first, ULONG(-first)));
}

float CFxSmartVolume::LimiterTarget(ULONG ch, float peak) {
  WriteRing(InputRing(ch), position_, peak);
  shortPeak_[ch] = HeldPeak(ch);
  const float ceiling = float(params_->outputCeiling);
  float target = volume_[ch];
  if (ceiling < volume_[ch] * shortPeak_[ch]) target = ceiling / shortPeak_[ch];
  return std::max(target, 0.0f);
}

float CFxSmartVolume::LevellerTarget(ULONG ch, const float* line, ULONG frames, float ratio) {
  // The filter hands back its inputs' and outputs' largest magnitude patterns, so neither is read again.
  std::uint32_t inputBits = 0;
  const std::uint32_t weightedBits =
      dsp::ProcessFirFilterLargestMagnitude(weighting_[ch], line, weighted_, frames, &inputBits);
  const float peak = PeakFromBits(inputBits, line, frames);
  const float weightedBlockPeak =
      startCountdown_ != kStartBlocks ? PeakFromBits(weightedBits, weighted_, frames) : 0.0f;

  const HistoryRing inputs = InputRing(ch);
  const HistoryRing weighted = WeightedRing(ch);
  longPeak_[ch] = std::max(peak, RingPeak(inputs));
  WriteRing(inputs, position_, peak);
  shortPeak_[ch] = HeldPeak(ch);
  weightedPeak_[ch] = std::max(weightedBlockPeak, RingPeak(weighted));
  WriteRing(weighted, position_, weightedBlockPeak);

  const float ceiling = float(params_->outputCeiling);
  float target;
  if (weightedPeak_[ch] > 0.0f) {
    const float limit = ceiling / longPeak_[ch];
    const float level = LevelFor(ch, ceiling);
    if (limit >= level) {
      target = level;
      if (previousTarget_[ch] / kLevellerDropFactor > level) firstBlock_[ch] = true;
    } else {
      target = limit;
      if (gain_[ch] > limit) firstBlock_[ch] = true;
    }
    target = std::min(target, kMaxLevellerGain);
    if (ratio != 1.0f) {
      target = std::min(target, ratio * gain_[ch]);
      firstBlock_[ch] = true;
    }
  } else {
    target = volume_[ch] * volume_[ch];
  }
  if (startCountdown_ > 0) firstBlock_[ch] = true;
  previousTarget_[ch] = target;
  return target;
}

// The weighted peak is the largest over 200 blocks and seldom moves, so the level is kept until the
// volume, the ceiling or that peak changes: the same bits in give the same bits out.
float CFxSmartVolume::LevelFor(ULONG ch, float ceiling) {
  const LevelInputs inputs{std::bit_cast<std::uint32_t>(volume_[ch]), std::bit_cast<std::uint32_t>(ceiling),
                           std::bit_cast<std::uint32_t>(weightedPeak_[ch])};
  if (!levelKnown_[ch] || !(inputs == levelInputs_[ch])) {
    levelInputs_[ch] = inputs;
    level_[ch] = float(double(volume_[ch]) * std::sqrt(double(ceiling) / double(weightedPeak_[ch])));
    levelKnown_[ch] = true;
  }
  return level_[ch];
}

void CFxSmartVolume::Ramp(ULONG ch, float* line, ULONG frames) {
  float g = gain_[ch];
  const float t = target_[ch];
  const bool leveller = mode_ != 0;
  const float n = float(frames);
  if (g != t) {
    float step;
    if (g < t) {
      step = (t - g) / (firstBlock_[ch] ? n : leveller ? kLevellerRise : kLimiterRelease);
    } else {
      step = -(g - t) / (firstBlock_[ch] || !leveller ? n : kLevellerFall);
    }
    const float smallest = g * kSmallestRelativeStep;
    if (std::fabs(step) < smallest) step = step < 0.0f ? -smallest : smallest;
    if (vectorForm_) {
      RampFourLane(line, frames, g, t, step);
      g += step * n;
      g = step > 0.0f ? std::min(g, t) : std::max(g, t);
    } else {
      for (ULONG i = 0; i < frames; ++i) {
        line[i] *= g;
        g += step;
        g = step > 0.0f ? std::min(g, t) : std::max(g, t);
      }
    }
  } else if (vectorForm_) {
    // A settled gain: the ramp's lanes would all hold it.
    dsp::Scale(line, g, line, frames);
  } else {
    for (ULONG i = 0; i < frames; ++i) line[i] *= g;
  }
  gain_[ch] = g;
  params_->channelCurrentGains[ch] = g;
  params_->channelOutputLevels[ch] = SaturateToShort(shortPeak_[ch] * g);
  firstBlock_[ch] = false;
}

// Gains g, g + s, g + 2s, g + 3s for each four samples, moved on by 4s and clamped to the target with a
// lane minimum (rising) or maximum (falling). The gains move one way, so once one reaches the target its
// unclamped run stays beyond it: clamping a copy gives the same values and keeps the clamp out of the
// chain of additions.
void CFxSmartVolume::RampFourLane(float* line, ULONG frames, float gain, float target, float step) {
  const bool rising = step > 0.0f;
  const __m128 targets = _mm_set1_ps(target);
  const __m128 advance = _mm_set1_ps(4.0f * step);
  __m128 gains = _mm_add_ps(_mm_set1_ps(gain), _mm_mul_ps(_mm_set1_ps(step), _mm_setr_ps(0, 1, 2, 3)));
  const auto clamped = [&] { return rising ? _mm_min_ps(gains, targets) : _mm_max_ps(gains, targets); };
  ULONG i = 0;
  for (; i + 4 <= frames; i += 4) {
    _mm_storeu_ps(line + i, _mm_mul_ps(_mm_loadu_ps(line + i), clamped()));
    gains = _mm_add_ps(gains, advance);
  }
  alignas(16) float rest[4];
  _mm_store_ps(rest, clamped());
  for (int lane = 0; i < frames; ++i, ++lane) line[i] *= rest[lane];
}
