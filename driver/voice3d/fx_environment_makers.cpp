/*
 * Gives the engine factories for the EAX 2.0 listener block, the environment reverb and the echo
 * module's reverb, once FxRegisterEnvironment runs.
 */
#include "driver/voice3d/fx_environment_makers.h"

#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_env_reverb_core.h"
#include "driver/voice3d/fx_listener_params.h"

namespace {

IFxListenerBlock* MakeListener(CFxEngine* engine) { return new CFxListenerParamsEax2(engine); }

IFxEnvironmentReverb* MakeReverb(CFxEngine*) { return new CFxEnvReverb; }

}  // namespace

const FxEnvironmentMakers kFxEnvironmentMakers = {&MakeListener, &MakeReverb};

void FxRegisterEnvironment() {
  // The table has static storage, so the pointer stays valid.
  SetFxEnvironmentMakers(&kFxEnvironmentMakers);
  SetFxModuleReverbMaker(&CFxEnvReverbCore::Make);
}
