// Hands the engine's graph the renderer's listener block and environment
// reverb.
#pragma once

#include "driver/engine/fx_environment_node.h"

extern const FxEnvironmentMakers kFxEnvironmentMakers;
// Registers kFxEnvironmentMakers with the graph.
void FxRegisterEnvironment();
