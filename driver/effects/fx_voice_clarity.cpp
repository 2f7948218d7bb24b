/*
 * Brings speech forward, one hop per block. SetFormat picks the processing rate, hop and FFT size,
 * then Initialize rebuilds the filters, spectral frames and delays and reapplies the stored level
 * and noise depth. The setters turn these two settings into the gains and coefficients that
 * ProcessBlock works with. Mono is equalised directly; stereo and the front pair of four channels
 * gain a band of their mid signal and a centre extracted from mid and side; six and eight channels
 * have their own centre channel lifted. Noise reduction, when on, runs last.
 */
#include "driver/effects/fx_voice_clarity.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "driver/effects/fx_vector_ops.h"
#include "platform/dsp/vector_ops.h"

namespace {

constexpr float kFullScale = 32768.0f;
constexpr LONG kNominalFrames = 256;
constexpr LONG kHop = 256;  // at every rate but 8000 and 16000 Hz
constexpr LONG kSliceFloats = 1024;
// Must equal the number of slice pointers the constructor hands out from work_.
constexpr LONG kSlices = 8;
constexpr float kMaxLevel = 10.0f;
constexpr float kPeakFrequency[2] = {1750.0f, 3250.0f};
constexpr float kPeakBandwidthDivisor = 2.0f;
// Level of the extracted centre against the rest of the mid signal. The smoothed ratio also starts
// here, in the middle of the range where the centre gain holds still.
constexpr float kRatioThresholdDb = -10.0f;

// 10^(dB / 20).
float Gain(double db) { return float(std::pow(10.0, db / 20.0)); }

const float kMidSideGain = Gain(-3.0);  // mid and side, and the emphasised centre in the downmix
const float kDownmixGain = Gain(-6.0);  // the multichannel main path's downmix
constexpr float kDirectGain = 1.0f;     // the delayed direct channels in stereo
constexpr float kDownmixCentre = 0.707f;
constexpr float kDownmixScale = 1.0f / 2.0f;

// A numerator of b, 0, -b blocks 0 Hz and half the rate. The band-pass peaks at 2b / (1 - a2),
// here 0.43446 / 0.43446 = 1, so it adds no level of its own.
constexpr FxVoiceClarityFilters kFilters44k = {
    {3, {0.21723115f, 0.0f, -0.21723115f}, {1.0f, -1.5144997f, 0.5655377f}},
    {2, {0.9807407f, -0.9807407f}, {1.0f, -0.96148145f}}};
constexpr FxVoiceClarityFilters kFilters32k = {
    {3, {0.2812955f, 0.0f, -0.2812955f}, {1.0f, -1.3467714f, 0.43740898f}},
    {2, {0.97138214f, -0.97138214f}, {1.0f, -0.94276434f}}};
constexpr FxVoiceClarityFilters kFilters16k = {
    {3, {0.48035493f, 0.0f, -0.48035493f}, {1.0f, -0.7394947f, 0.039290108f}},
    {2, {0.9443111f, -0.9443111f}, {1.0f, -0.8886221f}}};
constexpr FxCoefficientRow kHighPass300At8k = {2, {0.8941682f, -0.8941682f}, {1.0f, -0.78833646f}};
// The same first-order high-pass fills both roles, so the emphasis band has no upper edge of its
// own here.
constexpr FxVoiceClarityFilters kFiltersOther = {kHighPass300At8k, kHighPass300At8k};

bool CreateSection(CFxIirSection& section, const FxCoefficientRow& row) {
  return section.Create(row.numerator, row.count, row.denominator, row.count);
}

// Left and right of a six- or eight-channel stream (L, R, C, LFE, back L, back R, side L, side R).
void StereoDownmix(const float* const* in, LONG channels, float* left, float* right, LONG frames) {
  // Reads in[0] to in[5], so it needs at least six channels. SupportedLayout guarantees that,
  // since it accepts two outputs for more than two inputs only from six up.
  for (LONG i = 0; i < frames; ++i) {
    const float shared = kDownmixCentre * in[2][i] + in[3][i];
    left[i] = kDownmixScale * (in[0][i] + shared + in[4][i]);
    right[i] = kDownmixScale * (in[1][i] + shared + in[5][i]);
  }
  if (channels == 8) {
    dsp::AddScaled(in[6], kDownmixScale, left, size_t(frames));
    dsp::AddScaled(in[7], kDownmixScale, right, size_t(frames));
  }
}

}  // namespace

