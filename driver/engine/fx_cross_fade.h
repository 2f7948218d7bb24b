// The render pass's switched stages: the virtual surround (through the parameter block's surround chain),
// virtual bass and adaptive volume. After a switch-on each gives the dry signal for a number of periods
// (the parameter block's block counter, which the switch setter resets), cross-fades from dry to
// processed over one period, then gives the processed signal. Each period it ran it holds its last output
// extrapolated one sample ahead (2 x last - second-to-last), and the period after it was switched off
// fades from that value to the signal, so neither edge steps.
//
// Virtual bass and adaptive volume are processors of the effect algorithms, made through the makers
// registered below on first use; without a maker, or when it answers null, the stage is left out for the
// period and the maker is asked again the next.
#pragma once

#include "driver/engine/fx_fold_downs.h"
#include "platform/base/types.h"

class CFxParams;
class CFxSmartVolume;

inline constexpr LONG kFxVirtualSurroundDryPeriods = 12;
inline constexpr LONG kFxVirtualBassDryPeriods = 4;
inline constexpr LONG kFxAdaptiveVolumeDryPeriods = 12;

class IFxVirtualBass {
 public:
  virtual void SetSelector(LONG value) = 0;
  virtual void SetLevel(LONG value) = 0;
  virtual void SetCutoff(LONG value) = 0;
  virtual LONG GetSelector() = 0;
  virtual LONG GetLevel() = 0;
  virtual LONG GetCutoff() = 0;
  virtual LONG Process(float* const* inputs, ULONG inputChannels, float* const* outputs, ULONG outputChannels,
                       ULONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~IFxVirtualBass() = default;
};

class IFxAdaptiveVolume {
 public:
  // The target level is set as an integer and read back as a float.
  virtual void SetTargetLevel(LONG value) = 0;
  virtual void SetCurve(LONG value) = 0;
  virtual FLOAT GetTargetLevel() = 0;
  virtual LONG GetCurve() = 0;
  virtual LONG Process(float* const* inputs, ULONG inputChannels, float* const* outputs, ULONG outputChannels,
                       ULONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~IFxAdaptiveVolume() = default;
};

using FxVirtualBassMaker = IFxVirtualBass* (*)(ULONG rate, ULONG channels);
using FxAdaptiveVolumeMaker = IFxAdaptiveVolume* (*)(ULONG rate, ULONG channels);
void SetFxRenderProcessorMakers(FxVirtualBassMaker virtualBass, FxAdaptiveVolumeMaker adaptiveVolume);

// out[i] = (1 - i/n) x dry[i] + (i/n) x wet[i], into wet.
void FxCrossFade(const float* dry, float* wet, ULONG frames);

// What a switched stage keeps for its switch-off.
class CFxFadeHold {
 public:
  static constexpr int kChannels = 8;
  // Marks the stage as run and holds 2 x last - second-to-last of each line.
  void Keep(float* const* lines, ULONG channels, ULONG frames);
  // lines[c][i] = (1 - i/n) x held[c] + (i/n) x lines[c][i]; clears the mark.
  void FadeOut(float* const* lines, ULONG channels, ULONG frames);
  bool Ran() const { return ran_; }

 private:
  float held_[kChannels] = {};
  bool ran_ = false;
};

// The virtual-surround stage on the work lines (internal channel order): folds the side pair onto the
// back pair, runs the surround chain on the 5.1 layout in full-scale units and leaves the stereo result
// in the front pair. `dry` is two scratch lines.
class CFxVirtualSurroundStage {
 public:
  void Run(CFxParams& params, const FxFoldLayout& layout, float* const* lines, float* const* dry,
           ULONG frames);
  void FadeOut(float* const* lines, ULONG frames) { hold_.FadeOut(lines, 2, frames); }
  bool Ran() const { return hold_.Ran(); }

 private:
  CFxFadeHold hold_;
};

// Virtual bass over the first `channels` work lines; `dry` is as many scratch lines.
class CFxVirtualBassStage {
 public:
  ~CFxVirtualBassStage();
  // False when no processor could be had: nothing ran.
  bool Run(CFxParams& params, ULONG rate, float* const* lines, float* const* dry, ULONG channels,
           ULONG frames);
  void FadeOut(float* const* lines, ULONG channels, ULONG frames) { hold_.FadeOut(lines, channels, frames); }
  bool Ran() const { return hold_.Ran(); }

 private:
  IFxVirtualBass* processor_ = nullptr;
  CFxFadeHold hold_;
};

// Adaptive volume over the output lines at the output rate. While it is dry its dry signal passes the
// smart-volume stage (when there is one), which it replaces once it is faded in.
class CFxAdaptiveVolumeStage {
 public:
  ~CFxAdaptiveVolumeStage();
  bool Run(CFxParams& params, ULONG rate, float* const* lines, float* const* dry, ULONG channels,
           ULONG frames, CFxSmartVolume* smartVolume);
  void FadeOut(float* const* lines, ULONG channels, ULONG frames) { hold_.FadeOut(lines, channels, frames); }
  bool Ran() const { return hold_.Ran(); }

 private:
  IFxAdaptiveVolume* processor_ = nullptr;
  CFxFadeHold hold_;
};
