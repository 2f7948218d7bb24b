/*
 * Removes loudspeaker echo from a microphone signal in two stages, an adaptive canceller and a
 * spectral gain on what it leaves, with optional delay compensation before and gain control after.
 * While a delay estimation is active, the microphone passes through unchanged and the estimator
 * collects lags between both signals at 4 kHz. Their median, slightly shortened, sizes a delay
 * line, and later frames send the reference through it before CancelEcho. SuppressResidual needs
 * the output and echo estimate that CancelEcho has just left, so the two run in that order within
 * a frame.
 */
#include "driver/voice/voip_echo_canceller.h"

#include <algorithm>
#include <cmath>

#include "platform/dsp/vector_math.h"
#include "platform/dsp/vector_ops.h"

namespace {

// Band-passes before the decimation to 4 kHz: about 870-1720 Hz at 16 kHz, 780-1730 Hz at 8 kHz.
constexpr float kBandPass16kB[] = {0.019572055f,  -0.12315692f, 0.343081921f, -0.530912459f,
                                   0.42737484f,   0.0f,         -0.42737484f, 0.530912459f,
                                   -0.343081921f, 0.12315692f,  -0.019572055f};
constexpr float kBandPass16kA[] = {1.0f,        -7.79061651f, 28.082798f,  -61.6023216f,
                                   90.9926147f, -94.5217438f, 69.9181671f, -36.3700638f,
                                   12.738884f,  -2.71544695f, 0.267941713f};
constexpr float kBandPass8kB[] = {0.0636893585f, -0.151372313f, 0.165119037f,  -0.189005226f, 0.229024634f,
                                  -0.189005226f, 0.165119037f,  -0.151372313f, 0.0636893585f};
constexpr float kBandPass8kA[] = {1.0f,         -3.50891089f, 6.65546608f,   -8.33420467f, 7.54330158f,
                                  -4.91133261f, 2.28389406f,  -0.697424591f, 0.120113246f};

constexpr LONG kDecimatedRate = 4000;
constexpr LONG kDecimatedFrame = 64;
constexpr LONG kBins = CEchoDelayEstimator::kBlock / 2 + 1;
constexpr LONG kSegments = 1;
constexpr float kSegmentStepMs = 32.0f;
constexpr float kDelayLimitMs = 32.0f;
constexpr float kCoherenceThreshold = 0.7f;

// SetAdaptation of the canceller per AEC mode: step numerator, error weight.
constexpr float kAdaptation[4][2] = {{0.4f, 5.0f}, {0.7f, 0.75f}, {0.4f, 5.0f}, {0.7f, 0.75f}};
constexpr float kEmphasis = 0.95f;

bool UsesEmphasis(LONG aecMode) { return aecMode == 0 || aecMode == 1; }

}  // namespace

CSampleDelay* CreateDelayLine(LONG delay, LONG blockLength, ULONG tag) {
  CSampleDelay* line = CreateTagged<CSampleDelay>(tag, delay, blockLength);
  // The object can exist while its buffer failed to allocate, hence the second check.
  if (line && !line->IsValid()) DestroyTagged(line, tag);
  return line;
}

// The delay estimator.