// Expects the processing rate, not the stream rate: a 22050 Hz stream runs at 44100 and a 96000 Hz
// stream at 48000, and the coefficients belong to the rate at which the filters run.
const FxVoiceClarityFilters& FxVoiceClarityFiltersFor(LONG processingRate) {
  switch (processingRate) {
    case 48000:  // the 44.1 kHz band-pass, unchanged: its band sits about 9 % higher
    case 44100:
      return kFilters44k;
    case 32000:
      return kFilters32k;
    case 16000:
      return kFilters16k;
    default:
      return kFiltersOther;
  }
}

// Second-order peak: the response is exactly gain at w (radians per sample) and 1 at 0 Hz and at
// half the rate. The bandwidth is w / bandwidthDivisor, so 1750 Hz with 2 gives 875 Hz. With gain
// 1 the numerator equals the denominator and the section passes its input unchanged.
void FxDesignPeakingSection(float w, float gain, float bandwidthDivisor, float numerator[3],
                            float denominator[3]) {
  // For w below pi and a divisor of 2, t stays below 1. That keeps m, the product of the poles,
  // between 0 and 1 and the section stable.
  const float t = std::tan(w * 0.5f / bandwidthDivisor);
  const float m = (1.0f - t) / (1.0f + t);
  const float c = -std::cos(w) * (1.0f + m);
  numerator[0] = ((1.0f - m) * gain + (1.0f + m)) * 0.5f;
  numerator[1] = c;
  numerator[2] = ((1.0f + m) - (1.0f - m) * gain) * 0.5f;
  denominator[0] = 1.0f;
  denominator[1] = c;
  denominator[2] = m;
}

// Answers 1 even for a null target, in which case nothing is made. The caller owns the new object.
LONG CreateFxVoiceClarity(LONG streamRate, LONG channels, IFxVoiceClarityProcessor** processor) {
  if (processor) *processor = new CFxVoiceClarity(streamRate, kNominalFrames, channels, channels, kFullScale);
  return 1;
}

// energyFloor_ is 50 dB below full scale squared, about 10737 for 32768. It must be declared
// before the two energies that start from it, because members are initialised in declaration
// order.
CFxVoiceClarity::CFxVoiceClarity(LONG streamRate, LONG nominalFrames, LONG inputChannels, LONG outputChannels,
                                 float fullScale)
    : CFxSfxProcessor(streamRate, nominalFrames, inputChannels, outputChannels, fullScale),
      energyFloor_(float(double(fullScale) * fullScale * 1e-5)),
      gains_{Gain(3.0), Gain(-6.0), Gain(-6.0), 1.0f, Gain(-4.0), Gain(1.0)},
      ratioSmoothed_(kRatioThresholdDb),
      centreGainNow_(Gain(-4.0)),
      midEnergy_(energyFloor_),
      centreEnergy_(energyFloor_) {
  work_ = static_cast<float*>(FxAlloc(sizeof(float) * size_t(kSlices * kSliceFloats)));
  if (!work_) {
    ready_ = false;
    return;
  }
  float* next = work_;
  for (float** slice :
       {&centre_, &mid_, &side_, &leftResult_, &rightResult_, &emphasis_, &leftSum_, &rightSum_}) {
    *slice = next;
    next += kSliceFloats;
  }
  // Comes after the slices are assigned, because a successful Initialize ends in Reset, which
  // clears them.
  SetFormat(streamRate, inputChannels, outputChannels, nominalFrames);
}

CFxVoiceClarity::~CFxVoiceClarity() {
  FreeMembers();
  FxFree(work_);
}

// Nulls what it deletes, so it can run again after an Initialize that stopped half way, and Reset
// can test the pointers.
void CFxVoiceClarity::FreeMembers() {
  for (CFxSpectralFrame*& reducer : channelReducer_) {
    delete reducer;
    reducer = nullptr;
  }
  delete centreExtractor_;
  centreExtractor_ = nullptr;
  delete leftDelay_;
  delete rightDelay_;
  leftDelay_ = rightDelay_ = nullptr;
  for (CFxIirSection& section : peakSection_) section.Free();
  bandPass_.Free();
  highPass_.Free();
}

