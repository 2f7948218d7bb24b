// The echo reverb of the engine's effect modules: a 128-frame stereo block goes down to mono, through a
// voice environment block and its send node (mono, 44100 Hz, 128 frames) into the environment reverb, and
// comes back as the reverberation alone or as 7/8 of dry plus wet.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_module_reverb.h"

class CFxEnvReverb;
class CFxListenerParamsEax2;
class CFxVoiceEnvParamsEax2;
class CFxVoiceSendNode;

class CFxEnvReverbCore final : public IFxModuleReverb {
 public:
  FX_ALLOCATED_CLASS

  static constexpr ULONG kRate = 44100;
  static constexpr ULONG kFrames = kFxModuleBlockFrames;

  CFxEnvReverbCore() = default;
  ~CFxEnvReverbCore() override { Free(); }
  CFxEnvReverbCore(const CFxEnvReverbCore&) = delete;
  CFxEnvReverbCore& operator=(const CFxEnvReverbCore&) = delete;

  HRESULT Init(CFxEngine* engine) override;
  void Process16(SHORT* left, SHORT* right, ULONG mix) override;
  void ProcessFloat(float* left, float* right, ULONG mix) override;
  void ApplyPreset(const FxI3dl2ListenerRecord& record) override;
  HRESULT SetLevel(LONG level) override;
  void WriteListener(ULONG property, const void* value) override;
  void CommitListener() override;
  void ApplyListener() override;
  void ClearListenerPending() override;
  void Destroy() override { delete this; }
  void Free();

  LONG Level() const { return level_; }
  const float* MonoPlane() const { return planes_ ? PlaneAt(kMono) : nullptr; }
  const CFxListenerParamsEax2* Listener() const { return listener_; }

  // The environment the listener starts with.
  static const FxI3dl2ListenerRecord kDefaultEnvironment;
  static IFxModuleReverb* Make() { return new CFxEnvReverbCore; }

 private:
  enum Plane { kLeftA, kRightA, kLeftB, kRightB, kMono, kSendLeft, kSendRight, kPlanes };

  float* PlaneAt(Plane plane) const { return planes_ + size_t(plane) * kFrames; }
  template <class Sample>
  void Process(Sample* left, Sample* right, ULONG mix);
  // The mono plane through the send node and the reverb into the four output planes.
  void RunReverb();

  CFxListenerParamsEax2* listener_ = nullptr;
  CFxVoiceEnvParamsEax2* voice_ = nullptr;
  CFxVoiceSendNode* node_ = nullptr;
  CFxEnvReverb* reverb_ = nullptr;
  float* planes_ = nullptr;
  LONG level_ = 32767;
  ULONG floatMode_ = 0;
};
