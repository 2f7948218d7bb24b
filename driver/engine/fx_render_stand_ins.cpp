#include "driver/engine/fx_render_stand_ins.h"

#include <algorithm>
#include <cstring>

CFxVirtualSpeakerPanner* CFxVirtualSpeakerPanner::Create(ULONG, ULONG) { return new CFxVirtualSpeakerPanner; }

LONG CFxPitchShifter::Init(ULONG channels, ULONG blockFrames, ULONG longRange) {
  return channels == 2 || channels == 4 || channels == 6 || channels == 8;
}

void CFxPitchShifter::SetLevel(LONG semitones) { level_ = std::clamp<LONG>(semitones, -12, 12); }

LONG CFxBassManager::Init() { return layout_ == 2 || layout_ == 4 || layout_ == 5 || layout_ == 7; }

LONG CFxDolbyHeadphoneStage::RequestRoom(ULONG room, ULONG rate) {
  room_ = room;
  return 1;
}

void CFxDolbyHeadphoneStage::Process(float* const* input, float* const* output, ULONG frames) {
  for (int c = 0; c < 2; ++c) {
    if (input[c] != output[c]) std::memcpy(output[c], input[c], frames * sizeof(float));
  }
}

LONG CFxSmartVolume::Init(ULONG rate) {
  rate_ = rate;
  return 1;
}

void CFxSmartVolume::SetVolumes(const float* volumes) {
  std::copy(volumes, volumes + kFxStageChannels, volumes_);
}

void FxRunHeadphoneVirtualizer(CFxHeadphoneVirtualizer*, float* const*, ULONG) {}

void FxRunSpeakerVirtualizer(CFxSpeakerVirtualizer*, float* const*, ULONG) {}