// Lasting: with ready_ false, later SetFormat calls stop before Setup and do not try the
// allocations again.
void CFxVoiceClarity::Fail() {
  ready_ = false;
  MarkNotReady();
}

// Output must match the input, except that six or eight channels may also go to two. Four to two
// and mono to stereo are refused.
bool CFxVoiceClarity::SupportedLayout() const {
  const LONG in = inputChannels_, out = outputChannels_;
  const bool knownInput = in == 1 || in == 2 || in == 4 || in == 6 || in == 8;
  return knownInput && (out == in || (in >= 6 && out == 2));
}

// Gives hop, window and FFT size of 64, 128, 128 at 8000 Hz, 128, 256, 256 at 16000 Hz and 256,
// 512, 1024 at other rates. Answers 1 whether or not the format can be processed.
LONG CFxVoiceClarity::SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels,
                                LONG nominalFrames) {
  streamRate_ = streamRate;
  inputChannels_ = inputChannels;
  outputChannels_ = outputChannels;
  nominalFrames_ = nominalFrames;
  bandSplit_ = false;
  processDelay_ = 0;
  LONG hop = kHop;
  if (streamRate == 8000 || streamRate == 16000) {
    processRate_ = streamRate;
    hop = LONG(streamRate * 0.008 + 0.5);
  } else if (streamRate == 11025 || streamRate == 22050) {
    processRate_ = 44100;
  } else if (streamRate == 96000 || streamRate == 192000) {
    // The band above 24 kHz goes round the processing, delayed by its latency.
    processRate_ = 48000;
    bandSplit_ = true;
    processDelay_ = kHop;
  } else {
    processRate_ = streamRate;
  }
  processFrames_ = hop;
  window_ = fftSize_ = 2 * hop;
  // At 48000 Hz this narrows the bins from 93.75 to 46.9 Hz. At 8000 and 16000 Hz the unpadded
  // window already gives 62.5 Hz.
  if (streamRate != 8000 && streamRate != 16000) fftSize_ = 4 * hop;  // zero-padded for finer bins

  // Other layouts (and a processor that lost a member for good) pass through unchanged.
  if (!ready_ || !SupportedLayout()) {
    MarkNotReady();
    return 1;
  }
  if (Setup()) Initialize();
  return 1;
}

void CFxVoiceClarity::Initialize() {
  FreeMembers();
  const LONG hop = processFrames_;
  for (CFxSpectralFrame*& reducer : channelReducer_) {
    reducer = CFxSpectralFrame::Create(CFxSpectralFrame::kSingleInput, processRate_, fftSize_, window_, hop,
                                       fullScale_);
    if (!reducer) return Fail();
  }
  // The reducers are new, so the stored depth has to be handed to them again.
  SetNoiseReduction(depth_);

  const FxVoiceClarityFilters& filters = FxVoiceClarityFiltersFor(processRate_);
  if (!CreateSection(bandPass_, filters.bandPass) || !CreateSection(highPass_, filters.highPass))
    return Fail();
  centreExtractor_ = CFxSpectralFrame::Create(CFxSpectralFrame::kTwoInputs, processRate_, fftSize_, window_,
                                              hop, fullScale_);
  if (!centreExtractor_) return Fail();

  // Designed at the processing rate, where they run.
  gains_.peak = Gain(3.0);
  for (LONG k = 0; k < 2; ++k) {
    // Radians per sample, kept because each level change designs the peaks anew: 1750 Hz at 48000
    // Hz gives 0.229. The 3 dB gain is provisional until SetLevel below.
    peakW_[k] = 2.0f * std::numbers::pi_v<float> * kPeakFrequency[k] / float(processRate_);
    float numerator[3], denominator[3];
    FxDesignPeakingSection(peakW_[k], gains_.peak, kPeakBandwidthDivisor, numerator, denominator);
    if (!peakSection_[k].Create(numerator, 3, denominator, 3)) return Fail();
  }

  // The direct path waits for the extracted centre.
  const LONG delay = centreExtractor_->Delay();
  if (!(leftDelay_ = CFxDelayLine::Create(delay, hop)) || !(rightDelay_ = CFxDelayLine::Create(delay, hop)))
    return Fail();

  // Both values count samples; UpdateCentreSteps divides them by the hop to get blocks. At 48000
  // Hz, 16 s are 768000 samples or 3000 blocks, and 1 s is 187.5 blocks.
  blocksPer16s_ = 16.0f * float(processRate_);
  blocksPer1s_ = float(processRate_);
  UpdateCentreSteps();
  // The gain laws depend on the channel count and the peaks on peakW_, so the level is applied
  // again once both are current.
  SetLevel(level_);
  Reset();
}

