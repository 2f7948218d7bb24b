// The numbered environments: one applied record per environment for the EAX 2.0
// and the EAX 1.0 paths, and the EAX 1.0 volume of each.
#pragma once

#include "driver/voice3d/fx_reverb_params.h"

inline constexpr ULONG kFxEnvironmentCount = 26;

// Numbers above the last environment count as the last.
const CFxReverbParams& FxEax2EnvironmentRow(ULONG environment);
const CFxReverbParams& FxEax1EnvironmentRow(ULONG environment);
FLOAT FxEax1EnvironmentVolume(ULONG environment);
