#include "platform/dsp/fftw_library.h"

#include <cstdlib>

#include "platform/base/late_library.h"

namespace dsp {
namespace {

struct Loaded {
  FftwLibrary calls{};
  std::string failure;  // empty when every call was found
};

Loaded LoadOnce() {
  sim::LateLibrary library("libfftw3f.so.3");
  Loaded loaded;
  FftwLibrary& c = loaded.calls;
  library.Find("fftwf_alignment_of", &c.alignmentOf);
  library.Find("fftwf_alloc_real", &c.allocReal);
  library.Find("fftwf_free", &c.free);
  library.Find("fftwf_destroy_plan", &c.destroyPlan);
  library.Find("fftwf_plan_dft_1d", &c.planDft1d);
  library.Find("fftwf_plan_guru_split_dft", &c.planGuruSplitDft);
  library.Find("fftwf_plan_dft_r2c_1d", &c.planDftR2c1d);
  library.Find("fftwf_plan_dft_c2r_1d", &c.planDftC2r1d);
  library.Find("fftwf_plan_guru_split_dft_r2c", &c.planGuruSplitDftR2c);
  library.Find("fftwf_plan_guru_split_dft_c2r", &c.planGuruSplitDftC2r);
  library.Find("fftwf_execute_dft", &c.executeDft);
  library.Find("fftwf_execute_split_dft", &c.executeSplitDft);
  library.Find("fftwf_execute_dft_r2c", &c.executeDftR2c);
  library.Find("fftwf_execute_dft_c2r", &c.executeDftC2r);
  library.Find("fftwf_execute_split_dft_r2c", &c.executeSplitDftR2c);
  library.Find("fftwf_execute_split_dft_c2r", &c.executeSplitDftC2r);
  loaded.failure = library.Failure();
  return loaded;
}

const Loaded& TheLibrary() {
  static const Loaded loaded = LoadOnce();
  return loaded;
}

}  // namespace

const FftwLibrary* LoadFftw(std::string* failure) {
  const Loaded& loaded = TheLibrary();
  if (loaded.failure.empty()) return &loaded.calls;
  *failure = loaded.failure;
  return nullptr;
}

const FftwLibrary& Fftw() {
  const Loaded& loaded = TheLibrary();
  if (!loaded.failure.empty()) std::abort();  // no transform can exist without the library
  return loaded.calls;
}

}  // namespace dsp
