/*
 * Binds the single-precision FFTW functions by symbol name at run time, into one table that
 * LoadFftw opens and Fftw() then hands out.
 */
#include "platform/dsp/fftw_library.h"

#include "platform/base/late_library.h"

namespace dsp {
namespace {

// A function-local static, built once on first use even with several threads, so both functions
// below share one table.
sim::LateCalls<FftwLibrary>& TheLibrary() {
  static sim::LateCalls<FftwLibrary> library("libfftw3f.so.3", [](sim::LateLibrary& l, FftwLibrary& c) {
    // The compiler cannot check a name string against its field: a mismatched pair would call one
    // function through another's signature.
    l.Find("fftwf_alignment_of", &c.alignmentOf);
    l.Find("fftwf_alloc_real", &c.allocReal);
    l.Find("fftwf_free", &c.free);
    l.Find("fftwf_destroy_plan", &c.destroyPlan);
    l.Find("fftwf_plan_dft_1d", &c.planDft1d);
    l.Find("fftwf_plan_guru_split_dft", &c.planGuruSplitDft);
    l.Find("fftwf_plan_dft_r2c_1d", &c.planDftR2c1d);
    l.Find("fftwf_plan_dft_c2r_1d", &c.planDftC2r1d);
    l.Find("fftwf_plan_guru_split_dft_r2c", &c.planGuruSplitDftR2c);
    l.Find("fftwf_plan_guru_split_dft_c2r", &c.planGuruSplitDftC2r);
    l.Find("fftwf_execute_dft", &c.executeDft);
    l.Find("fftwf_execute_split_dft", &c.executeSplitDft);
    l.Find("fftwf_execute_dft_r2c", &c.executeDftR2c);
    l.Find("fftwf_execute_dft_c2r", &c.executeDftC2r);
    l.Find("fftwf_execute_split_dft_r2c", &c.executeSplitDftR2c);
    l.Find("fftwf_execute_split_dft_c2r", &c.executeSplitDftC2r);
  });
  return library;
}

}  // namespace

const FftwLibrary* LoadFftw(std::string* failure) { return TheLibrary().Load(failure); }

// Takes no failure argument: Allocate in fft.cpp has LoadFftw succeed before any plan is made.
const FftwLibrary& Fftw() { return TheLibrary().Loaded(); }

}  // namespace dsp