CEchoDelayEstimator::CEchoDelayEstimator(LONG rate, float fullScale, CVoipWorkspace& workspace)
    : workspace_(workspace),
      inputFrame_(LONG(float(rate) * 16.0f / 1000.0f + 0.5f)),
      decimation_(rate / kDecimatedRate),
      energyThreshold_(fullScale * fullScale * 1e-6f),
      spectralFloor_(fullScale * fullScale * 1e-10f) {
  // The frame must decimate to exactly 64 samples: 16 kHz gives 256 = 4 * 64 and 8 kHz gives 128 =
  // 2 * 64. At 11025 Hz the frame is 176 but 2 * 64 is 128, so the estimator stays invalid.
  if (decimation_ < 1 || inputFrame_ != decimation_ * kDecimatedFrame) return;
  const bool filtered = rate == 8000 ? filters_[0].Init(kBandPass8kB, 9, kBandPass8kA, 9) &&
                                           filters_[1].Init(kBandPass8kB, 9, kBandPass8kA, 9)
                                     : filters_[0].Init(kBandPass16kB, 11, kBandPass16kA, 11) &&
                                           filters_[1].Init(kBandPass16kB, 11, kBandPass16kA, 11);
  const std::size_t n = std::size_t(kBlock), bins = std::size_t(kBins);
  if (!filtered || !workspace_.PrepareTransform(kBlock) ||
      !transforms_.Allocate(6 * n + 4 * bins, kEstdTag) || !window_.Allocate(n, kEstdTag) ||
      !blocks_.Allocate(3 * n + 2 * std::size_t(kLags) + 1 + std::size_t(kEstimatesPerDecision), kEstdTag) ||
      !filtered_.Allocate(2 * std::size_t(inputFrame_), kEstdTag))
    return;
  CVoipArrayCursor<float> cursor(transforms_);
  weightedRe_ = cursor.Take(n);
  weightedIm_ = cursor.Take(n);
  segmentRe_ = cursor.Take(n);
  segmentIm_ = cursor.Take(n);
  micRe_ = cursor.Take(n);
  micIm_ = cursor.Take(n);
  referencePower_ = cursor.Take(bins);
  micPower_ = cursor.Take(bins);
  crossRe_ = cursor.Take(bins);
  crossIm_ = cursor.Take(bins);
  // The sizes taken here must add up to the allocation above: three blocks, kLags twice, one extra
  // coherence value and the estimates.
  CVoipArrayCursor<float> blockCursor(blocks_);
  micBlock_ = blockCursor.Take(n);
  referenceBlock_ = blockCursor.Take(n);
  referenceHistory_ = blockCursor.Take(std::size_t(kLags) + n);
  coherence_ = blockCursor.Take(std::size_t(kLags) + 1);  // per lag, then the one segment's
  estimates_ = blockCursor.Take(std::size_t(kEstimatesPerDecision));
  VoipHannWindow(window_.Data(), kBlock);
  valid_ = true;
}

// Clearing estimateCount_ is what lets AnalyseBlock collect again after a decision. The reference
// history and the filter states carry on.
void CEchoDelayEstimator::Reset() {
  writePosition_ = frameCounter_ = 0;
  estimateCount_ = 0;
  result_ = 0.0f;
}

// Returns 0 until enough estimates have been collected, then the same median on each call until
// Reset.
float CEchoDelayEstimator::Estimate(const float* reference, const float* microphone) {
  const float* inputs[2] = {reference, microphone};
  float* blocks[2] = {referenceBlock_, micBlock_};
  for (int c = 0; c < 2; ++c) {
    float* filtered = filtered_.Data() + c * inputFrame_;
    filters_[c].Filter(const_cast<float*>(inputs[c]), inputFrame_, filtered);
    // Keeps one filtered sample in decimation_; the band-pass has to come first, since it removes
    // most of what would alias at 4 kHz. The two channels have separate filters because each
    // filter carries its own state.
    for (LONG k = 0; k < kDecimatedFrame; ++k) blocks[c][writePosition_ + k] = filtered[k * decimation_];
  }
  writePosition_ += kDecimatedFrame;
  if (++frameCounter_ == kBlock / kDecimatedFrame) {
    writePosition_ = frameCounter_ = 0;
    AnalyseBlock();
  }
  return result_;
}

