#include "driver/effects/fx_matrix_decoders.h"

#include "driver/effects/fx_pl2x_decoder.h"

namespace {

IFxPl2xDecoder* MakePl2x(CFxEngine* engine) { return new CFxPl2xDecoder(engine); }

const FxMatrixDecoderMakers kMakers = {&MakePl2x, nullptr};

}  // namespace

void FxRegisterMatrixDecoders() { SetFxMatrixDecoderMakers(&kMakers); }
