// FFTW, opened when the first transform is made (sim::LateLibrary): most runs make none, and binding its
// thousands of symbols would cost every start.
#pragma once

#include <fftw3.h>

#include <string>

namespace dsp {

struct FftwLibrary {
  decltype(&::fftwf_alignment_of) alignmentOf;
  decltype(&::fftwf_alloc_real) allocReal;
  decltype(&::fftwf_free) free;
  decltype(&::fftwf_destroy_plan) destroyPlan;
  decltype(&::fftwf_plan_dft_1d) planDft1d;
  decltype(&::fftwf_plan_guru_split_dft) planGuruSplitDft;
  decltype(&::fftwf_plan_dft_r2c_1d) planDftR2c1d;
  decltype(&::fftwf_plan_dft_c2r_1d) planDftC2r1d;
  decltype(&::fftwf_plan_guru_split_dft_r2c) planGuruSplitDftR2c;
  decltype(&::fftwf_plan_guru_split_dft_c2r) planGuruSplitDftC2r;
  decltype(&::fftwf_execute_dft) executeDft;
  decltype(&::fftwf_execute_split_dft) executeSplitDft;
  decltype(&::fftwf_execute_dft_r2c) executeDftR2c;
  decltype(&::fftwf_execute_dft_c2r) executeDftC2r;
  decltype(&::fftwf_execute_split_dft_r2c) executeSplitDftR2c;
  decltype(&::fftwf_execute_split_dft_c2r) executeSplitDftC2r;
};

// The library, opened at the first call; null, with the reason in *failure, when it cannot be.
const FftwLibrary* LoadFftw(std::string* failure);

// The library once a LoadFftw call has succeeded (every transform is made after one).
const FftwLibrary& Fftw();

}  // namespace dsp