void CEchoDelayEstimator::AnalyseBlock() {
  float* history = referenceHistory_;
  // A quiet reference holds no echo to measure. Once the estimates are complete, this test also
  // freezes the decision until Reset.
  if (dsp::Energy(referenceBlock_, std::size_t(kBlock)) >= energyThreshold_ * float(kBlock) &&
      estimateCount_ < kEstimatesPerDecision) {
    dsp::Copy(referenceBlock_, history + kLags, std::size_t(kBlock));
    // Lag i sets the microphone against the reference delayed by kLags - i samples.
    float best = 0.0f;
    for (LONG i = 0; i < kLags; ++i) {
      double sum = 0.0, magnitude = 0.0;
      for (LONG n = 0; n < kBlock; ++n) {
        const double a = double(history[i + n]) * micBlock_[n];
        sum += a;
        magnitude += std::fabs(a);
      }
      // The measure is 1 when all products share a sign and near 0 when they cancel. Products 3,
      // -1, 2 give 4 / 6 = 0.67, which misses the threshold of 0.7. The absolute value lets an
      // inverted echo count as well.
      coherence_[i] = float(std::fabs(sum) / std::max(magnitude, double(spectralFloor_)));
      best = std::max(best, coherence_[i]);
    }
    coherence_[kLags] = best;  // the one segment
    if (best >= kCoherenceThreshold) {
      // The microphone spectrum and its power are computed here once, and SegmentPeak relies on
      // finding them ready.
      for (LONG n = 0; n < kBlock; ++n) micRe_[n] = micBlock_[n] * window_[std::size_t(n)];
      workspace_.ForwardTransform(micRe_, micIm_, kBlock);
      for (LONG k = 0; k < kBins; ++k) micPower_[k] = micRe_[k] * micRe_[k] + micIm_[k] * micIm_[k];
      LONG bestSegment = 0, bestLag = 0;
      // Starting below zero lets the first segment be taken even with a peak of 0.
      float bestPeak = -1.0f;
      for (LONG segment = 0; segment < kSegments; ++segment) {
        LONG lag = 0;
        const float peak =
            coherence_[kLags + segment] > kCoherenceThreshold ? SegmentPeak(segment, &lag) : 0.0f;
        if (peak > bestPeak) {
          bestPeak = peak;
          bestSegment = segment;
          bestLag = lag;
        }
      }
      // The segment starts in the history, ahead of the microphone block, so its lag is shifted
      // back by the segment step. A lag of -80 samples is -20 ms and gives -20 + 32 = 12 ms. The
      // integer division drops fractions of a millisecond.
      const float estimate =
          float(bestLag * 1000 / kDecimatedRate) + float(kSegments - bestSegment) * kSegmentStepMs;
      // A lag of 0 or more comes out at 32 ms or above and is dropped without using up a place in
      // the estimates.
      if (estimate >= 1.0f && estimate < kDelayLimitMs) {
        estimates_[estimateCount_++] = estimate;
        if (estimateCount_ == kEstimatesPerDecision) {
          float sorted[kEstimatesPerDecision];
          std::copy(estimates_, estimates_ + kEstimatesPerDecision, sorted);
          std::sort(sorted, sorted + kEstimatesPerDecision);
          // The median, so a few stray estimates do not move the result. Sorting a copy keeps
          // estimates_ in order of arrival.
          result_ = sorted[kEstimatesPerDecision / 2];
        }
      }
    }
  }
  // Runs for quiet and rejected blocks too; otherwise the history would no longer adjoin the next
  // block.
  dsp::Copy(referenceBlock_ + kBlock - kLags, history, std::size_t(kLags));
}

