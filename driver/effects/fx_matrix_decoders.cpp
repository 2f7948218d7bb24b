/*
 * Supplies the decoder module with a constant table of two factory functions, which stays valid
 * for as long as the driver is loaded.
 */
#include "driver/effects/fx_matrix_decoders.h"

#include "driver/effects/fx_neo_decoder.h"
#include "driver/effects/fx_pl2x_decoder.h"

namespace {

IFxPl2xDecoder* MakePl2x(CFxEngine* engine) { return new CFxPl2xDecoder(engine); }

IFxNeoDecoder* MakeNeo(CFxEngine* engine) { return new CFxNeoDecoder(engine); }

const FxMatrixDecoderMakers kMakers = {&MakePl2x, &MakeNeo};

}  // namespace

void FxRegisterMatrixDecoders() { SetFxMatrixDecoderMakers(&kMakers); }
