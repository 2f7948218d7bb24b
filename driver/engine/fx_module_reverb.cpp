#include "driver/engine/fx_module_reverb.h"

#include <algorithm>

#include "driver/engine/fx_db_gain.h"

namespace {

FxModuleReverbMaker g_reverbMaker = nullptr;

constexpr FxI3dl2ListenerRecord kReverbRows[kFxModuleReverbRows] = {
    {-1000, -200, 0.0f, 1.49f, 0.6f, 400, 0.007f, 700, 0.011f, 100.0f, 60.0f, 5000.0f},
    {-1000, -500, 0.0f, 4.5f, 0.5f, -500, 0.05f, 0, 0.04f, 100.0f, 100.0f, 5000.0f},
    {-1000, -4000, 0.0f, 1.49f, 0.1f, -449, 0.02f, 1700, 0.03f, 100.0f, 100.0f, 5000.0f},
    {-1000, -300, 0.0f, 2.0f, 0.59f, -1219, 0.007f, 441, 0.011f, 20.0f, 100.0f, 5000.0f},
};

}  // namespace

void SetFxModuleReverbMaker(FxModuleReverbMaker maker) { g_reverbMaker = maker; }

FxModuleReverbMaker GetFxModuleReverbMaker() { return g_reverbMaker; }

ULONG FxModuleLevel(LONG decibels16_16) {
  const LONG gain = FxDecibelToGain(decibels16_16);
  return gain > 4095 ? 65535 : ULONG(gain) * 16;
}

const FxI3dl2ListenerRecord& FxModuleReverbRow(ULONG row) {
  return kReverbRows[std::min(row, kFxModuleReverbRows - 1)];
}
