// Mode 1 of the voice engine: acoustic echo cancellation of one microphone against the playback
// reference. Per frame: an optional one-time estimate of the bulk delay between reference and microphone
// (after which a delay line aligns the reference), a normalised-LMS canceller on pre-emphasised signals
// that adapts only while the reference is active, a spectral suppressor of the residual echo driven by
// the canceller's echo estimate, and an optional automatic gain control.
#pragma once

#include <new>
#include <utility>

#include "driver/voice/voip_components.h"
#include "driver/voice/voip_gain_estimator.h"
#include "driver/voice/voip_iir_filter.h"
#include "driver/voice/voip_mode_processor.h"
#include "driver/voice/voip_nlms_filter.h"
#include "driver/voice/voip_pool.h"
#include "driver/voice/voip_transforms.h"
#include "platform/base/types.h"

inline constexpr ULONG kTdaTag = sim::PoolTagFromString("TD_A");   // echo canceller arrays
inline constexpr ULONG kEstdTag = sim::PoolTagFromString("ESTD");  // echo delay estimator arrays
inline constexpr ULONG kAecTag = sim::PoolTagFromString("AEC_");   // array echo canceller, delay lines

// An object built in a zero-filled pool block under `tag` (null when the pool refuses), and its end
// (accepts null, leaves the pointer null). For parts that carry their owner's tag.
template <typename T, typename... Args>
T* CreateTagged(ULONG tag, Args&&... args) {
  void* block = VoipAllocateZeroed(sizeof(T), tag);
  return block ? ::new (block) T(std::forward<Args>(args)...) : nullptr;
}
template <typename T>
void DestroyTagged(T*& object, ULONG tag) {
  if (!object) return;
  object->~T();
  VoipFree(object, tag);
  object = nullptr;
}

// A delay line under `tag`; null when any part of it could not be had.
CSampleDelay* CreateDelayLine(LONG delay, LONG blockLength, ULONG tag);

// The bulk delay of the microphone behind the reference, in whole milliseconds: both signals are
// band-passed and decimated to 4 kHz, collected in blocks of 256 ms, and every block with enough
// reference energy and coherence yields an estimate from the peak of its phase-weighted
// cross-correlation. The median of nine accepted estimates is the result.
class CEchoDelayEstimator {
 public:
  static constexpr LONG kBlock = 1024;  // decimated samples
  static constexpr LONG kLags = 128;
  static constexpr LONG kEstimatesPerDecision = 9;

  // The transforms run in the owner's workspace, which gets the block length prepared here.
  CEchoDelayEstimator(LONG rate, float fullScale, CVoipWorkspace& workspace);
  CEchoDelayEstimator(const CEchoDelayEstimator&) = delete;
  CEchoDelayEstimator& operator=(const CEchoDelayEstimator&) = delete;

  bool IsValid() const { return valid_; }
  LONG InputFrame() const { return inputFrame_; }

  // Clears the collected blocks, the estimates and the result.
  void Reset();
  // One input frame of each signal; the delay in ms once nine estimates were accepted, else 0.
  float Estimate(const float* reference, const float* microphone);

  LONG EstimateCount() const { return estimateCount_; }
  const float* Estimates() const { return estimates_; }

 private:
  void AnalyseBlock();
  float SegmentPeak(LONG segment, LONG* lag);

  CVoipWorkspace& workspace_;
  LONG inputFrame_, decimation_;
  float energyThreshold_, spectralFloor_;
  bool valid_ = false;
  CVoipIirFilter filters_[2];  // reference, microphone
  CVoipArray<float> transforms_;
  float *weightedRe_ = nullptr, *weightedIm_ = nullptr, *segmentRe_ = nullptr, *segmentIm_ = nullptr;
  float *micRe_ = nullptr, *micIm_ = nullptr;
  float *referencePower_ = nullptr, *micPower_ = nullptr, *crossRe_ = nullptr, *crossIm_ = nullptr;
  CVoipArray<float> window_;
  CVoipArray<float> blocks_;
  float *micBlock_ = nullptr, *referenceBlock_ = nullptr, *referenceHistory_ = nullptr;
  float *coherence_ = nullptr, *estimates_ = nullptr;
  CVoipArray<float> filtered_;  // both filtered input frames
  LONG writePosition_ = 0, frameCounter_ = 0;
  LONG estimateCount_ = 0;
  float result_ = 0.0f;
};

