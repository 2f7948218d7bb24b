// How the effect modules frame a caller's interleaved stereo into their 128-frame blocks: each call puts
// its frames into the input lines at the fill position and takes the same number from the output lines,
// which hold the processed block before; the output thus lags the input by exactly one block. 32-bit
// samples travel as their upper 16 bits; float lines are in 16-bit scale.
#pragma once

#include <algorithm>
#include <cmath>

#include "driver/engine/fx_engine_event.h"
#include "driver/engine/fx_module_reverb.h"

template <class Line>
struct FxModuleLines {
  Line* inLeft;
  Line* inRight;
  Line* outLeft;
  Line* outRight;
};

// The four lines of a module's area, one after the other.
template <class Line>
FxModuleLines<Line> FxModuleLinesOf(Line* area) {
  return {area, area + kFxModuleBlockFrames, area + 2 * kFxModuleBlockFrames, area + 3 * kFxModuleBlockFrames};
}

// Module processing runs with the engine's module event clear, so that a switch-off or teardown waits
// for it; the stages may only be touched when their active flag is read after the clear.
class CFxModuleProcessing {
 public:
  explicit CFxModuleProcessing(CFxEngineEvent& events) : events_(events) { events_.EnterModuleProcessing(); }
  ~CFxModuleProcessing() { events_.LeaveModuleProcessing(); }
  CFxModuleProcessing(const CFxModuleProcessing&) = delete;
  CFxModuleProcessing& operator=(const CFxModuleProcessing&) = delete;

 private:
  CFxEngineEvent& events_;
};

namespace fxmodule {

template <class Sample>
inline SHORT Upper16(Sample sample) {
  return SHORT(sample >> (sizeof(Sample) == 4 ? 16 : 0));
}

template <class Sample>
inline Sample FromUpper16(SHORT value) {
  return sizeof(Sample) == 4 ? Sample(LONG(value) * 65536) : Sample(value);
}

inline SHORT ToShort(SHORT value) { return value; }
inline SHORT ToShort(float value) { return SHORT(std::lrint(std::clamp(value, -32768.0f, 32767.0f))); }

}  // namespace fxmodule

// `runBlock()` processes a whole block in the input lines, in place.
template <class Line, class Sample, class RunBlock>
void FxExchangeModuleFrames(const FxModuleLines<Line>& lines, ULONG& fill, Sample* samples, ULONG frames,
                            RunBlock&& runBlock) {
  while (frames) {
    const ULONG count = std::min(kFxModuleBlockFrames - fill, frames);
    for (ULONG i = 0; i < count; ++i) {
      const ULONG at = fill + i;
      lines.inLeft[at] = Line(fxmodule::Upper16(samples[2 * i]));
      lines.inRight[at] = Line(fxmodule::Upper16(samples[2 * i + 1]));
      samples[2 * i] = fxmodule::FromUpper16<Sample>(fxmodule::ToShort(lines.outLeft[at]));
      samples[2 * i + 1] = fxmodule::FromUpper16<Sample>(fxmodule::ToShort(lines.outRight[at]));
    }
    samples += 2 * count;
    frames -= count;
    fill += count;
    if (fill == kFxModuleBlockFrames) {
      fill = 0;
      runBlock();
      std::copy(lines.inLeft, lines.inLeft + kFxModuleBlockFrames, lines.outLeft);
      std::copy(lines.inRight, lines.inRight + kFxModuleBlockFrames, lines.outRight);
    }
  }
}
