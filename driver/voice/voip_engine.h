// The voice engine: every block is cut into passes of at most 1024 frames, each pass decimated by three to
// 16 kHz, run through the one mode processor that the switches select, interpolated back to 48 kHz and
// written over the input. The left output carries the left microphone through the resamplers only, the
// right output the processor's result; output and input are the same stream, delayed.
#pragma once

#include <cstddef>

#include "driver/voice/voip_engine_interface.h"
#include "driver/voice/voip_mode_processor.h"
#include "driver/voice/voip_resampler.h"
#include "platform/base/types.h"

class CVoipEngine : public CVoipEngineBase {
 public:
  static constexpr LONG kMaxPassFrames = 1024;
  static constexpr LONG kBuffer48 = kMaxPassFrames + 2;  // two samples carried from pass to pass
  static constexpr LONG kBuffer16 = 343;

  // The engine and its processors live in zero-filled non-paged pool (tag "VOIP").
  static void* operator new(std::size_t bytes) noexcept;
  static void operator delete(void* block);

  CVoipEngine(LONG rate, VoipLevelCallback callback);
  ~CVoipEngine() override;

  NTSTATUS Process(const SHORT* input, const SHORT* reference, ULONG* inputBytes, SHORT* output,
                   ULONG* outputBytes) override;
  NTSTATUS SetAecEnable(LONG enable) override;
  NTSTATUS SetBeamFormingEnable(LONG enable) override;
  NTSTATUS SetNoiseReductionEnable(LONG enable) override;
  NTSTATUS SetEncEnable(LONG enable) override;
  NTSTATUS ForwardParameter(LONG flag) override;
  NTSTATUS SetBeamCriteria(LONG criterion) override;
  NTSTATUS SetMicMatchingEnable(LONG enable) override;
  NTSTATUS SetPreFilterEnable(LONG enable) override;
  NTSTATUS SetSecondStageEnable(LONG enable) override;
  NTSTATUS SetAecControl(LONG value) override;
  NTSTATUS SetAecOption(LONG value) override;
  NTSTATUS SetAecMode(LONG mode) override;
  float GetAecLevel() override;
  NTSTATUS SetArrayType(LONG type) override;
  NTSTATUS SetMicSpacing(float millimetres) override;
  NTSTATUS SetMonitorTaps(LONG enable) override;
  NTSTATUS SetHalfRateMode(LONG enable) override;
  NTSTATUS ProcessInPlace(SHORT* frames, const SHORT* reference, ULONG count) override;
  NTSTATUS Release() override;

  // Read-outs.
  LONG CurrentMode() const { return currentMode_; }
  LONG Phase() const { return phase_; }
  bool SwitchChanged() const { return switchChanged_ != 0; }
  float MicSpacing() const { return micSpacing_; }
  CVoipModeProcessor* Processor(VoipProcessorKind kind) const { return processors_[LONG(kind)]; }
  // With monitor taps on, the last pass's 16 kHz signals as 16-bit samples: decimated left/right pairs,
  // decimated reference, and left/right pairs after processing.
  const SHORT* MonitorDecimated() const { return monitorDecimated_; }
  const SHORT* MonitorReference() const { return monitorReference_; }
  const SHORT* MonitorProcessed() const { return monitorProcessed_; }

 protected:
  // Makes the processor of `kind` when a mode is set; null when it cannot be made, and the engine then only
  // resamples in that mode.
  virtual CVoipModeProcessor* CreateModeProcessor(VoipProcessorKind kind,
                                                  const VoipProcessorSettings& settings);

 private:
  void SelectMode();
  void ChangeMode(LONG mode);
  void SetMode(LONG mode);
  void DestroyProcessors();
  // The processor that runs the passes of the current mode, or null.
  CVoipModeProcessor* Active() const;
  bool HasEchoCanceller() const;
  // Converts c input frames, decimates 3m samples of each channel from the phase on and runs the
  // processor, whose result goes to the 16 kHz right buffer, or to the left one when `toLeft`.
  void RunPass(const SHORT* input, const SHORT* reference, LONG c, LONG m, bool toLeft);
  void Carry(LONG c);

  VoipLevelCallback levelCallback_;
  LONG arrayType_;
  LONG monitorTaps_;
  LONG halfRate_;
  CVoipModeProcessor* processors_[kVoipProcessorKinds];
  LONG rate_;
  float fullScale_;
  LONG aecMode_;
  LONG currentMode_;
  float micSpacing_;
  LONG preFilterEnable_;
  LONG micMatchingEnable_;
  LONG broadsideCriterion_, endFireCriterion_;
  LONG secondStageEnable_;
  LONG aecEnable_, beamFormingEnable_, noiseReductionEnable_, encEnable_;
  LONG switchChanged_;
  LONG phase_;  // read index of the decimators in the 48 kHz buffers
  float left48_[kBuffer48], right48_[kBuffer48], reference48_[kBuffer48];
  float left16_[kBuffer16], right16_[kBuffer16], reference16_[kBuffer16];
  CResampler3 interpolateLeft_, interpolateRight_;
  CResampler3 decimateLeft_, decimateRight_, decimateReference_;
  SHORT monitorDecimated_[2 * kBuffer16];
  SHORT monitorReference_[kBuffer16];
  SHORT monitorProcessed_[2 * kBuffer16];
};
