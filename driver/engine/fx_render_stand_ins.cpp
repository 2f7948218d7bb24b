#include "driver/engine/fx_render_stand_ins.h"

#include <algorithm>
#include <cstring>

LONG CFxDolbyHeadphoneStage::RequestRoom(ULONG room, ULONG rate) {
  room_ = room;
  return 1;
}

void CFxDolbyHeadphoneStage::Process(float* const* input, float* const* output, ULONG frames) {
  for (int c = 0; c < 2; ++c) {
    if (input[c] != output[c]) std::memcpy(output[c], input[c], frames * sizeof(float));
  }
}

void FxRunHeadphoneVirtualizer(CFxHeadphoneVirtualizer*, float* const*, ULONG) {}

void FxRunSpeakerVirtualizer(CFxSpeakerVirtualizer*, float* const*, ULONG) {}
