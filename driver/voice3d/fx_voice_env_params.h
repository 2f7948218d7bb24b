// A voice's side of the environment: the EAX 1.0 reverb mix, the I3DL2 source record or the EAX 2.0
// buffer record, turned with the voice's distance and cone into direct and room levels for its send node.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxListenerParamsEax2;
class CFxVoiceNode;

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

// Groups of the dirty mask.
inline constexpr ULONG kFxEnvDirectGroup = 0x1;
inline constexpr ULONG kFxEnvDirectHFGroup = 0x2;
inline constexpr ULONG kFxEnvRoomGroup = 0x4;
inline constexpr ULONG kFxEnvRoomHFGroup = 0x8;
inline constexpr ULONG kFxEnvSendGainGroup = 0x40;
inline constexpr ULONG kFxEnvDirectionGroup = 0x80;
inline constexpr ULONG kFxEnvReferenceGroup = 0x200;
inline constexpr ULONG kFxEnvVolumesGroup = 0x1000;
inline constexpr ULONG kFxEnvAllGroups = 0x1FFF;

// EAX 2.0 buffer flags.
inline constexpr ULONG kFxEax2DirectHFAuto = 0x1;
inline constexpr ULONG kFxEax2RoomAuto = 0x2;
inline constexpr ULONG kFxEax2RoomHFAuto = 0x4;

class CFxVoiceEnvParams {
 public:
  FX_ALLOCATED_CLASS
  // Lists the block on the listener; the voice resets it for the listener's model next.
  explicit CFxVoiceEnvParams(CFxListenerParamsEax2* listener);
  virtual ~CFxVoiceEnvParams();
  CFxVoiceEnvParams(const CFxVoiceEnvParams&) = delete;
  CFxVoiceEnvParams& operator=(const CFxVoiceEnvParams&) = delete;

  virtual void SetVolumes(ULONG left, ULONG right);
  // 0 for a negative distance (ignored), else 1.
  virtual int SetDistance(FLOAT distance);
  virtual void ComputeLevels();

  // The send node the block drives (null detaches it); every group counts as changed.
  void Attach(CFxVoiceNode* node);
  // Computes the levels and pushes what changed to the node; 1, also without a listener or a node.
  int Reapply();
  void ResetEax1Voice();
  void ResetModel2();

  HRESULT GetEax1ReverbMix(FLOAT* mix) const;
  HRESULT SetEax1ReverbMix(FLOAT mix);
  HRESULT SetEax1ReverbMixRecord(const FLOAT* mix);
  HRESULT SetI3dl2Source(const FxI3dl2SourceRecord* record);
  HRESULT SetDirection(const FLOAT* vector);

  LONG DirectLevel() const { return directLevel_; }
  LONG DirectHFLevel() const { return directHFLevel_; }
  LONG RoomLevel() const { return roomLevel_; }
  LONG RoomHFLevel() const { return roomHFLevel_; }
  const FLOAT* Direction() const { return direction_; }
  FLOAT HfReference() const { return hfReference_; }
  const ULONG* Volumes() const { return volume_; }
  ULONG Dirty() const { return dirty_; }
  void ClearDirty() { dirty_ = 0; }
  ULONG Model() const { return model_; }
  CFxVoiceNode* Node() const { return node_; }
  CFxListenerParamsEax2* Listener() const { return listener_; }
  // The listener goes away before the block: the block keeps its fields and reads no listener terms.
  void ForgetListener() { listener_ = nullptr; }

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
  // Hands the changed groups to the node: the send gain and pan, the volumes and the two filters.
  void Push();

  LONG directLevel_ = 0;
  LONG directHFLevel_ = 0;
  LONG roomLevel_ = -10000;
  LONG roomHFLevel_ = 0;
  FLOAT direction_[3] = {};
  FLOAT hfReference_ = 5000.0f;
  FLOAT distance_ = 0.0f;
  ULONG volume_[2] = {0x7FFF, 0x7FFF};
  ULONG dirty_ = kFxEnvAllGroups;
  CFxListenerParamsEax2* listener_;
  CFxVoiceNode* node_ = nullptr;
  ULONG model_ = 0;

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
