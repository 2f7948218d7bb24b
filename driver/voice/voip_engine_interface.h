// The voice engine as the capture side uses it: a microphone-pair processor for blocks of 16-bit stereo
// frames at 48 kHz (left microphone, right microphone), processed at 16 kHz inside. Calls on one engine
// must be serialised by the caller; separate engines share nothing.
#pragma once

#include "platform/base/status.h"
#include "platform/base/types.h"

// Receives the two-microphone noise cancellation's level (decibels x 65536) when it changes.
using VoipLevelCallback = void (*)(LONG level);

// The engine's 21 operations, in their order. Every operation of this base answers STATUS_UNSUCCESSFUL
// (GetAecLevel 0.0); the engine overrides them all.
class CVoipEngineBase {
 public:
  virtual ~CVoipEngineBase() = default;  // 0

  // 1: 16 kHz output in a separate buffer: the processed (or only decimated) left channel in both channels
  // of each output frame. The byte counts are rounded down to whole frames on the way in and return what
  // was consumed and produced.
  virtual NTSTATUS Process(const SHORT* input, const SHORT* reference, ULONG* inputBytes, SHORT* output,
                           ULONG* outputBytes);
  // 2 to 5: store the switch; the mode is chosen again at the next block.
  virtual NTSTATUS SetAecEnable(LONG enable);
  virtual NTSTATUS SetBeamFormingEnable(LONG enable);
  virtual NTSTATUS SetNoiseReductionEnable(LONG enable);
  virtual NTSTATUS SetEncEnable(LONG enable);  // wins over the others
  // 6 to 13: reach into the processors; STATUS_UNSUCCESSFUL when none of those served exists (a stored
  // value is applied when a processor is created).
  virtual NTSTATUS ForwardParameter(LONG flag);
  virtual NTSTATUS SetBeamCriteria(LONG criterion);    // stored per array type
  virtual NTSTATUS SetMicMatchingEnable(LONG enable);  // the beamformers' microphone gain matching; stored
  virtual NTSTATUS SetPreFilterEnable(LONG enable);    // every processor's pre-filter; stored
  virtual NTSTATUS SetSecondStageEnable(LONG enable);  // stored
  virtual NTSTATUS SetAecControl(LONG value);
  virtual NTSTATUS SetAecOption(LONG value);
  virtual NTSTATUS SetAecMode(LONG mode);  // stored
  virtual float GetAecLevel();             // 14
  // 15 to 18: stored, success; they take effect when the next processor is created (the array type also
  // chooses at once which beamformer runs, and a change of it re-creates the beamformer at the next block).
  virtual NTSTATUS SetArrayType(LONG type);  // 0 end-fire, 1 broadside
  virtual NTSTATUS SetMicSpacing(float millimetres);
  virtual NTSTATUS SetMonitorTaps(LONG enable);
  virtual NTSTATUS SetHalfRateMode(LONG enable);
  // 19: processes `count` frames in place: both channels through the 3:1 decimator, the current mode's
  // processor (its result replaces the right channel) and the 1:3 interpolator, in passes of at most 1024
  // frames; with every switch off the frames stay untouched. The reference (left samples used) is read
  // only by the echo-cancelling modes; null reads as silence.
  virtual NTSTATUS ProcessInPlace(SHORT* frames, const SHORT* reference, ULONG count);
  // 20: destroys and frees the engine (there is no reference count).
  virtual NTSTATUS Release();
};

// Allocates and builds an engine for an inner rate of 16000 Hz; STATUS_NOT_SUPPORTED (and *engine left as
// it was) when the pool is exhausted.
NTSTATUS CreateVoipEngine(CVoipEngineBase** engine, VoipLevelCallback callback);
