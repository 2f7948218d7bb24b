/*
 * Turns a frame of two microphones into one output through two cascaded adaptive filters and a
 * spectral gain. ProcessFrame pre-emphasises both inputs, derives a per-sample step control from
 * their band envelopes, and passes the first filter's error to the second as its input, with the
 * delayed primary as the second's target. The second error and the reference are de-emphasised and
 * go to SpectralStage. Emphasis memories, envelopes, energies, taps and the delay line carry over
 * between frames, so frames must arrive in order.
 */
#include "driver/voice/voip_enc.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/vector_ops.h"

namespace {

// Sixth-order band-pass, 340 to 3400 Hz.
constexpr float kBandPass16kB[7] = {0.088632934f, 0.0f, -0.265898794f, 0.0f,
                                    0.265898794f, 0.0f, -0.088632934f};
constexpr float kBandPass16kA[7] = {1.0f,         -3.310442924f, 4.576572895f, -3.647059441f,
                                    1.908817768f, -0.593625307f, 0.067948759f};
constexpr float kBandPass8kB[7] = {0.469267160f, 0.0f, -1.407801509f, 0.0f,
                                   1.407801509f, 0.0f, -0.469267160f};
constexpr float kBandPass8kA[7] = {1.0f,         -0.409914941f, -1.478051424f, 0.313266635f,
                                   0.966937780f, -0.092468150f, -0.219473362f};

// The blocking filter's starting point, delay 0 first: the right microphone as the left one reaches it.
constexpr float kInitialTaps16k[24] = {0.00632f,  -0.011228f, 0.021884f,  -0.02306f, 0.122406f,  0.140992f,
                                       0.028735f, 0.020314f,  0.016615f,  0.002396f, -0.016439f, 0.021366f,
                                       0.000088f, -0.003164f, -0.008161f, 0.000327f, 0.000288f,  0.000906f,
                                       0.002394f, 0.004784f,  0.004794f,  0.002452f, 0.003622f,  0.001988f};
constexpr float kInitialTaps8k[24] = {0.011718f,  -0.0156f,   0.184418f,  0.144807f, -0.01091f, 0.017437f,
                                      -0.001109f, -0.005907f, -0.002049f, 0.007374f, 0.007513f, 0.006592f,
                                      0.000909f,  0.003432f,  0.002675f,  0.00132f,  0.000799f, 0.00388f,
                                      0.002635f,  0.003416f,  0.001946f,  0.003074f, 0.00341f,  0.002616f};

// Shared by both emphasis functions, which undo each other only while they use the same value.
constexpr float kEmphasis = 0.95f;
constexpr float kUpperRatio = 2.828f, kLowerRatio = 1.414f;
// A ratio of energies, so 4 is about 6 dB; it serves both the time-domain and the spectral talker
// decision.
constexpr float kStage2Threshold = 4.0f;
constexpr float kSmallFloor = 1e-6f;

// `out` must not be `in`: `last` is read from in[i] after out[i] is written, so working in place
// would feed the output back.
void PreEmphasise(const float* in, float* out, LONG n, float& last) {
  for (LONG i = 0; i < n; ++i) {
    out[i] = in[i] - kEmphasis * last;
    last = in[i];
  }
}

// Works in place and keeps the last output, not the last input, which makes it the inverse: 1, 0,
// 0 is pre-emphasised to 1, -0.95, 0 and comes back as 1, 0, 0.
void DeEmphasise(float* x, LONG n, float& last) {
  for (LONG i = 0; i < n; ++i) {
    x[i] += kEmphasis * last;
    last = x[i];
  }
}

}  // namespace

// Between the limits the ratio maps linearly: 2.0 gives (2.0 - 1.414) / 1.414, about 0.41.
float EncBlockingStepControl(float r) {
  if (r > kUpperRatio) return 1.0f;
  if (r < kLowerRatio) return 0.0f;
  return (r - kLowerRatio) / (kUpperRatio - kLowerRatio);
}

// Any rate other than 16000 gets the 8 kHz coefficients.
bool InitEncBandPass(CVoipIirFilter& filter, LONG innerRate) {
  const bool full = innerRate == 16000;
  return filter.Init(full ? kBandPass16kB : kBandPass8kB, 7, full ? kBandPass16kA : kBandPass8kA, 7);
}

