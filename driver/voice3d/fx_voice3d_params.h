// The base of every voice's environment parameter block: the four path levels the derived forms compute,
// the voice's direction, distance and send volumes, and a mask of the groups that changed since the last
// push to the voice's send node.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

class CFxListenerParamsEax2;
class CFxVoiceNode;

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

class CFxVoice3DParams {
 public:
  FX_ALLOCATED_CLASS
  // Lists the block on the listener and keeps the listener only when that succeeds.
  explicit CFxVoice3DParams(CFxListenerParamsEax2* listener);
  virtual ~CFxVoice3DParams();
  CFxVoice3DParams(const CFxVoice3DParams&) = delete;
  CFxVoice3DParams& operator=(const CFxVoice3DParams&) = delete;

  // The send node's two channel volumes.
  virtual void SetVolumes(ULONG left, ULONG right);
  // 0 for a negative distance (ignored), else 1; derived forms mark their distance groups.
  virtual int SetDistance(FLOAT distance);
  // Brings the levels of the dirty groups up to date; the base has none of its own.
  virtual void ComputeLevels() {}

  // The send node the block drives (null detaches it); every group counts as changed.
  void Attach(CFxVoiceNode* node);
  // Computes the levels and pushes what changed to the node; 1, also without a listener or a node, which
  // push nothing.
  int Reapply();

  LONG DirectLevel() const { return directLevel_; }
  LONG DirectHFLevel() const { return directHFLevel_; }
  LONG RoomLevel() const { return roomLevel_; }
  LONG RoomHFLevel() const { return roomHFLevel_; }
  const FLOAT* Direction() const { return direction_; }
  FLOAT HfReference() const { return hfReference_; }
  FLOAT Distance() const { return distance_; }
  const ULONG* Volumes() const { return volume_; }
  ULONG Dirty() const { return dirty_; }
  void ClearDirty() { dirty_ = 0; }
  void MarkDirty(ULONG groups) { dirty_ |= groups; }
  ULONG Model() const { return model_; }
  CFxVoiceNode* Node() const { return node_; }
  CFxListenerParamsEax2* Listener() const { return listener_; }
  // The listener goes away before the block: the block keeps its fields and reads no listener terms.
  void ForgetListener() { listener_ = nullptr; }

 protected:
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
  CFxListenerParamsEax2* listener_ = nullptr;
  CFxVoiceNode* node_ = nullptr;
  ULONG model_ = 0;
};
