// Design of FIR low-pass filters, in double precision, for tables that are built once before use.
#pragma once

#include <cstddef>

namespace dsp {

// sin(pi x) / (pi x), 1 at 0.
double Sinc(double x);
// Modified Bessel function of the first kind, order 0.
double BesselI0(double x);
// The Kaiser window of shape `beta` at t in [-1, 1] (1 at the centre); 0 outside.
double KaiserWindow(double t, double beta);

// A band of a least-squares design: frequencies as fractions of the sampling rate (0 .. 0.5); a band with
// begin == end is a single point, which a large weight pins to its gain.
struct FirBand {
  double begin;
  double end;
  double gain;
  double weight;
};

// Symmetric (linear-phase) taps whose amplitude response comes closest, in the weighted mean square over
// the bands, to each band's gain; frequencies outside every band are free. Each of `refinements` further
// passes reweights the bands by their errors, toward equal ripple (the smallest largest error). False (taps
// untouched) for fewer than 2 or more than 512 taps, a band outside 0 .. 0.5 or a system without a solution.
bool DesignLinearPhaseFir(const FirBand* bands, std::size_t bandCount, std::size_t tapCount, int refinements,
                          double* taps);

// |H(f)| of taps h[0 .. count - 1] at f cycles per sample.
double FirMagnitude(const double* taps, std::size_t count, double frequency);

}  // namespace dsp