// The delay is a quarter of the length in samples: 12 ms at 16000 gives 48. The check period
// equals the rate, so the shape is checked once per second of processed samples.
CEncNlmsFilter::CEncNlmsFilter(LONG rate, float lengthMs, float fullScale)
    : CNlmsFilter(rate, lengthMs, 16.0f, fullScale),
      delay_(LONG(float(rate) * lengthMs / 1000.0f * 0.25f)),
      block_(LONG(float(rate) * 16.0f / 1000.0f + 0.5f)),
      checkPeriod_(rate) {
  if (!CNlmsFilter::IsValid()) return;
  // One block holds the four frame buffers, the delay line and the initial taps; its size must
  // match what the cursor takes below.
  if (!buffer_.Allocate(std::size_t(delay_ + 4 * block_ + taps_), kTdbnTag)) return;
  CVoipArrayCursor<float> cursor(buffer_);
  cursor.Take(block_, {&desired_, &output_, &stepControl_, &input_});
  delayState_ = cursor.Take(delay_);
  initialTaps_ = cursor.Take(taps_);
}

void CEncNlmsFilter::SetFixedAdaptation(float step, float errorWeight, LONG interval) {
  SetAdaptation(step, errorWeight, interval);  // the power smoothing and the interval
  // Written after the base call so that the capped step is the one Process uses.
  step_ = std::min(step, 0.01f);
}

// The table is stored reversed, and taps beyond its end stay zero at the oldest inputs. The
// running taps are overwritten too, so whatever was adapted is lost. Mean and spread are kept for
// CheckShape, which needs them at every check.
void CEncNlmsFilter::SetInitialTaps(const float* table, LONG n) {
  n = std::min(n, taps_);
  std::fill(initialTaps_, initialTaps_ + taps_, 0.0f);
  // The FIR's last tap meets the newest input.
  for (LONG j = 0; j < n; ++j) initialTaps_[taps_ - 1 - j] = table[j];
  std::copy(initialTaps_, initialTaps_ + taps_, fir_.Taps());
  double sum = 0.0;
  for (LONG k = 0; k < taps_; ++k) sum += initialTaps_[k];
  initialMean_ = float(sum / double(taps_));
  double spread = 0.0;
  for (LONG k = 0; k < taps_; ++k)
    spread += double(initialTaps_[k] - initialMean_) * (initialTaps_[k] - initialMean_);
  initialSpread_ = float(spread);
}

// Computes the correlation coefficient of the current and initial taps with their means removed,
// so a mere change of scale does not lower it. The floor in the divisor keeps flat taps, whose
// spread is zero, from dividing by zero; they yield about 0 and are reset.
bool CEncNlmsFilter::CheckShape() {
  const float* w = fir_.Taps();
  double sumW = 0.0, cross = 0.0;
  for (LONG k = 0; k < taps_; ++k) {
    sumW += w[k];
    cross += double(w[k]) * initialTaps_[k];
  }
  const double meanW = sumW / double(taps_);
  double spreadW = 0.0;
  for (LONG k = 0; k < taps_; ++k) spreadW += (w[k] - meanW) * (w[k] - meanW);
  const double rho = (cross - double(taps_) * meanW * initialMean_) /
                     std::max(double(taps_) * 1e-5, std::sqrt(spreadW * initialSpread_));
  float newest = w[taps_ - 1];
  // The start index is clamped for filters shorter than ten taps. The largest values in the
  // initial tables, 0.141 and 0.184, lie below the 0.2 limit, so a freshly restored filter passes.
  for (LONG k = std::max<LONG>(taps_ - 10, 0); k < taps_; ++k) newest = std::max(newest, w[k]);
  if (rho >= 0.8 && newest <= 0.2f) return false;
  std::copy(initialTaps_, initialTaps_ + taps_, fir_.Taps());
  return true;
}

// Samples beyond one frame are left unprocessed. Filtering and both power averages run even where
// the step control is zero, so the normaliser is current when adaptation resumes.
void CEncNlmsFilter::Process(const float* x, const float* d, float* e, float* y, LONG n) {
  n = std::min(n, block_);
  for (LONG i = 0; i < n; ++i) {
    fir_.Push(x[i]);
    y[i] = fir_.Output();
    e[i] = d[i] - y[i];
    referencePower_ = alpha_ * referencePower_ + (1.0f - alpha_) * x[i] * x[i];
    errorPower_ = alpha_ * errorPower_ + (1.0f - alpha_) * e[i] * e[i];
    if (shapeCheck_ && ++sampleCounter_ >= checkPeriod_) {
      sampleCounter_ = 0;
      CheckShape();
    }
    if (stepControl_[i] > 1e-5f && i % interval_ == 0) {
      // The weighted error power shrinks the step when much of the desired signal is unexplained:
      // with weight 10, reference power 1 and error power 0.5 the divisor is 6 instead of 1. The
      // floor guards against silence.
      const float normaliser = std::max(errorWeight_ * errorPower_ + referencePower_, powerFloor_);
      y[i] = fir_.Update(step_ * stepControl_[i] * e[i] / normaliser);
      if (aPosteriori_) e[i] = d[i] - y[i];
    }
    fir_.Advance();
  }
}

