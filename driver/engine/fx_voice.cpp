#include "driver/engine/fx_voice.h"

namespace {
FxVoiceMaker g_voiceMaker = nullptr;
}  // namespace

void SetFxVoiceMaker(FxVoiceMaker maker) { g_voiceMaker = maker; }

FxVoiceMaker GetFxVoiceMaker() { return g_voiceMaker; }