// Finds the lag by phase alone: dividing the cross-spectrum by both magnitudes gives each bin
// above the floor the magnitude 1, so strong bins do not dominate and the peak is sharp. A
// positive lag means that the microphone is behind the segment.
float CEchoDelayEstimator::SegmentPeak(LONG segment, LONG* lag) {
  const float* segmentStart = referenceHistory_ + segment * kLags;
  for (LONG n = 0; n < kBlock; ++n) segmentRe_[n] = segmentStart[n] * window_[std::size_t(n)];
  workspace_.ForwardTransform(segmentRe_, segmentIm_, kBlock);
  for (LONG k = 0; k < kBins; ++k) {
    const float xr = segmentRe_[k], xi = segmentIm_[k], mr = micRe_[k], mi = micIm_[k];
    referencePower_[k] = xr * xr + xi * xi;
    crossRe_[k] = mr * xr + mi * xi;
    crossIm_[k] = mi * xr - mr * xi;
    const float norm = std::max(std::sqrt(referencePower_[k] * micPower_[k]), spectralFloor_);
    weightedRe_[k] = crossRe_[k] / norm;
    weightedIm_[k] = crossIm_[k] / norm;
  }
  // The mirrored conjugate half makes the inverse transform real, so weightedRe_ alone holds the
  // correlation.
  for (LONG k = kBins; k < kBlock; ++k) {
    weightedRe_[k] = weightedRe_[kBlock - k];
    weightedIm_[k] = -weightedIm_[kBlock - k];
  }
  workspace_.InverseTransform(weightedRe_, weightedIm_, kBlock);
  LONG index = 0;
  float peak = -1.0f;
  for (LONG n = 0; n < kBlock; ++n) {
    // The magnitude is searched, since an echo path that inverts the signal gives a negative peak.
    // Among equal peaks the first wins.
    const float v = std::fabs(weightedRe_[n]);
    if (v > peak) {
      peak = v;
      index = n;
    }
  }
  *lag = index >= kBlock / 2 ? index - kBlock : index;
  return peak;
}

// The canceller.

CEchoCanceller::CEchoCanceller(LONG aecMode, LONG rate, float windowMs, float frameMs, float filterMs,
                               LONG halfRate, float fullScale)
    : CVoipModeProcessor(rate, 2, windowMs, frameMs, halfRate, fullScale),
      aecMode_(std::clamp<LONG>(aecMode, 0, 3)),
      levelDetector_(innerRate_, fullScale),
      canceller_(innerRate_, filterMs, frameMs, fullScale),
      agc_(innerRate_, 16.0f, -20.0f, 32768.0f),
      residualEstimator_(windowMs, frameMs, innerRate_),
      divergenceThreshold_(2 * innerRate_),
      divergenceReload_(innerRate_),
      delayEstimator_(innerRate_, fullScale, Workspace()) {
  if (!IsValid()) return;
  const LONG h = innerHop_, o = overlap_, k = bins_, w = window_;
  // The parts size themselves from their own arguments, so their block lengths are compared with
  // the hop. The gain control and the delay estimator both work on 16 ms, which ties the hop to
  // 256 samples at 16 kHz.
  if (!canceller_.IsValid() || canceller_.MaskLength() != h || !agc_.IsValid() || agc_.BlockLength() != h ||
      !residualEstimator_.IsValid() || residualEstimator_.Bins() != k ||
      !CVoipWorkspace::IsTransformSize(w) || !delayEstimator_.IsValid() ||
      delayEstimator_.InputFrame() != h ||
      !work_.Allocate(std::size_t(3 * o + 3 * k + 3 * w + 2 * h), kTdaTag)) {
    Invalidate();
    return;
  }
  CVoipArrayCursor<float> cursor(work_);
  outputHistory_ = cursor.Take(o);
  echoHistory_ = cursor.Take(o);
  tail_ = cursor.Take(o);
  outputPower_ = cursor.Take(k);
  echoPower_ = cursor.Take(k);
  gain_ = cursor.Take(k);
  taper_ = cursor.Take(w);
  re_ = cursor.Take(w);
  im_ = cursor.Take(w);
  stepMask_ = cursor.Take(h);
  echoEstimate_ = cursor.Take(h);
  SetAecMode(aecMode_);
  Reset();
}

// The line is owned here, and its tag must be the one ProcessFrame creates it with.
CEchoCanceller::~CEchoCanceller() { DestroyTagged(delayLine_, kAecTag); }

void CEchoCanceller::Reset() {
  preFilterEnable_ = 1;
  secondStageEnable_ = 1;
  referenceEmphasis_ = microphoneEmphasis_ = outputDeemphasis_ = echoDeemphasis_ = 0.0f;
  agcEnable_ = agcEnableSaved_ = 0;
  canceller_.Reset();
  dsp::Zero(work_.Data(), work_.Count());
  // Clearing work_ has also wiped the taper, which lives in the same block, so it is rebuilt after
  // the clearing.
  VoipTaperWindow(taper_, overlap_, window_);
  estimationActive_ = 0;
  delayMs_ = 0.0f;
  delaySamples_ = 0;
  delayState_ = kEstimating;
}

