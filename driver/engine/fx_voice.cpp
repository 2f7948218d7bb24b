/*
 * Holds two global maker callbacks, for a voice and for its node, both null until set; a later one
 * replaces the earlier.
 */
#include "driver/engine/fx_voice.h"

namespace {
FxVoiceMaker g_voiceMaker = nullptr;
FxVoiceNodeMaker g_nodeMaker = nullptr;
}  // namespace

void SetFxVoiceMaker(FxVoiceMaker maker) { g_voiceMaker = maker; }

FxVoiceMaker GetFxVoiceMaker() { return g_voiceMaker; }

void SetFxVoiceNodeMaker(FxVoiceNodeMaker maker) { g_nodeMaker = maker; }

FxVoiceNodeMaker GetFxVoiceNodeMaker() { return g_nodeMaker; }