// Clears signal history but leaves centreGainNow_ alone, so the adapted centre level carries over.
// The null tests cover members that were not built.
void CFxVoiceClarity::Reset() {
  CFxSfxProcessor::Reset();
  for (CFxSpectralFrame* reducer : channelReducer_)
    if (reducer) reducer->Reset();
  if (centreExtractor_) centreExtractor_->Reset();
  for (CFxIirSection& section : peakSection_) section.Reset();
  bandPass_.Reset();
  highPass_.Reset();
  if (leftDelay_) leftDelay_->Clear();
  if (rightDelay_) rightDelay_->Clear();
  midEnergy_ = centreEnergy_ = energyFloor_;
  ratioSmoothed_ = kRatioThresholdDb;
  if (work_) dsp::Zero(work_, size_t(kSlices * kSliceFloats));
}

// Zero or less turns the main path off; the gains use the level clamped to 0 to 10. At level 5,
// mono and stereo get peaks of 3.86 dB, a centre of -10 dB and a send of -17 dB; more channels get
// peaks of 3 dB and a centre emphasis of 6 dB.
void CFxVoiceClarity::SetLevel(LONG level) {
  level_ = level;
  enabled_ = level > 0;
  const float c = std::clamp(float(level), 0.0f, kMaxLevel);
  float peakDb;
  if (inputChannels_ <= 2) {
    // Levels up to 3 share the 3 dB minimum; from there the peak climbs to 6 dB at level 10.
    peakDb = (std::max(c, 3.0f) - 3.0f) * 3.0f / (kMaxLevel - 3.0f) + 3.0f;
    gains_.centre = Gain(c * 20.0f / kMaxLevel - 20.0f);
    gains_.send = Gain(c * 14.0f / kMaxLevel - 24.0f);
  } else {
    peakDb = c * 6.0f / kMaxLevel;
    gains_.centreEmphasis = Gain(c * 12.0f / kMaxLevel);
  }
  gains_.peak = Gain(peakDb);
  LoadPeakingSections();
  gains_.centreMax = Gain(c - 4.0f);
  // The lower limit stays at -4 dB up to level 6 and then follows the level. It does not exceed
  // centreMax, so the adaptive range is 6 dB from level 6 and shrinks to nothing at level 0.
  gains_.centreMin = Gain(std::max(c - 10.0f, -4.0f));
  UpdateCentreSteps();
}

void CFxVoiceClarity::LoadPeakingSections() {
  for (LONG k = 0; k < 2; ++k) {
    float numerator[3], denominator[3];
    FxDesignPeakingSection(peakW_[k], gains_.peak, kPeakBandwidthDivisor, numerator, denominator);
    peakSection_[k].SetCoefficients(numerator, 3, denominator, 3);
    // Drops the filter memory built up with the old coefficients, so a level change restarts both
    // peaks from silence.
    peakSection_[k].Reset();
  }
}

// Turns the gain range into one factor per block. At level 10 and 48000 Hz the range is 6 dB, a
// log10 of 0.3, so riseStep_ is 10^(0.3 / 187.5) = 1.0037 and fallStep_ is 10^(-0.3 / 3000) =
// 0.99977.
void CFxVoiceClarity::UpdateCentreSteps() {
  const LONG hop = processFrames_;
  if (hop <= 0 || blocksPer1s_ <= 0.0f) return;
  // The whole range: down in 16 s, up in 1 s.
  const double range = std::log10(double(gains_.centreMax) / gains_.centreMin);
  fallStep_ = float(std::pow(10.0, -range / (blocksPer16s_ / hop)));
  riseStep_ = float(std::pow(10.0, range / (blocksPer1s_ / hop)));
}

