/*
 * Cuts calls of arbitrary length into fixed blocks and runs the derived class's ProcessBlock on
 * them at the processing rate. Process fills the input blocks while handing out the previous
 * result from the same positions; a full block goes through ConvertInput, ProcessBlock and
 * ConvertOutput in that order. fillPosition_ is the shared place in both sets of blocks and
 * carries over between calls. Setup has to succeed first; until then Process passes the channels
 * through FxChannelCopy.
 */
#include "driver/effects/fx_enhancement_base.h"

#include "driver/effects/fx_buffers.h"
#include "driver/effects/fx_butterworth_rows.h"
#include "driver/effects/fx_vector_ops.h"
#include "platform/dsp/vector_ops.h"

CFxSfxProcessor::CFxSfxProcessor(LONG streamRate, LONG nominalFrames, LONG inputChannels, LONG outputChannels,
                                 float fullScale)
    : inputChannels_(inputChannels),
      outputChannels_(outputChannels),
      nominalFrames_(nominalFrames),
      fullScale_(fullScale) {}

CFxSfxProcessor::~CFxSfxProcessor() { FreeBuffers(); }

bool CFxSfxProcessor::Setup() {
  // Cleared first, so that any early return below leaves Process on its copy path.
  ready_ = false;
  fillPosition_ = 0;
  if (streamRate_ > processRate_) {
    mode_ = 1;
    ratio_ = processRate_ > 0 ? streamRate_ / processRate_ : 1;
    blockFrames_ = ratio_ * processFrames_;
  } else if (streamRate_ < processRate_) {
    mode_ = -1;
    // A 16000 Hz stream processed at 48000 Hz gives ratio 3, so 480 processing frames correspond
    // to a block of 160 stream frames.
    ratio_ = streamRate_ > 0 ? processRate_ / streamRate_ : 1;
    blockFrames_ = processFrames_ / ratio_;
  } else {
    mode_ = 0;
    ratio_ = 1;
    blockFrames_ = processFrames_;
  }
  FreeBuffers();

  // Outputs may not outnumber inputs, because ConvertOutput uses the converter and delay line made
  // for the input channel of the same index.
  if (inputChannels_ < 1 || inputChannels_ > kMaxChannels || outputChannels_ < 1 ||
      outputChannels_ > inputChannels_ || streamRate_ <= 0 || processFrames_ <= 0 || blockFrames_ <= 0)
    return false;
  // The conversion filters take at most this many frames at the higher rate.
  if (mode_ != 0 && (mode_ > 0 ? blockFrames_ : processFrames_) > CFxZeroPhaseFilter::kMaxBlock) return false;

  for (LONG c = 0; c < inputChannels_; ++c)
    if (!(inputBlock_[c] = FxZeroedFloats(blockFrames_))) return false;
  for (LONG c = 0; c < outputChannels_; ++c)
    if (!(outputBlock_[c] = FxZeroedFloats(blockFrames_))) return false;

  if (mode_ != 0) {
    // Null for rates that are not a whole factor of 2, 3 or 4 apart.
    for (LONG c = 0; c < inputChannels_; ++c)
      if (!(converter_[c] = CFxRateConverter::Create(streamRate_, processRate_))) return false;
    if (bandSplit_) {
      // Counted in samples of the higher rate: at ratio 2 a processing delay of 64 adds 128 to the
      // converter's own delay.
      splitDelay_ = converter_[0]->GetDelay() + processDelay_ * ratio_;
      // Used without a null test below: the converters made above exist for factors 2, 3 and 4,
      // which are the ones that have a row.
      const FxThirdOrderRow* highPass = FxButterworthHighPass(ratio_);
      for (LONG c = 0; c < inputChannels_; ++c) {
        upperFilter_[c] = CFxZeroPhaseFilter::Create(CFxRateConverter::kHistory);
        if (!upperFilter_[c] ||
            !upperFilter_[c]->SetCoefficients(highPass->numerator, 4, highPass->denominator, 4))
          return false;
        if (!(upperDelay_[c] = CFxDelayLine::Create(splitDelay_, blockFrames_))) return false;
        if (!(upperBand_[c] = FxZeroedFloats(blockFrames_))) return false;
      }
    }
  }

  for (LONG c = 0; c < inputChannels_; ++c) {
    if (!(processInput_[c] = FxZeroedFloats(processFrames_))) return false;
    if (!(processOutput_[c] = FxZeroedFloats(processFrames_))) return false;
  }
  ready_ = true;
  return true;
}

void CFxSfxProcessor::FreeBuffers() {
  // Covers all possible channels rather than the current counts, so it also clears up after a
  // Setup that stopped halfway.
  for (LONG c = 0; c < kMaxChannels; ++c) {
    FxReleaseFloats(inputBlock_[c]);
    FxReleaseFloats(outputBlock_[c]);
    FxRelease(upperFilter_[c]);
    FxRelease(converter_[c]);
    FxReleaseFloats(upperBand_[c]);
    FxReleaseFloats(processInput_[c]);
    FxReleaseFloats(processOutput_[c]);
    FxRelease(upperDelay_[c]);
  }
}