bool CEchoCanceller::SetAecMode(LONG mode) {
  // The clamp keeps the mode a valid row of kAdaptation.
  aecMode_ = std::clamp<LONG>(mode, 0, 3);
  canceller_.SetAdaptation(kAdaptation[aecMode_][0], kAdaptation[aecMode_][1], 1);
  return true;
}

bool CEchoCanceller::SetAecControl(LONG value) {
  // A nonzero value starts a new estimation; zero ends delay compensation. Both discard the
  // previous delay and the collected estimates.
  estimationActive_ = value;
  RestartDelayEstimation();
  return true;
}

void CEchoCanceller::RestartDelayEstimation() {
  delayMs_ = 0.0f;
  delayState_ = kEstimating;
  delayEstimator_.Reset();
}

bool CEchoCanceller::SetAecOption(LONG value) {
  // Two copies are kept because ProcessFrame turns the gain control off while estimating and later
  // restores the saved choice.
  agcEnable_ = agcEnableSaved_ = value;
  return true;
}

bool CEchoCanceller::GetAecLevel(float* level) {
  *level = delayMs_;
  return true;
}

bool CEchoCanceller::SetSecondStageEnable(LONG enable) {
  secondStageEnable_ = enable;
  return true;
}

void CEchoCanceller::UpdateDelay(const float* reference, const float* microphone) {
  float ms = delayEstimator_.Estimate(reference, microphone);
  delayMs_ = ms;
  // No decision yet: the state stays kEstimating and the next frame comes here again.
  if (!(ms > 0.0f)) return;
  delayState_ = kDelayFound;
  // Kept a little short of the estimate, so that the canceller still sees the start of the echo path.
  if (ms >= 8.0f) {
    // An estimate of 12 ms becomes 9 ms, or 144 samples at 16 kHz; 6 ms becomes 4 ms, or 64
    // samples.
    ms -= 3.0f;
  } else if (ms > 5.0f) {
    ms -= 2.0f;
  } else {
    // At 5 ms or less no delay line is used. Estimation ends here, so the gain control must be
    // restored here too, as ProcessFrame will not reach its own restoring line. delayMs_ still
    // reports the estimate.
    estimationActive_ = 0;
    delaySamples_ = 0;
    agcEnable_ = agcEnableSaved_;
    return;
  }
  delayMs_ = ms;
  delaySamples_ = LONG(float(innerRate_) * ms / 1000.0f + 0.5f);
}

void CEchoCanceller::TakeDelayLine() {
  delayState_ = kDelayRunning;
  // With this flag at 0, ProcessFrame skips the whole delay section and hands the reference to
  // CancelEcho as it arrives.
  estimationActive_ = 0;
}

