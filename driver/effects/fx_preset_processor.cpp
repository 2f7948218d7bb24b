/*
 * Setters stage values and raise flags, and UpdateParams passes them to the band filters at the
 * start of each Process. Process then works in passes over whole scratch buffers, which grow with
 * the largest block seen. Between blocks only the envelope value and the filters' own state carry
 * over. A failed allocation or filter run sets errorState_ and returns 0 before any output is
 * written.
 */
#include "driver/effects/fx_preset_processor.h"

#include <cmath>

CFxPresetProcessor::CFxPresetProcessor() {
  if (!AllocateBuffers(kInitialCapacity)) errorState_ = -1;
}

CFxPresetProcessor::~CFxPresetProcessor() { FreeBuffers(); }

bool CFxPresetProcessor::AllocateBuffers(LONG frames) {
  // The old contents are lost here, which is fine because each block refills the buffers before
  // reading them. On failure the remaining pointers stay null.
  FreeBuffers();
  for (float*& buffer : buffers_) {
    buffer = static_cast<float*>(FxAlloc(size_t(frames) * sizeof(float)));
    if (!buffer) return false;
  }
  return true;
}

void CFxPresetProcessor::FreeBuffers() {
  for (float*& buffer : buffers_) {
    FxFree(buffer);
    buffer = nullptr;
  }
}

void CFxPresetProcessor::SetLowPass(float alpha, float beta) {
  if (errorState_) return;
  lowPassNumerator_[0] = alpha;
  lowPassDenominator_[0] = 1.0f;
  // The denominator holds the feedback terms moved to the output's side, y - beta y[-1] = alpha x,
  // hence the minus sign.
  lowPassDenominator_[1] = -beta;
  changeFlags_ |= kLowPassChanged;
}

void CFxPresetProcessor::SetResonator(int index, float k, float c1, float c2) {
  if (errorState_ || index < 0 || index > 2) return;
  float* b = resonatorNumerator_[index];
  float* a = resonatorDenominator_[index];
  b[0] = k;
  b[1] = 0.0f;
  b[2] = -k;
  a[0] = 1.0f;
  a[1] = -c1;
  a[2] = -c2;
  // The shift relies on the three resonator flags being adjacent bits: index 2 gives 0x2 << 2 =
  // 0x8.
  changeFlags_ |= kResonator1Changed << index;
}

void CFxPresetProcessor::SetDynamics(float fall, float rise, float level, float spare, float inputGain) {
  if (errorState_) return;
  fall_ = fall;
  rise_ = rise;
  level_ = level;
  spare_ = spare;
  inputGain_ = inputGain;
  changeFlags_ |= kDynamicsChanged;
}

void CFxPresetProcessor::SetGain(float gain) {
  outputGain_ = gain;
  changeFlags_ |= kGainChanged;
}

LONG CFxPresetProcessor::UpdateParams() {
  LONG result = (changeFlags_ & (kGainChanged | kDynamicsChanged)) ? 1 : 0;
  if (changeFlags_ & kLowPassChanged) {
    for (Filter f : {kLowPass1, kLowPass2}) {
      filters_[f].SetCoefficients(lowPassNumerator_, 1, lowPassDenominator_, 2);
      filters_[f].UpdateParams();
    }
    result = 1;
  }
  for (int r = 0; r < 3; ++r) {
    if (!(changeFlags_ & (kResonator1Changed << r))) continue;
    // This needs the resonators to stay consecutive in the Filter enum.
    CFxBandFilter& filter = filters_[kResonator1 + r];
    filter.SetCoefficients(resonatorNumerator_[r], 3, resonatorDenominator_[r], 3);
    filter.UpdateParams();
    result = 1;
  }
  changeFlags_ = 0;
  return result;
}

ULONG CFxPresetProcessor::Process(float* const* input, float* const* output, ULONG frames) {
  if (errorState_) return 0;
  UpdateParams();
  const LONG n = LONG(frames);
  if (n > capacity_) {
    if (!AllocateBuffers(n)) {
      FreeBuffers();
      errorState_ = -1;
      return 0;
    }
    // Raised only after the allocation succeeded, so capacity_ never exceeds what the buffers
    // hold.
    capacity_ = n;
  }
  float* const mid = buffers_[kMid];
  float* const low = buffers_[kLowPassed];
  float* const sum = buffers_[kSum];
  float* const env = buffers_[kEnvelope];
  float* const added = buffers_[kAdded];
  for (LONG i = 0; i < n; ++i) mid[i] = (input[0][i] + input[1][i]) * inputGain_;
  // A band filter that lost its coefficient memory filters nothing; the buffers would hold stale data.
  bool filtered = filters_[kLowPass1].Filter(mid, low, n) == n && filters_[kLowPass2].FilterInPlace(low, n) == n;
  // All three resonators read the same twice low-passed signal, so this must follow both
  // low-passes. The && skips the remaining filters after a failure.
  for (int r = 0; r < 3; ++r) filtered = filtered && filters_[kResonator1 + r].Filter(low, buffers_[kBand1 + r], n) == n;
  if (!filtered) {
    errorState_ = -1;
    return 0;
  }
  for (LONG i = 0; i < n; ++i) {
    sum[i] = buffers_[kBand1][i] + buffers_[kBand2][i] + buffers_[kBand3][i];
    env[i] = std::fabs(sum[i]);
  }

  const float rate = float(inputFormat_.Format.nSamplesPerSec);
  // A larger rate value means a faster envelope: at 48000 Hz, 10 gives exp(-0.208), about 0.81 of
  // the previous value kept per sample, while 100 keeps about 0.12.
  const float up = std::exp(-1000.0f * rise_ / rate);
  const float down = std::exp(-1000.0f * fall_ / rate);
  float previous = envelopeState_;
  for (LONG i = 0; i < n; ++i) {
    // A sample above the envelope uses the rise factor, others the fall factor. The magnitude is
    // overwritten by its smoothed value.
    env[i] = previous < env[i] ? (1 - up) * env[i] + up * previous : (1 - down) * env[i] + down * previous;
    previous = env[i];
  }
  if (n > 0) envelopeState_ = previous;

  // A level of 1 gives a scale of exactly 1, and 21 gives 10.
  const float scale = std::pow(10.0f, (level_ - 1.0f) / 20.0f);
  for (LONG i = 0; i < n; ++i) {
    env[i] *= scale;
    // Louder bass is turned down more: a scaled envelope of 0.25 leaves 0.75 of the sum.
    sum[i] *= 1.0f - env[i];
    added[i] = sum[i] * outputGain_;
    // The mid signal was taken earlier and each input sample is read before its output is written,
    // so each output channel may share its input channel's buffer.
    output[0][i] = input[0][i] + added[i];
    output[1][i] = input[1][i] + added[i];
  }
  return frames;
}