// Also decides how the centre gain behaves: while reduction is on, adaptation is off and
// UpdateCentreGain holds the maximum. A depth of zero or less leaves the reducers' own depth as it
// was, since they are then not run.
void CFxVoiceClarity::SetNoiseReduction(LONG depthDb) {
  depth_ = depthDb;
  reduce_ = depthDb > 0;
  adaptive_ = !reduce_;
  if (!reduce_) return;
  for (CFxSpectralFrame* reducer : channelReducer_)
    if (reducer) reducer->SetDepth(float(depthDb));
}

LONG CFxVoiceClarity::Process(float* const* outputs, LONG outputCount, const float* const* inputs,
                              LONG inputCount, LONG frames) {
  return CFxSfxProcessor::Process(outputs, outputCount, inputs, inputCount, frames);
}

void CFxVoiceClarity::ProcessBlock(float* const* outputs, LONG outputCount, float* const* inputs,
                                   LONG inputCount, LONG frames) {
  if (enabled_) {
    MainPath(outputs, outputCount, inputs, inputCount, frames);
    // Works in place on the main path's result and so passes outputCount as the input count: a
    // six-channel stream already mixed to two is reduced as stereo.
    if (reduce_) NoiseReduction(outputs, outputCount, outputs, outputCount, frames);
  } else if (reduce_) {
    NoiseReduction(outputs, outputCount, inputs, inputCount, frames);
  } else if (inputCount > 2 && outputCount == 2) {
    // Even with both features off, six or eight channels still have to be folded into two.
    StereoDownmix(inputs, inputCount, outputs[0], outputs[1], frames);
  } else {
    FxChannelCopy(outputs, outputCount, inputs, inputCount, frames);
  }
}

void CFxVoiceClarity::MainPath(float* const* out, LONG outputCount, const float* const* in, LONG inputCount,
                               LONG frames) {
  const size_t n = size_t(frames);
  if (inputCount == 1) {
    peakSection_[0].Process(out[0], in[0], frames);
    peakSection_[1].ProcessInPlace(out[0], frames);
    return;
  }
  if (inputCount == 2 || inputCount == 4) {
    // For equal left and right of x, mid is 1.416x and side is 0; for opposite signals mid is 0.
    FxWeightedSum(in[0], kMidSideGain, in[1], kMidSideGain, mid_, frames);
    FxWeightedSum(in[0], kMidSideGain, in[1], -kMidSideGain, side_, frames);
    bandPass_.Process(emphasis_, mid_, frames);
    peakSection_[0].ProcessInPlace(emphasis_, frames);
    peakSection_[1].ProcessInPlace(emphasis_, frames);
    dsp::Scale(emphasis_, gains_.send, emphasis_, n);
    // The same emphasis goes to both sides, leaving their difference intact. It joins before the
    // delay lines, so it stays aligned with the direct sound.
    dsp::Add(in[0], emphasis_, leftSum_, n);
    dsp::Add(in[1], emphasis_, rightSum_, n);

    centreExtractor_->Process(centre_, mid_, side_);
    // Removes the low end before the energy is measured, so bass in the extracted centre does not
    // count as dialogue.
    highPass_.ProcessInPlace(centre_, frames);
    // Must precede the scaling below, or the gain would feed back into its own measurement.
    UpdateCentreGain(mid_, centre_, frames);
    dsp::Scale(centre_, centreGainNow_, centre_, n);

    leftDelay_->Push(leftSum_, frames);
    rightDelay_->Push(rightSum_, frames);
    // The centre carries two gains by now: the adaptive one applied above and the fixed one set by
    // the level.
    FxWeightedSum(leftDelay_->Data(), kDirectGain, centre_, gains_.centre, out[0], frames);
    FxWeightedSum(rightDelay_->Data(), kDirectGain, centre_, gains_.centre, out[1], frames);
    if (inputCount == 4) FxChannelCopy(out + 2, outputCount - 2, in + 2, 2, frames);
    return;
  }
  // Six or eight channels: only the centre channel is emphasised.
  dsp::Scale(in[2], gains_.centreEmphasis, emphasis_, n);
  peakSection_[0].ProcessInPlace(emphasis_, frames);
  peakSection_[1].ProcessInPlace(emphasis_, frames);
  // Each side gets the emphasised centre at -9 dB in total, and its own front, back and side
  // channels and the LFE at -6 dB.
  if (outputCount == 2) {
    for (LONG i = 0; i < frames; ++i) {
      float left = in[0][i] + in[3][i] + in[4][i] + kMidSideGain * emphasis_[i];
      float right = in[1][i] + in[3][i] + in[5][i] + kMidSideGain * emphasis_[i];
      if (inputCount == 8) {
        left += in[6][i];
        right += in[7][i];
      }
      out[0][i] = kDownmixGain * left;
      out[1][i] = kDownmixGain * right;
    }
    return;
  }
  FxChannelCopy(out, outputCount, in, inputCount, frames);
  // Has to follow the copy, which would otherwise put the plain centre back.
  dsp::Copy(emphasis_, out[2], n);
}

