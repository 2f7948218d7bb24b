#include "driver/core/sample_converter_design.h"

#include <cmath>
#include <vector>

#include "platform/dsp/filter_design.h"

namespace {

constexpr double kPrototypeRate = 7056000.0;
constexpr int kRefinements = 20;

// Low-pass for one rate step of `factor`: the band edges scale with 1 / factor.
void DesignRateStep(int factor, int tapCount, float* taps) {
  const double scale = 2.0 / factor;
  const dsp::FirBand bands[] = {
      {0.0, 0.0, 1.001, 1000.0},                             // the sum of the taps
      {0.0, 0.233 * scale, 1.0, 1.0},                        // passband
      {0.25 * scale, 0.25 * scale, std::sqrt(0.5), 1000.0},  // -3 dB at the lower rate's Nyquist frequency
      {0.28 * scale, 0.5, 0.0, 10.0},                        // stopband
  };
  std::vector<double> design(tapCount);
  dsp::DesignLinearPhaseFir(bands, std::size(bands), design.size(), kRefinements, design.data());
  for (int i = 0; i < tapCount; ++i) taps[i] = float(design[i]);
}

// Kaiser-windowed sinc of `length` taps centred on the middle, cut at `cutoffHertz` of the prototype rate.
double WindowedSinc(int n, int length, double cutoffHertz, double beta) {
  const double centre = (length - 1) / 2.0;
  const double offset = n - centre;
  const double cutoff = cutoffHertz / kPrototypeRate;
  return 2.0 * cutoff * dsp::Sinc(2.0 * cutoff * offset) * dsp::KaiserWindow(offset / centre, beta);
}

// Rows of a polyphase table from its prototype, each scaled to sum to 1.
template <int Phases, int Taps>
void SplitIntoPhases(const std::vector<double>& prototype, float (&rows)[Phases][Taps]) {
  for (int phase = 0; phase < Phases; ++phase) {
    double sum = 0.0;
    for (int k = 0; k < Taps; ++k) sum += prototype[phase + Phases * k];
    for (int k = 0; k < Taps; ++k) rows[phase][k] = float(prototype[phase + Phases * k] / sum);
  }
}

}  // namespace

ConverterTables DesignConverterTables() {
  ConverterTables tables;
  DesignRateStep(2, kHalfRateTaps, tables.halfRate);
  DesignRateStep(4, kQuarterRateTaps, tables.quarterRate);

  // Odd length 3201 puts the centre on tap 1600 = 160 x 10; its last tap (a zero of the sinc) is dropped.
  std::vector<double> up(kUpPhases * kUpPhaseTaps);
  for (int n = 0; n < int(up.size()); ++n)
    up[n] = WindowedSinc(n, kUpPhases * kUpPhaseTaps + 1, 22050.0, 10.5);
  for (int k = 0; k < kUpPhaseTaps; ++k) up[kUpPhases * k] = (k == kUpPhaseTaps / 2) ? 1.0 : 0.0;
  SplitIntoPhases(up, tables.up);

  std::vector<double> down(kDownPhases * kDownPhaseTaps);
  for (int n = 0; n < int(down.size()); ++n) down[n] = WindowedSinc(n, int(down.size()), 20865.0, 10.3);
  SplitIntoPhases(down, tables.down);
  return tables;
}
