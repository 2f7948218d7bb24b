/*
 * Runs three optional audio stages and smooths the edges where they switch. Each Run keeps a dry
 * version of its input while the block counter is at or below a threshold, processes the lines in
 * place, puts the dry version back or fades from it, and lastly lets the hold note how the block
 * ended, for FadeOut to start from. The two makers are shared by the whole file and asked only
 * while a stage has no processor.
 */
#include "driver/engine/fx_cross_fade.h"

#include <cstring>

#include "driver/engine/fx_effect.h"
#include "driver/engine/fx_params.h"
#include "driver/engine/fx_render_effects.h"
#include "driver/engine/fx_smart_volume.h"

namespace {

FxVirtualBassMaker g_virtualBassMaker = nullptr;
FxAdaptiveVolumeMaker g_adaptiveVolumeMaker = nullptr;

// The surround chain works in full-scale units; its stereo result comes back at this gain.
constexpr float kToChainScale = 1.0f / 32768.0f;
constexpr float kFromChainScale = 62732.0f;

void CopyLines(float* const* from, float* const* to, ULONG channels, ULONG frames) {
  for (ULONG c = 0; c < channels; ++c) std::memcpy(to[c], from[c], frames * sizeof(float));
}

// Below the threshold the dry copy goes back; at it, one period fades from dry to processed.
void ApplyDryOrFade(LONG& blocks, LONG dryPeriods, float* const* dry, float* const* lines, ULONG channels,
                    ULONG frames) {
  // The counter stops one past the threshold: with dryPeriods 4, blocks 0 to 3 give the dry copy,
  // block 4 fades, and it then stays at 5 and leaves the lines as processed.
  if (blocks < dryPeriods) {
    CopyLines(dry, lines, channels, frames);
    ++blocks;
  } else if (blocks == dryPeriods) {
    for (ULONG c = 0; c < channels; ++c) FxCrossFade(dry[c], lines[c], frames);
    ++blocks;
  }
}

void Scale(float* line, float gain, ULONG frames) {
  for (ULONG i = 0; i < frames; ++i) line[i] *= gain;
}

}  // namespace

void SetFxRenderProcessorMakers(FxVirtualBassMaker virtualBass, FxAdaptiveVolumeMaker adaptiveVolume) {
  g_virtualBassMaker = virtualBass;
  g_adaptiveVolumeMaker = adaptiveVolume;
}

// For four frames the wet weights are 0, 0.25, 0.5 and 0.75; full wet comes with the next block's
// first sample.
void FxCrossFade(const float* dry, float* wet, ULONG frames) {
  const float step = 1.0f / float(frames);
  for (ULONG i = 0; i < frames; ++i) {
    const float w = float(i) * step;
    wet[i] = (1.0f - w) * dry[i] + w * wet[i];
  }
}

// Last samples 0.4 and 0.5 hold 0.6. A block under two frames marks the stage as run but leaves
// the earlier held values.
void CFxFadeHold::Keep(float* const* lines, ULONG channels, ULONG frames) {
  ran_ = true;
  if (frames < 2) return;
  for (ULONG c = 0; c < channels && c < ULONG(kChannels); ++c)
    held_[c] = 2.0f * lines[c][frames - 1] - lines[c][frames - 2];
}

void CFxFadeHold::FadeOut(float* const* lines, ULONG channels, ULONG frames) {
  const float step = 1.0f / float(frames);
  for (ULONG c = 0; c < channels && c < ULONG(kChannels); ++c) {
    for (ULONG i = 0; i < frames; ++i) {
      const float w = float(i) * step;
      lines[c][i] = (1.0f - w) * held_[c] + w * lines[c][i];
    }
  }
  ran_ = false;
}