// Two reducers serve at most two channels; wider output is copied unreduced. The reducers take no
// frame count, so a block must be exactly the hop they were created with. Input and output may be
// the same buffers.
void CFxVoiceClarity::NoiseReduction(float* const* out, LONG outputCount, const float* const* in,
                                     LONG inputCount, LONG frames) {
  if (inputCount == 1) {
    channelReducer_[0]->Process(out[0], in[0], nullptr);
    if (outputCount == 2) dsp::Copy(out[0], out[1], size_t(frames));
  } else if (inputCount == 2) {
    channelReducer_[0]->Process(out[0], in[0], nullptr);
    channelReducer_[1]->Process(out[1], in[1], nullptr);
  } else if (outputCount == 2) {
    StereoDownmix(in, inputCount, leftResult_, rightResult_, frames);
    channelReducer_[0]->Process(out[0], leftResult_, nullptr);
    channelReducer_[1]->Process(out[1], rightResult_, nullptr);
  } else {
    FxChannelCopy(out, outputCount, in, inputCount, frames);
  }
}

// Compares the centre's energy with the rest of the mid signal and moves the gain by at most one
// step per block. Between -11 and -9 dB the gain holds, which keeps it from swinging around the
// threshold.
void CFxVoiceClarity::UpdateCentreGain(const float* mid, const float* centre, LONG frames) {
  if (!adaptive_) {
    centreGainNow_ = gains_.centreMax;
    return;
  }
  float midSum = 0.0f, centreSum = 0.0f;
  for (LONG i = 0; i < frames; ++i) {
    midSum += mid[i] * mid[i];
    centreSum += centre[i] * centre[i];
  }
  // Three quarters of the new block and one quarter of the past: a sudden steady level is 75 %
  // reached after one block and about 94 % after two.
  midEnergy_ = 0.25f * midEnergy_ + 0.75f * midSum;
  centreEnergy_ = 0.75f * centreSum + 0.25f * centreEnergy_;
  // The floor keeps the divisor positive when the centre's energy equals or exceeds that of mid. A
  // centre with a tenth of the remaining energy gives -10 dB.
  const float ratio = 10.0f * std::log10(centreEnergy_ / std::max(midEnergy_ - centreEnergy_, energyFloor_));
  // Instant attack, slow release: a word lifts the ratio at once, a pause lowers it over many hops.
  ratioSmoothed_ = ratio > ratioSmoothed_ ? ratio : 0.02f * ratio + 0.98f * ratioSmoothed_;
  // Weak dialogue: up over the whole range in 1 s; dialogue that stands out: down in 16 s.
  if (ratioSmoothed_ < kRatioThresholdDb - 1.0f)
    centreGainNow_ = std::min(gains_.centreMax, centreGainNow_ * riseStep_);
  else if (ratioSmoothed_ > kRatioThresholdDb + 1.0f)
    centreGainNow_ = std::max(gains_.centreMin, centreGainNow_ * fallStep_);
}
