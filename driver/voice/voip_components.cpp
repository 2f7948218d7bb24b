/*
 * Implements the delay lines, the start values of the activity detector and the gain control. Both
 * delays keep old samples in front of the current block in one buffer and shift them down by the
 * previous block's length, so block sizes may vary up to the constructed limit. The gain control
 * works in short steps and hands the whole block to the limiter.
 */
#include "driver/voice/voip_components.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/vector_math.h"
#include "platform/dsp/vector_ops.h"

CSampleDelay::CSampleDelay(LONG delay, LONG blockLength)
    : delay_(delay), capacity_(blockLength), blockLength_(blockLength) {
  if (delay >= 0 && blockLength >= 0)
    buffer_.Allocate(std::size_t(delay) + std::size_t(blockLength), kSampTag);
}

LONG CSampleDelay::Push(const float* input, LONG n) {
  n = std::clamp(n, LONG(0), capacity_);
  float* buffer = buffer_.Data();
  // blockLength_ is still the previous block's length here. With a delay of 3 and a previous block
  // 1 2 3 4, the samples 2 3 4 move to the front, and the next output starts 2 3 4 5.
  dsp::Move(buffer + blockLength_, buffer, std::size_t(delay_));
  dsp::Copy(input, buffer + delay_, std::size_t(n));
  blockLength_ = n;
  return n;
}

CFractionalDelay::CFractionalDelay(float delay, LONG blockLength, LONG order, bool integerCopy)
    : right_((order + 1) / 2),
      left_(order / 2),
      integer_(delay >= 0.0f ? LONG(delay) : 0),
      fraction_(delay - float(integer_)),
      historyLength_(right_ + std::max(left_, integer_)),
      capacity_(blockLength),
      blockLength_(blockLength) {
  if (delay < 0.0f || order < 1 || blockLength < 0) return;
  const std::size_t n = std::size_t(blockLength);
  if (!coefficients_.Allocate(std::size_t(order) + 1, kSampTag) ||
      !history_.Allocate(std::size_t(historyLength_) + n, kSampTag) || !output_.Allocate(n, kSampTag) ||
      (integerCopy && !integerCopy_.Allocate(n, kSampTag)))
    return;
  // The Lagrange basis on the nodes -left .. right, at the fraction.
  for (LONG i = -left_; i <= right_; ++i) {
    // For order 1 and fraction 0.25 the nodes are 0 and 1 and the weights 0.75 and 0.25. A zero
    // fraction gives weight 1 at node 0 and 0 elsewhere.
    double c = 1.0;
    for (LONG j = -left_; j <= right_; ++j)
      if (j != i) c *= (double(fraction_) - j) / double(i - j);
    coefficients_[std::size_t(i + left_)] = float(c);
  }
  valid_ = true;
}

LONG CFractionalDelay::Process(const float* input, LONG n) {
  n = std::clamp(n, LONG(0), capacity_);
  float* history = history_.Data();
  dsp::Move(history + blockLength_, history, std::size_t(historyLength_));
  dsp::Copy(input, history + historyLength_, std::size_t(n));
  blockLength_ = n;
  if (integerCopy_.Data())
    dsp::Copy(history + historyLength_ - right_ - integer_, integerCopy_.Data(), std::size_t(n));
  const std::size_t taps = coefficients_.Count();
  for (LONG k = 0; k < n; ++k)
    output_[std::size_t(k)] = dsp::DotProduct(coefficients_.Data(), history + k, taps);
  return n;
}

// The slow level and the floor start high, so at first the fast level must pass about 0.21 of full
// scale to count as active.
CLevelDetector::CLevelDetector(LONG rate, float fullScale)
    : fastRelease_(rate == 8000 ? 0.998002f : 0.999000f),
      slowRelease_(rate == 8000 ? 0.992218f : 0.996101f),
      floorRise_(0.999908f),
      offset_(fullScale * 0.01f),
      slow_(fullScale * 0.1f),
      floor_(fullScale * 0.1f) {}

CVoiceAgc::CVoiceAgc(LONG rate, float blockMs, float targetDbfs, float fullScale)
    : targetLevel_(targetDbfs + 20.0f * std::log10(fullScale)),
      floorLevel_(20.0f * std::log10(fullScale) - 40.0f),
      blockLength_(LONG(float(rate) * blockMs * 0.001f + 0.5f)),
      subBlockLength_(std::max(LONG(float(rate) * 0.004f + 0.5f), LONG(1))),
      limiter_(rate, fullScale) {}

void CVoiceAgc::Process(const float* input, float* output) {
  constexpr float kDecibelToLog = 0.115129255f;  // ln(10) / 20
  const LONG m = subBlockLength_;
  LONG at = 0;
  for (; at + m <= blockLength_; at += m) {
    const float e = dsp::Energy(input + at, std::size_t(m));
    // A rise takes 80 % of the new energy and a fall 20 %.
    power_ = e < power_ ? 0.8f * power_ + 0.2f * e : 0.2f * power_ + 0.8f * e;
    const float level = 10.0f * std::log10(power_ / float(m));
    // Zero power gives a level of minus infinity, which ends in this branch and never reaches the
    // exponential.
    if (level < floorLevel_) {
      gain_ = gain_ > 1.0f ? 0.9f * gain_ : 1.0f;
    } else {
      const float target = std::exp((targetLevel_ - level) * kDecibelToLog);
      // From gain 1 with target 2 this gives 1.015.
      gain_ = 0.985f * (gain_ - target) + target;
    }
    dsp::Scale(input + at, gain_, output + at, std::size_t(m));
  }
  dsp::Scale(input + at, gain_, output + at,
             std::size_t(blockLength_ - at));  // a block of whole sub-blocks has none
  limiter_.Process(output, blockLength_);
}