void CEchoCanceller::ProcessFrame(float* out, float* reference, float* microphone, float*) {
  const LONG h = innerHop_;
  if (estimationActive_) {
    if (delayState_ == kDelayRunning) {
      if (delayLine_) {
        delayLine_->Push(reference, h);
        // The reference is overwritten with its delayed copy, so everything below sees the delayed
        // signal.
        dsp::Copy(delayLine_->Output(), reference, std::size_t(h));
      }
    } else if (delayState_ == kEstimating) {
      // The frame goes out as captured while the delay is unknown; the canceller neither runs nor
      // adapts.
      agcEnable_ = 0;
      UpdateDelay(reference, microphone);
      dsp::Copy(microphone, out, std::size_t(h));
      return;
    } else if (delaySamples_ > 0) {
      // A repeated estimation replaces the line of the previous one. Without memory for the new line the
      // canceller runs on without delay compensation.
      DestroyTagged(delayLine_, kAecTag);
      delayLine_ = CreateDelayLine(delaySamples_, h, kAecTag);
      agcEnable_ = agcEnableSaved_;
      if (delayLine_) {
        delayLine_->Push(reference, h);
        delayState_ = kDelayRunning;
        // The filter may have adapted to the undelayed reference and would not fit the new
        // alignment, so it starts afresh. This frame still passes the microphone through, and
        // cancelling starts with the next one.
        canceller_.Reset();
        dsp::Copy(microphone, out, std::size_t(h));
        return;
      }
      estimationActive_ = 0;
    } else {
      estimationActive_ = 0;
    }
  }
  CancelEcho(out, reference, microphone);
  if (secondStageEnable_) {
    SuppressResidual(out);
    // Last in the chain, so that the suppressor compares output and echo on the same scale, before
    // any gain. It is skipped along with the suppressor when the second stage is off.
    if (agcEnable_) agc_.Process(out, out);
  }
}

// The recursions' states are locals for the loops: as members they would go through memory on every
// sample, since the signal arrays might alias them.
void CEchoCanceller::CancelEcho(float* out, float* x, float* d) {
  const LONG h = innerHop_;
  const bool emphasis = UsesEmphasis(aecMode_);
  if (emphasis) {
    canceller_.CheckDivergence(divergenceThreshold_, divergenceReload_);
    float previousX = referenceEmphasis_, previousD = microphoneEmphasis_;
    CLevelDetector detector = levelDetector_;
    for (LONG n = 0; n < h; ++n) {
      // Both signals are filtered in place, so the raw samples are saved before they are
      // overwritten; the next sample needs them.
      const float rawX = x[n], rawD = d[n];
      x[n] = rawX - kEmphasis * previousX;
      d[n] = rawD - kEmphasis * previousD;
      previousX = rawX;
      previousD = rawD;
      // The mask is 1 where the emphasised reference is active and 0 where it is idle, which keeps
      // the filter from adapting when there is no echo to learn from.
      stepMask_[n] = float(detector.Update(x[n]));
    }
    referenceEmphasis_ = previousX;
    microphoneEmphasis_ = previousD;
    levelDetector_ = detector;
    canceller_.SetMask(stepMask_, h);
  }
  canceller_.Process(x, d, out, echoEstimate_, h);
  if (emphasis) {
    float output = outputDeemphasis_, echo = echoDeemphasis_;
    for (LONG n = 0; n < h; ++n) {
      // Undoes the pre-emphasis by feeding back the previous output. Samples 1, 1 were emphasised
      // to 1, 0.05 and return as 1, 0.05 + 0.95 = 1. The echo estimate gets the same treatment,
      // because SuppressResidual weighs it against the output.
      out[n] += kEmphasis * output;
      output = out[n];
      echoEstimate_[n] += kEmphasis * echo;
      echo = echoEstimate_[n];
    }
    outputDeemphasis_ = output;
    echoDeemphasis_ = echo;
  }
}

void CEchoCanceller::SuppressResidual(float* out) {
  const LONG h = innerHop_, w = window_;
  // Both analyses write to re_ and im_, and the gains below act on what is left there. The echo
  // must therefore go first and the output second; swapped, the echo itself would be synthesised.
  VoipAnalyseFrame(Workspace(), taper_, echoHistory_, echoEstimate_, h, w, re_, im_, echoPower_);
  VoipAnalyseFrame(Workspace(), taper_, outputHistory_, out, h, w, re_, im_, outputPower_);
  residualEstimator_.ProcessSpectrum(outputPower_, echoPower_);
  residualEstimator_.GetGains(gain_);
  for (LONG k = 0; k < bins_; ++k) {
    re_[k] *= gain_[k];
    im_[k] *= gain_[k];
  }
  // The overlap kept in tail_ joins this frame to the next, so skipping a frame would leave a
  // stale tail.
  VoipSynthesiseFrame(Workspace(), taper_, re_, im_, h, w, tail_, out);
}
