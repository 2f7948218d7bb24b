/*
 * Keeps one process-wide copy of the effect makers, all null until set, and builds the surround
 * chain's input format.
 */
#include "driver/engine/fx_render_effects.h"

namespace {

FxRenderEffectMakers g_makers = {};

}  // namespace

void SetFxRenderEffectMakers(const FxRenderEffectMakers& makers) { g_makers = makers; }

const FxRenderEffectMakers& FxRenderEffects() { return g_makers; }

WAVEFORMATEXTENSIBLE FxSurroundChainFormat(ULONG rate) {
  WAVEFORMATEXTENSIBLE format = {};
  // Six 2-byte samples make 12 bytes a frame, so 576000 a second at 48000 Hz.
  format.Format = {WAVE_FORMAT_EXTENSIBLE, 6, rate, rate * 12, 12, 16, 22};
  format.Samples.wValidBitsPerSample = 16;
  format.dwChannelMask = 0x3F;
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}
