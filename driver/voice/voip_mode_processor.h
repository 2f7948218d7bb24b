// A mode processor as the voice engine drives it: a frame processor that runs the engine's 16 kHz passes,
// plus the settings the engine's operations forward to it. A processor serves a setting by overriding it;
// the base answers false (not served), and the engine answers STATUS_UNSUCCESSFUL for an operation that no
// existing processor served. Every processor serves the pre-filter switch of its frame-processor base.
#pragma once

#include "driver/voice/voip_frame_processor.h"
#include "platform/base/types.h"

// One kind per processor class; the engine holds at most one processor at a time.
enum class VoipProcessorKind : LONG {
  kAecArray,       // mode 0: echo cancellation on the microphone pair with beamforming
  kEchoCanceller,  // mode 1: echo cancellation without beamforming
  kEndFire,        // mode 2, array type other than 1
  kBroadside,      // mode 2, array type 1
  kNoiseReducer,   // mode 3: single-channel noise reduction
  kEnc,            // mode 5: two-microphone noise cancellation
};
inline constexpr int kVoipProcessorKinds = 6;

// What the engine passes to the processor it creates.
struct VoipProcessorSettings {
  LONG rate;      // inner rate of the engine (16000)
  LONG halfRate;  // 0 for the noise reducer, which never runs at half rate
  LONG aecMode;
  LONG endFire;      // the array echo canceller's beamformer: 1 end-fire, 0 broadside
  float micSpacing;  // millimetres
  float fullScale;
};

class CVoipModeProcessor : public CVoipFrameProcessor {
 public:
  using CVoipFrameProcessor::CVoipFrameProcessor;

  virtual bool ForwardParameter(LONG flag) { return false; }
  virtual bool SetBeamCriteria(LONG criterion) { return false; }
  virtual bool SetMicMatchingEnable(LONG enable) { return false; }
  virtual bool SetSecondStageEnable(LONG enable) { return false; }
  virtual bool SetAecControl(LONG value) { return false; }
  virtual bool SetAecOption(LONG value) { return false; }
  virtual bool SetAecMode(LONG mode) { return false; }
  virtual bool GetAecLevel(float* level) { return false; }
  // Two-microphone noise cancellation: the blocking filter set, and the level in decibels.
  virtual bool SelectBlockingFilter(LONG which) { return false; }
  virtual bool GetEncLevelDb(float* decibels) { return false; }
};