LONG CFxSfxProcessor::Process(float* const* outputs, LONG outputCount, const float* const* inputs,
                              LONG inputCount, LONG frames) {
  if (frames <= 0) return 0;
  if (!ready_ || outputCount < outputChannels_ || inputCount < inputChannels_) {
    FxChannelCopy(outputs, outputCount, inputs, inputCount, frames);
    return 0;
  }
  // Full scale × 1e-10: far below hearing, far above the denormal range.
  const float offset = float(double(fullScale_) * 1e-10);
  const LONG phaseAtEntry = fillPosition_;
  for (LONG done = 0; done < frames;) {
    // Takes what is left of the call or of the block, whichever is smaller, so a block is
    // processed exactly when it fills.
    const LONG n =
        frames - done < blockFrames_ - fillPosition_ ? frames - done : blockFrames_ - fillPosition_;
    // All inputs are read before any output is written, so in place works.
    for (LONG c = 0; c < inputChannels_; ++c) {
      float* block = inputBlock_[c] + fillPosition_;
      const float* in = inputs[c] + done;
      for (LONG j = 0; j < n; ++j) block[j] = in[j] + offset;
    }
    // These positions still hold the result of the previous block, so the output lags by
    // blockFrames_ samples and the first block after Setup or Reset is silent.
    for (LONG c = 0; c < outputChannels_; ++c)
      dsp::Copy(outputBlock_[c] + fillPosition_, outputs[c] + done, size_t(n));
    fillPosition_ += n;
    done += n;
    if (fillPosition_ == blockFrames_) {
      ConvertInput();
      ProcessBlock(processOutput_, outputChannels_, processInput_, inputChannels_, processFrames_);
      ConvertOutput();
      fillPosition_ = 0;
    }
  }
  // The number of blocks completed in this call: with blocks of 480, an entry position of 400 and
  // 600 frames, 1000 / 480 = 2.
  return (phaseAtEntry + frames) / blockFrames_;
}

void CFxSfxProcessor::ConvertInput() {
  for (LONG c = 0; c < inputChannels_; ++c) {
    if (mode_ > 0) {
      converter_[c]->Decimate(processInput_[c], inputBlock_[c], blockFrames_);
      // Taken from the same stream-rate block as the lower band and kept in upperBand_ until
      // ConvertOutput adds it back.
      if (bandSplit_) upperFilter_[c]->Process(upperBand_[c], inputBlock_[c], blockFrames_);
    } else if (mode_ < 0) {
      converter_[c]->Interpolate(processInput_[c], inputBlock_[c], blockFrames_);
    } else {
      dsp::Copy(inputBlock_[c], processInput_[c], size_t(blockFrames_));
    }
  }
}

void CFxSfxProcessor::ConvertOutput() {
  for (LONG c = 0; c < outputChannels_; ++c) {
    if (mode_ > 0) {
      // Each channel's converter serves both directions: here it undoes the decimation done in
      // ConvertInput.
      converter_[c]->Interpolate(outputBlock_[c], processOutput_[c], processFrames_);
      if (bandSplit_) {
        // The upper band of split-delay samples earlier, in step with the lower band's path.
        upperDelay_[c]->Push(upperBand_[c], blockFrames_);
        dsp::AddInPlace(upperDelay_[c]->Data(), outputBlock_[c], size_t(blockFrames_));
      }
    } else if (mode_ < 0) {
      converter_[c]->Decimate(outputBlock_[c], processOutput_[c], processFrames_);
    } else {
      dsp::Copy(processOutput_[c], outputBlock_[c], size_t(blockFrames_));
    }
  }
}

// Returns the stream side to silence without allocating. The output blocks are cleared too, or the
// next call would still play the old result.
void CFxSfxProcessor::Reset() {
  fillPosition_ = 0;
  if (!ready_) return;
  for (LONG c = 0; c < inputChannels_; ++c) {
    dsp::Zero(inputBlock_[c], size_t(blockFrames_));
    if (mode_ != 0) {
      if (bandSplit_) {
        upperFilter_[c]->Reset();
        upperDelay_[c]->Clear();
      }
      converter_[c]->Reset();
    }
  }
  for (LONG c = 0; c < outputChannels_; ++c) dsp::Zero(outputBlock_[c], size_t(blockFrames_));
}

void CFxSfxProcessor::SetProcessDelay(LONG samples) {
  if (samples == processDelay_ || samples < 0) return;
  processDelay_ = samples;
  // Without a live band split the value is just stored, and a later Setup reads it.
  if (!ready_ || mode_ == 0 || !bandSplit_) return;
  splitDelay_ = converter_[0]->GetDelay() + samples * ratio_;
  for (LONG c = 0; c < inputChannels_; ++c) {
    FxRelease(upperDelay_[c]);
    // The delay is fixed at creation, so a new length needs a new line, which starts silent. If
    // one cannot be made, ready_ drops and Process goes back to copying.
    if (!(upperDelay_[c] = CFxDelayLine::Create(splitDelay_, blockFrames_))) ready_ = false;
  }
}
