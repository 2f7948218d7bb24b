// The enhancement-processor base with a subclass that hands every block on unchanged, late by its declared
// processing delay as a real subclass with that latency would be. Its delay lines are allocations of its
// own and clear the ready flag when they fail. Used by the base's tests, its demonstration and its
// benchmark: the floor under every processor.
#pragma once

#include <algorithm>

#include "driver/effects/fx_delay_line.h"
#include "driver/effects/fx_enhancement_base.h"

namespace fxtest {

struct PassThroughFormat {
  LONG streamRate, processRate;
  bool bandSplit = false;
  LONG processDelay = 0;
  LONG inputs = 2, outputs = 2;
  LONG processFrames = 256;
};

class PassThroughProcessor final : public CFxSfxProcessor {
 public:
  static constexpr float kFullScale = 32768.0f;

  explicit PassThroughProcessor(const PassThroughFormat& format)
      : CFxSfxProcessor(format.streamRate, format.processFrames, format.inputs, format.outputs, kFullScale) {
    streamRate_ = format.streamRate;
    processRate_ = format.processRate;
    processFrames_ = format.processFrames;
    bandSplit_ = format.bandSplit;
    processDelay_ = format.processDelay;
    Setup();
    Initialize();
  }
  ~PassThroughProcessor() override { FreeDelays(); }

  // As the processors' format change: the processing rate stays, the nominal frames become the block.
  LONG SetFormat(LONG rate, LONG inputs, LONG outputs, LONG nominalFrames) {
    streamRate_ = rate;
    inputChannels_ = inputs;
    outputChannels_ = outputs;
    nominalFrames_ = processFrames_ = nominalFrames;
    Setup();
    Initialize();
    return 1;
  }

 protected:
  void ProcessBlock(float* const* outputs, LONG outputCount, float* const* inputs, LONG inputCount,
                    LONG frames) override {
    for (LONG c = 0; c < outputCount; ++c) {
      delay_[c]->Push(inputs[c], frames);
      std::copy(delay_[c]->Data(), delay_[c]->Data() + frames, outputs[c]);
    }
  }
  void Initialize() override {
    FreeDelays();
    if (!IsReady()) return;
    for (LONG c = 0; c < inputChannels_; ++c)
      if (!(delay_[c] = CFxDelayLine::Create(processDelay_, processFrames_))) MarkNotReady();
  }

 private:
  void FreeDelays() {
    for (CFxDelayLine*& line : delay_) {
      delete line;
      line = nullptr;
    }
  }

  CFxDelayLine* delay_[kMaxChannels] = {};
};

}  // namespace fxtest
