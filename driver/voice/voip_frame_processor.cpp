/*
 * Cuts blocks of any length into frames of hop_ samples and gives each full frame to ProcessFrame,
 * which derived classes override. Process gathers the input while handing out the previous frame's
 * result, so the output lags by one frame; CompleteFrame applies the filters and, at half rate,
 * steps down to 8 kHz and back. The buffer after the last input channel holds the output. A failed
 * construction shows only in valid_, which must be checked before Process is called.
 */
#include "driver/voice/voip_frame_processor.h"

#include <algorithm>

#include "platform/dsp/vector_ops.h"

void* CVoipFrameProcessor::operator new(std::size_t bytes) noexcept {
  return VoipAllocateZeroed(bytes, kVoipTag);
}

void CVoipFrameProcessor::operator delete(void* block) { VoipFree(block, kVoipTag); }

// The derived sizes use members set before them, so the class must declare those first. At 16000
// Hz with a 32 ms window and 16 ms frames, hop_ is 256, window_ 512 and bins_ 257; half rate keeps
// hop_ and gives innerHop_ 128, window_ 256 and bins_ 129.
CVoipFrameProcessor::CVoipFrameProcessor(LONG rate, LONG channels, float windowMs, float frameMs,
                                         LONG halfRate, float fullScale)
    : rate_(rate),
      channels_(channels),
      halfRate_(halfRate && rate == 16000 ? 1 : 0),
      innerRate_(halfRate_ ? 8000 : rate),
      factor_(halfRate_ ? 2 : 1),
      hop_(LONG(float(rate) * frameMs / 1000.0f + 0.5f)),
      innerHop_(hop_ / factor_),
      window_(LONG(float(innerRate_) * windowMs / 1000.0f + 0.5f)),
      overlap_(window_ - innerHop_),
      bins_(window_ / 2 + 1),
      fullScale_(fullScale),
      preFilterEnable_(1),
      secondStageEnable_(0),
      valid_(true),
      fill_(0) {
  // A hop of 0 would keep Process looping forever, as no chunk would ever use up input.
  if (channels < 1 || channels > kMaxChannels || hop_ < 1) {
    valid_ = false;
    return;
  }
  for (LONG c = 0; c <= channels_; ++c) {
    if (!frames_[c].Allocate(std::size_t(hop_), kPrepTag)) {
      valid_ = false;
      return;
    }
  }
  for (LONG c = 0; c < channels_; ++c) {
    if (!preFilters_[c].InitKind(innerRate_, CVoipIirFilter::kPreFilter)) {
      valid_ = false;
      return;
    }
  }
  if (halfRate_) {
    for (LONG c = 0; c <= channels_; ++c) {
      // Sized for the outer rate because the output's inner buffer later receives the interpolated
      // frame of hop_ samples.
      if (!inner_[c].Allocate(std::size_t(hop_), kPrepTag) ||
          (c < channels_ && !antiAlias_[c].InitKind(rate_, CVoipIirFilter::kHalfBand))) {
        valid_ = false;
        return;
      }
    }
    if (!interpolation_.InitKind(rate_, CVoipIirFilter::kHalfBand) ||
        !upsampled_.Allocate(std::size_t(hop_), kPrepTag)) {
      valid_ = false;
      return;
    }
  }
  if (CVoipWorkspace::IsTransformSize(window_) && !workspace_.PrepareTransform(window_)) {
    valid_ = false;
    return;
  }
  if (window_ > 0 && !workspace_.PrepareScratch(window_)) valid_ = false;
}

CVoipFrameProcessor::~CVoipFrameProcessor() = default;

void CVoipFrameProcessor::ProcessFrame(float*, float*, float*, float*) {}

LONG CVoipFrameProcessor::Process(LONG n, float* out, const float* in0, const float* in1, const float* in2) {
  const float* in[kMaxChannels] = {in0, in1, in2};
  float* output = frames_[channels_].Data();
  LONG completed = 0;
  while (n > 0) {
    const LONG chunk = std::min(hop_ - fill_, n);
    for (LONG c = 0; c < channels_; ++c) {
      // All inputs are copied before the output is written, so out may be the same buffer as one
      // of them.
      dsp::Copy(in[c], frames_[c].Data() + fill_, std::size_t(chunk));
      in[c] += chunk;
    }
    // The output frame still holds the previous frame's result.
    dsp::Copy(output + fill_, out, std::size_t(chunk));
    out += chunk;
    fill_ += chunk;
    n -= chunk;
    // With a hop of 256, a first call of 341 samples completes one frame and leaves fill_ at 85.
    if (fill_ == hop_) {
      CompleteFrame();
      fill_ = 0;
      ++completed;
    }
  }
  return completed;
}

void CVoipFrameProcessor::CompleteFrame() {
  float* output = frames_[channels_].Data();
  if (!halfRate_) {
    float* in[kMaxChannels];
    // Unused inputs point at the output buffer, so ProcessFrame gets no null pointer but must not
    // read them as signal.
    for (LONG c = 0; c < kMaxChannels; ++c) in[c] = c < channels_ ? frames_[c].Data() : output;
    if (preFilterEnable_) CVoipIirFilter::FilterEach(preFilters_, in, channels_, hop_);
    ProcessFrame(output, in[0], in[1], in[2]);
    return;
  }
  float* innerOut = inner_[channels_].Data();
  float* in[kMaxChannels];
  for (LONG c = 0; c < kMaxChannels; ++c) {
    if (c >= channels_) {
      in[c] = innerOut;
      continue;
    }
    float* frame = frames_[c].Data();
    in[c] = inner_[c].Data();
    // Must precede the dropping of every second sample, or content above 4 kHz would fold back.
    antiAlias_[c].Filter(frame, hop_);
    for (LONG k = 0; k < innerHop_; ++k) in[c][k] = frame[factor_ * k];
    if (preFilterEnable_) preFilters_[c].Filter(in[c], innerHop_);
  }
  ProcessFrame(innerOut, in[0], in[1], in[2]);
  // Back to the outer rate: zeros between the samples, the half-band filter, and the factor that the
  // zeros took away.
  float* up = upsampled_.Data();
  dsp::Zero(up, std::size_t(hop_));
  for (LONG k = 0; k < innerHop_; ++k) up[factor_ * k] = innerOut[k];
  // innerOut can be overwritten here, as its samples have just been copied into up.
  interpolation_.Filter(up, hop_, innerOut);
  dsp::Scale(innerOut, float(factor_), output, std::size_t(hop_));
}