// The state holds the last delay_ inputs, oldest first. With a delay of 48 and n = 256, the output
// is 48 stored samples and then 208 new ones, and the last 48 inputs are kept. `output` must not
// overlap `input`, which is still read after the output is written.
void CEncNlmsFilter::DelayInput(const float* input, float* output, LONG n) {
  if (n >= delay_) {
    std::copy(delayState_, delayState_ + delay_, output);
    std::copy(input, input + n - delay_, output + delay_);
    std::copy(input + n - delay_, input + n, delayState_);
    return;
  }
  std::copy(delayState_, delayState_ + n, output);
  // The remaining samples move to the front; a forward copy is fine because the destination starts
  // before the source.
  std::copy(delayState_ + n, delayState_ + delay_, delayState_);
  std::copy(input, input + n, delayState_ + delay_ - n);
}

// The envelope coefficients correspond to time constants of 3 and 8 ms, about 0.979 and 0.992 at
// 16000. initialEnergy_ must stay declared before the two band energies, which are initialised
// from it.
CEncProcessor::CEncProcessor(LONG rate, LONG halfRate, float fullScale)
    : CVoipModeProcessor(rate, 2, 32.0f, 16.0f, halfRate, fullScale),
      postFilter_(innerRate_),
      stage2_(innerRate_, innerRate_ == 16000 ? 12.0f : 16.0f, fullScale),
      stage1_(innerRate_, innerRate_ == 16000 ? 1.5f : 3.0f, fullScale),
      lowBandBin_(LONG(float(window_) * 200.0f / float(innerRate_) + 0.5f)),
      highBandBin_(LONG(float(window_) * 1500.0f / float(innerRate_) + 0.5f)),
      initialEnergy_(fullScale * fullScale * 1e-6f),
      primaryBandEnergy_(initialEnergy_),
      referenceBandEnergy_(initialEnergy_),
      fastCoefficient_(1.0f - 1000.0f / (float(innerRate_) * 3.0f)),
      slowCoefficient_(1.0f - 1000.0f / (float(innerRate_) * 8.0f)) {
  if (!IsValid()) return;
  const LONG w = window_, o = overlap_, k = bins_, h = innerHop_;
  // The work size counts three spectra of k bins, the taper and four transform arrays of w, and
  // three overlaps of o; a new array must be added here and to the cursor below.
  if (!postFilter_.IsValid() || !work_.Allocate(std::size_t(3 * k + 5 * w + 3 * o), kHea1Tag) ||
      !InitEncBandPass(bandPassA_, innerRate_) || !InitEncBandPass(bandPassB_, innerRate_) ||
      !envelopeBuffers_.Allocate(std::size_t(2 * h), kHea1Tag) || !stage2_.IsValid() || !stage1_.IsValid() ||
      !noiseReference_.Allocate(std::size_t(h), kHea1Tag)) {
    Invalidate();
    return;
  }
  CVoipArrayCursor<float> cursor(work_);
  primaryPower_ = cursor.Take(k);
  referencePower_ = cursor.Take(k);
  gain_ = cursor.Take(k);
  taper_ = cursor.Take(w);
  primaryRe_ = cursor.Take(w);
  primaryIm_ = cursor.Take(w);
  referenceRe_ = cursor.Take(w);
  referenceIm_ = cursor.Take(w);
  tail_ = cursor.Take(o);
  primaryHistory_ = cursor.Take(o);
  referenceHistory_ = cursor.Take(o);
  VoipTaperWindow(taper_, o, w);

  stage2_.SetFixedAdaptation(0.001f, 10.0f, 1);
  stage1_.SetFixedAdaptation(0.002f, 16.0f, 1);
  // Writes into the filter's tap storage, so it must follow the validity checks above.
  SelectBlockingFilter(1);
  stage1_.SetAPosteriori(true);
}

// Only 1 has an effect; other values report success and leave the filter as it is. Selecting 1
// again discards the adapted taps.
bool CEncProcessor::SelectBlockingFilter(LONG which) {
  if (which != 1) return true;
  stage1_.SetInitialTaps(innerRate_ == 16000 ? kInitialTaps16k : kInitialTaps8k, 24);
  stage1_.EnableShapeCheck(true);
  return true;
}

bool CEncProcessor::GetEncLevelDb(float* decibels) {
  *decibels = 20.0f * std::log10(1.0f);
  return true;
}