void CFxVirtualSurroundStage::Run(CFxParams& params, const FxFoldLayout& layout, float* const* lines,
                                  float* const* dry, ULONG frames) {
  CFxEffectHandle* chain = params.surroundChain;
  if (auto sync = FxRenderEffects().syncSurroundChain) sync(chain, params);
  FxFoldDown(FxFold::kHalfGain, layout, lines, frames);

  LONG& blocks = params.virtualSurroundBlocks;
  // Taken before the chain overwrites the lines, and at the threshold too, because the fading
  // period still needs it. The fold above must come first so that the back pair carries the side
  // pair here.
  if (blocks <= kFxVirtualSurroundDryPeriods) {
    for (ULONG i = 0; i < frames; ++i) {
      const float c = (lines[4][i] + lines[5][i]) * kFxFoldCentreGain;
      dry[0][i] = c + lines[0][i] + lines[2][i];
      dry[1][i] = c + lines[1][i] + lines[3][i];
    }
  }
  // The chain's 5.1 order: front pair, centre, LFE, surround pair.
  float* const six[6] = {lines[0], lines[1], lines[4], lines[5], lines[2], lines[3]};
  for (float* line : six) Scale(line, kToChainScale, frames);
  chain->ProcessInPlace(six, frames);
  // Only the front pair returns to signal scale; the other four lines stay as the chain left them.
  Scale(lines[0], kFromChainScale, frames);
  Scale(lines[1], kFromChainScale, frames);

  ApplyDryOrFade(blocks, kFxVirtualSurroundDryPeriods, dry, lines, 2, frames);
  hold_.Keep(lines, 2, frames);
}

CFxVirtualBassStage::~CFxVirtualBassStage() {
  if (processor_) processor_->Destroy();
}

bool CFxVirtualBassStage::Run(CFxParams& params, ULONG rate, float* const* lines, float* const* dry,
                              ULONG channels, ULONG frames) {
  // Rate and channel count reach the processor only here, when it is made; later calls with other
  // values do not remake it.
  if (!processor_ && g_virtualBassMaker) processor_ = g_virtualBassMaker(rate, channels);
  if (!processor_) return false;
  IFxVirtualBass& p = *processor_;
  if (p.GetSelector() != params.virtualBassValue1) p.SetSelector(params.virtualBassValue1);
  if (p.GetLevel() != params.virtualBassValue2) p.SetLevel(params.virtualBassValue2);
  if (p.GetCutoff() != params.virtualBassValue3) p.SetCutoff(params.virtualBassValue3);

  LONG& blocks = params.virtualBassBlocks;
  // The processor works in place, so the dry copy has to be taken first.
  if (blocks <= kFxVirtualBassDryPeriods) CopyLines(lines, dry, channels, frames);
  p.Process(lines, channels, lines, channels, frames);
  ApplyDryOrFade(blocks, kFxVirtualBassDryPeriods, dry, lines, channels, frames);
  hold_.Keep(lines, channels, frames);
  return true;
}

CFxAdaptiveVolumeStage::~CFxAdaptiveVolumeStage() {
  if (processor_) processor_->Destroy();
}

bool CFxAdaptiveVolumeStage::Run(CFxParams& params, ULONG rate, float* const* lines, float* const* dry,
                                 ULONG channels, ULONG frames, CFxSmartVolume* smartVolume) {
  if (!processor_ && g_adaptiveVolumeMaker) processor_ = g_adaptiveVolumeMaker(rate, channels);
  if (!processor_) return false;
  IFxAdaptiveVolume& p = *processor_;
  if (p.GetCurve() != params.adaptiveVolumeValue1) p.SetCurve(params.adaptiveVolumeValue1);
  if (LONG(p.GetTargetLevel()) != params.adaptiveVolumeValue2) p.SetTargetLevel(params.adaptiveVolumeValue2);

  LONG& blocks = params.adaptiveVolumeBlocks;
  if (blocks <= kFxAdaptiveVolumeDryPeriods) {
    CopyLines(lines, dry, channels, frames);
    // The smart volume runs on the dry copy alone, so the processed signal does not pass both;
    // after the fade it is not called here.
    if (smartVolume) smartVolume->Process(dry, frames);
  }
  p.Process(lines, channels, lines, channels, frames);
  ApplyDryOrFade(blocks, kFxAdaptiveVolumeDryPeriods, dry, lines, channels, frames);
  hold_.Keep(lines, channels, frames);
  return true;
}