class CEchoCanceller : public CVoipModeProcessor {
 public:
  enum DelayState : LONG { kEstimating = 0, kDelayRunning = 1, kDelayFound = -1 };

  // AEC mode 0 to 3: modes 0 and 1 pre-emphasise and adapt under the reference's level detector, modes 2
  // and 3 adapt on every sample; modes 0 and 2 adapt slower than 1 and 3.
  CEchoCanceller(LONG aecMode, LONG rate, float windowMs, float frameMs, float filterMs, LONG halfRate,
                 float fullScale);
  ~CEchoCanceller() override;

  // Input 0 the reference, input 1 the microphone; the microphone with the echo removed to `out`. Public
  // so that an owner can run it on its own frames.
  void ProcessFrame(float* out, float* reference, float* microphone, float* unused) override;

  bool SetAecMode(LONG mode) override;
  // Non-zero starts a delay estimation with the next frame.
  bool SetAecControl(LONG value) override;
  bool SetAecOption(LONG value) override;
  bool GetAecLevel(float* level) override;
  // The residual-echo suppressor with the AGC.
  bool SetSecondStageEnable(LONG enable) override;

  void Reset();

  // The delay estimation's steps for an owner that runs it itself (the array echo canceller).
  void UpdateDelay(const float* reference, const float* microphone);
  // Starts the delay estimation afresh: no delay, estimating, the estimator cleared.
  void RestartDelayEstimation();
  // Marks the owner's delay line as running and ends this canceller's own estimation.
  void TakeDelayLine();

  LONG AecMode() const { return aecMode_; }
  LONG State() const { return delayState_; }
  LONG DelaySamples() const { return delaySamples_; }
  bool EstimationActive() const { return estimationActive_ != 0; }
  const CSampleDelay* DelayLine() const { return delayLine_; }
  CNlmsFilter& Canceller() { return canceller_; }
  const CEchoDelayEstimator& DelayEstimator() const { return delayEstimator_; }
  const float* EchoEstimate() const { return echoEstimate_; }

 private:
  void CancelEcho(float* out, float* reference, float* microphone);
  void SuppressResidual(float* out);

  LONG aecMode_;
  CLevelDetector levelDetector_;  // built in every mode, so that a later mode 0 or 1 finds it
  CNlmsFilter canceller_;
  CVoiceAgc agc_;
  CMcraEchoNoiseEstimator residualEstimator_;
  CVoipArray<float> work_;
  float *outputHistory_ = nullptr, *echoHistory_ = nullptr, *tail_ = nullptr;
  float *outputPower_ = nullptr, *echoPower_ = nullptr, *gain_ = nullptr;
  float *taper_ = nullptr, *re_ = nullptr, *im_ = nullptr, *stepMask_ = nullptr, *echoEstimate_ = nullptr;
  LONG divergenceThreshold_, divergenceReload_;
  float referenceEmphasis_ = 0.0f, microphoneEmphasis_ = 0.0f;
  float outputDeemphasis_ = 0.0f, echoDeemphasis_ = 0.0f;
  LONG agcEnable_ = 0, agcEnableSaved_ = 0;
  CEchoDelayEstimator delayEstimator_;
  float delayMs_ = 0.0f;
  CSampleDelay* delayLine_ = nullptr;
  LONG estimationActive_ = 0;
  LONG delayState_ = kEstimating;
  LONG delaySamples_ = 0;
};
