// A voice's side of the environment: the EAX 1.0 reverb mix, the I3DL2 source record or the EAX 2.0
// buffer record, turned with the voice's distance and cone into direct and room levels for its send node.
#pragma once

#include "driver/engine/fx_eax_blocks.h"
#include "driver/voice3d/fx_voice3d_params.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

struct FxI3dl2SourceRecord {
  LONG direct;
  LONG directHF;
  LONG room;
  LONG roomHF;
  FLOAT roomRolloffFactor;
  LONG obstruction;
  FLOAT obstructionLFRatio;
  LONG occlusion;
  FLOAT occlusionLFRatio;
};
static_assert(sizeof(FxI3dl2SourceRecord) == 36);

struct FxEax2BufferRecord {
  LONG direct;
  LONG directHF;
  LONG room;
  LONG roomHF;
  FLOAT roomRolloffFactor;
  LONG obstruction;
  FLOAT obstructionLFRatio;
  LONG occlusion;
  FLOAT occlusionLFRatio;
  FLOAT occlusionRoomRatio;
  LONG outsideVolumeHF;
  FLOAT airAbsorptionFactor;
  ULONG flags;
};
static_assert(sizeof(FxEax2BufferRecord) == 52);

// EAX 2.0 buffer flags.
inline constexpr ULONG kFxEax2DirectHFAuto = 0x1;
inline constexpr ULONG kFxEax2RoomAuto = 0x2;
inline constexpr ULONG kFxEax2RoomHFAuto = 0x4;

class CFxVoiceEnvParams : public CFxVoice3DParams, public IFxEaxVoiceBlock {
 public:
  // The voice resets the block for the listener's model next.
  explicit CFxVoiceEnvParams(CFxListenerParamsEax2* listener) : CFxVoice3DParams(listener) {}

  int SetDistance(FLOAT distance) override;
  void ComputeLevels() override;

  void ResetEax1Voice();
  void ResetModel2();

  HRESULT GetEax1ReverbMix(FLOAT* mix) const;
  HRESULT SetEax1ReverbMix(FLOAT mix);
  HRESULT SetEax1ReverbMixRecord(const FLOAT* mix);
  HRESULT SetI3dl2Source(const FxI3dl2SourceRecord* record);
  HRESULT SetDirection(const FLOAT* vector);

  // The property handler's view; this form has no EAX 2.0 record.
  ULONG EnvironmentModel() const override { return model_; }
  HRESULT GetEax2Buffer(ULONG id, void* out) const override;
  HRESULT SetEax2Buffer(ULONG id, const void* value) override;
  void CommitEax2Buffer() override {}
  HRESULT GetEax1Mix(FLOAT* mix) const override { return GetEax1ReverbMix(mix); }
  HRESULT SetEax1Mix(FLOAT mix) override { return SetEax1ReverbMix(mix); }

 protected:
  // The applied source fields, in the forms both records share.
  struct Applied {
    LONG direct, directHF, room, roomHF;
    FLOAT roomRolloffFactor;
    LONG obstruction;
    FLOAT obstructionLFRatio;
    LONG occlusion;
    FLOAT occlusionLFRatio;
  };
  void ComputeI3dl2Levels();
  void ComputeEax1Levels();
  // floor(2000 log10(distance) + 0.5), or -10000 at a distance of at most 1e-5.
  LONG DistanceLevel() const;
  FLOAT ListenerRolloff() const;

  FLOAT reverbMix_ = -1.0f;
  Applied applied_{};
};

class CFxVoiceEnvParamsEax2 final : public CFxVoiceEnvParams {
 public:
  explicit CFxVoiceEnvParamsEax2(CFxListenerParamsEax2* listener) : CFxVoiceEnvParams(listener) {}

  int SetDistance(FLOAT distance) override;
  void ComputeLevels() override;
  virtual void SetConeOutside(FLOAT outside);

  void ResetEax2Voice();
  // Copies the pending groups into the applied fields and marks them dirty.
  void CommitEax2();

  // Property ids 1 to 14 through the getter or setter of that id.
  HRESULT GetEax2Buffer(ULONG id, void* out) const override;
  HRESULT SetEax2Buffer(ULONG id, const void* value) override;
  void CommitEax2Buffer() override { CommitEax2(); }

  // Property ids 1 to 14. Setters answer E_INVALIDARG for a value out of range and mark pending groups.
  HRESULT GetEax2All(FxEax2BufferRecord* record) const;
  HRESULT SetEax2All(const FxEax2BufferRecord* record);
  HRESULT GetDirect(LONG* value) const;
  HRESULT SetDirect(LONG value);
  HRESULT GetDirectHF(LONG* value) const;
  HRESULT SetDirectHF(LONG value);
  HRESULT GetRoom(LONG* value) const;
  HRESULT SetRoom(LONG value);
  HRESULT GetRoomHF(LONG* value) const;
  HRESULT SetRoomHF(LONG value);
  HRESULT GetRoomRolloffFactor(FLOAT* value) const;
  HRESULT SetRoomRolloffFactor(FLOAT value);
  HRESULT GetObstruction(LONG* value) const;
  HRESULT SetObstruction(LONG value);
  HRESULT GetObstructionLFRatio(FLOAT* value) const;
  HRESULT SetObstructionLFRatio(FLOAT value);
  HRESULT GetOcclusion(LONG* value) const;
  HRESULT SetOcclusion(LONG value);
  HRESULT GetOcclusionLFRatio(FLOAT* value) const;
  HRESULT SetOcclusionLFRatio(FLOAT value);
  HRESULT GetOcclusionRoomRatio(FLOAT* value) const;
  HRESULT SetOcclusionRoomRatio(FLOAT value);
  HRESULT GetOutsideVolumeHF(LONG* value) const;
  HRESULT SetOutsideVolumeHF(LONG value);
  HRESULT GetAirAbsorptionFactor(FLOAT* value) const;
  HRESULT SetAirAbsorptionFactor(FLOAT value);
  HRESULT GetFlags(ULONG* value) const;
  HRESULT SetFlags(ULONG value);

  ULONG Pending() const { return pending_; }

 private:
  void ComputeEax2Levels();

  FLOAT occlusionRoomRatio_ = 0.0f;
  LONG outsideVolumeHF_ = 0;
  FLOAT airAbsorptionFactor_ = 0.0f;
  ULONG eax2Flags_ = 0;
  ULONG pending_ = 0;
  FxEax2BufferRecord eax2_{};  // its flags word stays unused: eax2Flags_ holds Flags
  FLOAT coneOutside_ = 0.0f;
};
