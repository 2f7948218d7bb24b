/*
 * Gathers one voice's environment settings and forwards what changed to its send node. Changes are
 * marked by group in dirty_; Reapply refreshes the levels first, because Push reads them, and Push
 * then empties the mask.
 */
#include "driver/voice3d/fx_voice3d_params.h"

#include <algorithm>
#include <cmath>

#include "driver/voice3d/fx_listener_params.h"
#include "driver/voice3d/fx_voice_send_node.h"

namespace {

// An infinite distance from an application still gives a finite level.
constexpr FLOAT kMaxDistance = 1e6f;

}  // namespace

CFxVoice3DParams::CFxVoice3DParams(CFxListenerParamsEax2* listener) {
  if (listener && listener->AddSource(this)) listener_ = listener;
}

CFxVoice3DParams::~CFxVoice3DParams() {
  if (listener_) listener_->RemoveSource(this);
}

void CFxVoice3DParams::SetVolumes(ULONG left, ULONG right) {
  volume_[0] = left;
  volume_[1] = right;
  dirty_ |= kFxEnvVolumesGroup;
}

int CFxVoice3DParams::SetDistance(FLOAT distance) {
  // The negated test also turns away NaN, which fails the comparison.
  if (!(distance >= 0.0f)) return 0;
  distance_ = std::min(distance, kMaxDistance);
  return 1;
}

void CFxVoice3DParams::Attach(CFxVoiceNode* node) {
  node_ = node;
  dirty_ |= kFxEnvAllGroups;
}

int CFxVoice3DParams::Reapply() {
  // The mask survives this return, so the changes wait until both ends exist.
  if (!listener_ || !node_) return 1;
  ComputeLevels();
  Push();
  return 1;
}

void CFxVoice3DParams::Push() {
  if (dirty_ & (kFxEnvRoomGroup | kFxEnvSendGainGroup | kFxEnvDirectionGroup)) {
    // Levels are hundredths of a decibel: -2000 gives 10^-1 = 0.1, and -10000 gives exactly zero.
    const float gain = roomLevel_ < -9999 ? 0.0f : float(std::pow(10.0, roomLevel_ / 2000.0));
    node_->SetGainAndPosition(gain, direction_);
  }
  if (dirty_ & kFxEnvVolumesGroup) node_->SetVolumes(volume_[0], volume_[1]);
  if (dirty_ & (kFxEnvDirectHFGroup | kFxEnvReferenceGroup)) node_->SetDirectFilter(directHFLevel_, hfReference_);
  if (dirty_ & (kFxEnvRoomHFGroup | kFxEnvReferenceGroup)) node_->SetSendFilter(roomHFLevel_, hfReference_);
  dirty_ = 0;
}