void CEncProcessor::ProcessFrame(float* out, float* in0, float* in1, float*) {
  const LONG h = innerHop_;
  float* d1 = stage1_.Desired();
  float* x0 = stage1_.Input();
  // The right microphone is the target and the left the input, so the filter predicts the talker
  // on the right and its error is the noise reference.
  PreEmphasise(in1, d1, h, preEmphasis1_);
  PreEmphasise(in0, x0, h, preEmphasis0_);

  float* bandA = envelopeBuffers_.Data();
  float* bandB = bandA + h;
  // The band-passed signals only steer the adaptation; the filter itself runs on the full
  // pre-emphasised band.
  bandPassA_.Filter(x0, h, bandA);
  bandPassB_.Filter(d1, h, bandB);
  float* control1 = stage1_.StepControl();
  for (LONG n = 0; n < h; ++n) {
    const float a = std::abs(bandA[n]), b = std::abs(bandB[n]);
    // The primary's envelope rises slowly and falls fast, the other's the reverse: adapting needs the
    // talker to stay clearly ahead on the primary.
    float c = a > envelopeA_ ? slowCoefficient_ : fastCoefficient_;
    envelopeA_ = (1.0f - c) * a + c * envelopeA_;
    c = b > envelopeB_ ? fastCoefficient_ : slowCoefficient_;
    envelopeB_ = (1.0f - c) * b + c * envelopeB_;
    control1[n] = EncBlockingStepControl(envelopeA_ / std::max(envelopeB_, kSmallFloor));
  }
  float* reference = noiseReference_.Data();
  stage1_.Process(x0, d1, reference, stage1_.Output(), h);

  float* d2 = stage2_.Desired();
  // Delaying the primary but not the reference lets the canceller also model noise that reaches
  // the primary before the right microphone, by up to the delay.
  stage2_.DelayInput(x0, d2, h);
  double ep = 0.0, eu = 0.0;
  for (LONG n = 0; n < h; ++n) {
    ep += double(d2[n]) * d2[n];
    eu += double(reference[n]) * reference[n];
  }
  // Each average covers the current and previous frame, so a steady frame energy E settles at 2E
  // on both sides and the ratio is unaffected. The previous energies may be replaced only
  // afterwards.
  smoothedPrimaryEnergy_ = 0.25f * smoothedPrimaryEnergy_ + 0.75f * (float(ep) + previousPrimaryEnergy_);
  smoothedReferenceEnergy_ =
      0.25f * smoothedReferenceEnergy_ + 0.75f * (float(eu) + previousReferenceEnergy_);
  previousPrimaryEnergy_ = float(ep);
  previousReferenceEnergy_ = float(eu);
  // The canceller adapts only while noise dominates the primary.
  const bool talkerDominates =
      smoothedPrimaryEnergy_ / std::max(smoothedReferenceEnergy_, float(window_) * kSmallFloor) >
      kStage2Threshold;
  // A zero lies below the 1e-5 limit in Process, so the taps freeze while the filter goes on
  // cancelling.
  dsp::Set(talkerDominates ? 0.0f : 1.0f, stage2_.StepControl(), std::size_t(h));
  stage2_.Process(reference, d2, out, stage2_.Output(), h);

  DeEmphasise(out, h, deEmphasisOutput_);
  // Must wait until the second filter has read the pre-emphasised reference; NoiseReference()
  // shows the de-emphasised signal from here on.
  DeEmphasise(reference, h, deEmphasisReference_);
  SpectralStage(out, reference, out);
}

// `primary` and `out` may be the same buffer, as in ProcessFrame, because the primary is analysed
// before the output is synthesised.
void CEncProcessor::SpectralStage(float* primary, const float* reference, float* out) {
  const LONG w = window_, h = innerHop_, k = bins_;
  VoipAnalyseFrame(Workspace(), taper_, primaryHistory_, primary, h, w, primaryRe_, primaryIm_,
                   primaryPower_);
  VoipAnalyseFrame(Workspace(), taper_, referenceHistory_, reference, h, w, referenceRe_, referenceIm_,
                   referencePower_);

  double ey = 0.0, eu = 0.0;
  // The upper bin is excluded; with a window of 512 at 16000 the sum runs over bins 6 to 47.
  for (LONG i = lowBandBin_; i < highBandBin_; ++i) {
    ey += primaryPower_[i];
    eu += referencePower_[i];
  }
  referenceBandEnergy_ = 0.25f * referenceBandEnergy_ + 0.75f * float(eu);
  primaryBandEnergy_ = 0.25f * primaryBandEnergy_ + 0.75f * float(ey);
  // A ratio of exactly 4 still counts as noise.
  noisePeriod_ =
      !(primaryBandEnergy_ / std::max(referenceBandEnergy_, float(highBandBin_ - lowBandBin_) * kSmallFloor) >
        kStage2Threshold);
  postFilter_.SetNoisePeriod(noisePeriod_);
  postFilter_.Analyse(primaryPower_, referencePower_);
  postFilter_.SetPrimaryPower(primaryPower_);
  postFilter_.GetGain(gain_);

  // One real gain scales both parts, so the primary's phase is kept.
  for (LONG i = 0; i < k; ++i) {
    primaryRe_[i] *= gain_[i];
    primaryIm_[i] *= gain_[i];
  }
  VoipSynthesiseFrame(Workspace(), taper_, primaryRe_, primaryIm_, h, w, tail_, out);
}
