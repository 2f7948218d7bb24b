#include "platform/dsp/fft.h"

#include <fftw3.h>

#include <mutex>
#include <new>
#include <string>

#include "platform/base/fault.h"
#include "platform/dsp/fftw_library.h"
#include "platform/dsp/setup.h"
#include "platform/dsp/vector_ops.h"

namespace dsp {

// A plan run on new arrays must see the same placement (in or out of place) and alignment as the arrays
// it was made on, and for split arrays the same distance between the real and the imaginary array, which
// callers' arrays do not keep. So split data passes through the caller's work area, laid out as the plan
// was made: each split array at a fixed place there. Interleaved data goes straight to FFTW.
enum Alignment { kAnyAlignment, kSimdAligned };
enum Placement { kOutOfPlace, kInPlace };

struct ComplexFft {
  void (*release)(void* block);
  std::size_t size;
  fftwf_plan interleaved[2][2];  // [Placement][Alignment]
  fftwf_plan split[2];           // [Alignment], work area: re in, im in, re out, im out, N floats each
};

struct RealFft {
  void (*release)(void* block);
  std::size_t size;
  std::size_t binStride;  // floats from the real to the imaginary part of the bins in the work area
  fftwf_plan forward[2];  // [Alignment], interleaved bins
  fftwf_plan inverse[2];
  fftwf_plan forwardSplit[2];  // bins in the work area
  fftwf_plan inverseSplit[2];
};

namespace {

// The planner shares twiddle tables and wisdom across the process: making and destroying plans must not
// overlap. Running a plan needs no lock.
std::mutex& PlannerLock() {
  static std::mutex lock;
  return lock;
}

// No timing runs while planning, so every run gets the same plans and the same results.
constexpr unsigned kPlannerFlags = FFTW_ESTIMATE;

unsigned FlagsFor(Alignment alignment) {
  return kPlannerFlags | (alignment == kAnyAlignment ? FFTW_UNALIGNED : 0u);
}

template <typename... Arrays>
Alignment AlignmentOf(const Arrays*... arrays) {
  auto aligned = [](const void* p) {
    return Fftw().alignmentOf(static_cast<float*>(const_cast<void*>(p))) == 0;
  };
  return (aligned(arrays) && ...) ? kSimdAligned : kAnyAlignment;
}

bool Overlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  return x < y + bBytes && y < x + aBytes;
}

fftwf_complex* AsFftw(const ComplexFloat* p) {
  return reinterpret_cast<fftwf_complex*>(const_cast<ComplexFloat*>(p));
}

// Keeps the imaginary part of the bins on the SIMD boundary when the work area is on it.
std::size_t BinStride(std::size_t n) { return (n / 2 + 1 + 7) & ~std::size_t{7}; }

// Arrays to plan on: only their layout and alignment matter, FFTW_ESTIMATE leaves them untouched. Plans for
// any alignment are made on arrays one float off the SIMD boundary.
class PlanningArrays {
 public:
  explicit PlanningArrays(std::size_t floats) : floats_(floats), block_(Fftw().allocReal(2 * floats + 1)) {}
  ~PlanningArrays() { Fftw().free(block_); }
  PlanningArrays(const PlanningArrays&) = delete;
  PlanningArrays& operator=(const PlanningArrays&) = delete;

  bool ok() const { return block_ != nullptr; }
  // Array 0 or 1 of `floats` floats each.
  float* at(int i, Alignment alignment) const {
    return block_ + static_cast<std::size_t>(i) * floats_ + (alignment == kAnyAlignment ? 1 : 0);
  }
  fftwf_complex* complexAt(int i, Alignment alignment) const {
    return reinterpret_cast<fftwf_complex*>(at(i, alignment));
  }

 private:
  std::size_t floats_;
  float* block_;
};

template <typename Object>
Object* Allocate(int order) {
  if (order < kFftMinOrder || order > kFftMaxOrder) return nullptr;
  if (std::string failure; !LoadFftw(&failure)) {
    sim::ReportFault("dsp", failure);
    return nullptr;
  }
  const Allocator& allocator = CurrentAllocator();
  void* block = allocator.allocate(sizeof(Object));
  if (!block) return nullptr;
  auto* fft = new (block) Object{};
  fft->release = allocator.free;
  fft->size = std::size_t{1} << order;
  return fft;
}

template <std::size_t kCount>
void DestroyPlans(fftwf_plan (&plans)[kCount]) {
  for (fftwf_plan plan : plans) {
    if (plan) Fftw().destroyPlan(plan);
  }
}

template <std::size_t kCount>
bool AllMade(const fftwf_plan (&plans)[kCount]) {
  for (fftwf_plan plan : plans) {
    if (!plan) return false;
  }
  return true;
}

void Release(ComplexFft* fft) {
  {
    std::lock_guard<std::mutex> guard(PlannerLock());
    DestroyPlans(fft->interleaved[kOutOfPlace]);
    DestroyPlans(fft->interleaved[kInPlace]);
    DestroyPlans(fft->split);
  }
  fft->release(fft);
}

void Release(RealFft* fft) {
  {
    std::lock_guard<std::mutex> guard(PlannerLock());
    DestroyPlans(fft->forward);
    DestroyPlans(fft->inverse);
    DestroyPlans(fft->forwardSplit);
    DestroyPlans(fft->inverseSplit);
  }
  fft->release(fft);
}

bool Refused(const char* function, const char* what) {
  sim::ReportFaultF("dsp", "%s: %s", function, what);
  return true;
}

// True (and a fault) when the work area touches any of the caller's arrays.
template <typename... Arrays>
bool WorkOverlaps(const char* function, const float* work, std::size_t workFloats, std::size_t arrayFloats,
                  const Arrays*... arrays) {
  return (Overlap(work, workFloats * sizeof(float), arrays, arrayFloats * sizeof(float)) || ...) &&
         Refused(function, "the work area overlaps the caller's arrays");
}

}  // namespace

ComplexFft* CreateComplexFft(int order) {
  ComplexFft* fft = Allocate<ComplexFft>(order);
  if (!fft) return nullptr;
  const std::size_t n = fft->size;
  const fftwf_iodim dim = {static_cast<int>(n), 1, 1};
  {
    PlanningArrays arrays(4 * n);
    std::lock_guard<std::mutex> guard(PlannerLock());
    if (arrays.ok()) {
      for (Alignment a : {kAnyAlignment, kSimdAligned}) {
        fftwf_complex* in = arrays.complexAt(0, a);
        fft->interleaved[kOutOfPlace][a] =
            Fftw().planDft1d(dim.n, in, arrays.complexAt(1, a), FFTW_FORWARD, FlagsFor(a));
        fft->interleaved[kInPlace][a] = Fftw().planDft1d(dim.n, in, in, FFTW_FORWARD, FlagsFor(a));
        float* w = arrays.at(0, a);
        fft->split[a] =
            Fftw().planGuruSplitDft(1, &dim, 0, nullptr, w, w + n, w + 2 * n, w + 3 * n, FlagsFor(a));
      }
    }
  }
  if (!AllMade(fft->interleaved[kOutOfPlace]) || !AllMade(fft->interleaved[kInPlace]) ||
      !AllMade(fft->split)) {
    Release(fft);
    return nullptr;
  }
  return fft;
}

void DestroyComplexFft(ComplexFft* fft) {
  if (fft) Release(fft);
}

std::size_t FftSize(const ComplexFft* fft) { return fft->size; }
std::size_t FftWorkLength(const ComplexFft* fft) { return 4 * fft->size; }

void ForwardFft(const ComplexFft* fft, const float* re, const float* im, float* reOut, float* imOut,
                float* work) {
  const std::size_t n = fft->size;
  if (WorkOverlaps(__func__, work, FftWorkLength(fft), n, re, im, reOut, imOut)) return;
  // Arrays laid out as the work area is (parts N apart, out of place, the same alignment) run the very
  // plan the work area would, on the caller's memory: the same results without the copies.
  const Alignment alignment = AlignmentOf(work);
  if (im == re + n && imOut == reOut + n && !Overlap(re, 2 * n * sizeof(float), reOut, 2 * n * sizeof(float)) &&
      AlignmentOf(re, reOut) == alignment) {
    Fftw().executeSplitDft(fft->split[alignment], const_cast<float*>(re), const_cast<float*>(im), reOut, imOut);
    return;
  }
  Copy(re, work, n);
  Copy(im, work + n, n);
  Fftw().executeSplitDft(fft->split[alignment], work, work + n, work + 2 * n, work + 3 * n);
  Copy(work + 2 * n, reOut, n);
  Copy(work + 3 * n, imOut, n);
}

void ForwardFft(const ComplexFft* fft, const ComplexFloat* in, ComplexFloat* out) {
  const std::size_t bytes = fft->size * sizeof(ComplexFloat);
  const Placement placement = out == in ? kInPlace : kOutOfPlace;
  if (placement == kOutOfPlace && Overlap(in, bytes, out, bytes) &&
      Refused(__func__, "the output partly overlaps the input"))
    return;
  Fftw().executeDft(fft->interleaved[placement][AlignmentOf(in, out)], AsFftw(in), AsFftw(out));
}

RealFft* CreateRealFft(int order) {
  RealFft* fft = Allocate<RealFft>(order);
  if (!fft) return nullptr;
  const std::size_t n = fft->size;
  const std::size_t stride = fft->binStride = BinStride(n);
  const fftwf_iodim dim = {static_cast<int>(n), 1, 1};
  {
    PlanningArrays arrays(n + 2 * stride);  // the samples; the bins, interleaved or split as in the work area
    std::lock_guard<std::mutex> guard(PlannerLock());
    if (arrays.ok()) {
      for (Alignment a : {kAnyAlignment, kSimdAligned}) {
        float* samples = arrays.at(0, a);
        fftwf_complex* bins = arrays.complexAt(1, a);
        float* re = arrays.at(1, a);
        // The interleaved inverse must leave the caller's spectrum as it was; the split one runs on the
        // work area's copy.
        const unsigned keepInput = FlagsFor(a) | FFTW_PRESERVE_INPUT;
        fft->forward[a] = Fftw().planDftR2c1d(dim.n, samples, bins, FlagsFor(a));
        fft->inverse[a] = Fftw().planDftC2r1d(dim.n, bins, samples, keepInput);
        fft->forwardSplit[a] =
            Fftw().planGuruSplitDftR2c(1, &dim, 0, nullptr, samples, re, re + stride, FlagsFor(a));
        fft->inverseSplit[a] =
            Fftw().planGuruSplitDftC2r(1, &dim, 0, nullptr, re, re + stride, samples, FlagsFor(a));
      }
    }
  }
  if (!AllMade(fft->forward) || !AllMade(fft->inverse) || !AllMade(fft->forwardSplit) ||
      !AllMade(fft->inverseSplit)) {
    Release(fft);
    return nullptr;
  }
  return fft;
}

void DestroyRealFft(RealFft* fft) {
  if (fft) Release(fft);
}

std::size_t FftSize(const RealFft* fft) { return fft->size; }
std::size_t FftWorkLength(const RealFft* fft) { return 2 * fft->binStride; }

void ForwardRealFft(const RealFft* fft, const float* in, ComplexFloat* out) {
  if (Overlap(in, fft->size * sizeof(float), out, (fft->size / 2 + 1) * sizeof(ComplexFloat)) &&
      Refused(__func__, "the output overlaps the input"))
    return;
  Fftw().executeDftR2c(fft->forward[AlignmentOf(in, out)], const_cast<float*>(in), AsFftw(out));
}

void ForwardRealFft(const RealFft* fft, const float* in, float* reOut, float* imOut, float* work) {
  const std::size_t bins = fft->size / 2 + 1;
  const std::size_t workFloats = FftWorkLength(fft);
  if (WorkOverlaps(__func__, work, workFloats, fft->size, in) ||
      WorkOverlaps(__func__, work, workFloats, bins, reOut, imOut))
    return;
  float* workIm = work + fft->binStride;
  Fftw().executeSplitDftR2c(fft->forwardSplit[AlignmentOf(in, work)], const_cast<float*>(in), work, workIm);
  Copy(work, reOut, bins);
  Copy(workIm, imOut, bins);
}

void InverseRealFft(const RealFft* fft, const ComplexFloat* in, float* out) {
  if (Overlap(in, (fft->size / 2 + 1) * sizeof(ComplexFloat), out, fft->size * sizeof(float)) &&
      Refused(__func__, "the output overlaps the input"))
    return;
  Fftw().executeDftC2r(fft->inverse[AlignmentOf(in, out)], AsFftw(in), out);
}

void InverseRealFft(const RealFft* fft, const float* re, const float* im, float* out, float* work) {
  const std::size_t bins = fft->size / 2 + 1;
  const std::size_t workFloats = FftWorkLength(fft);
  if (WorkOverlaps(__func__, work, workFloats, bins, re, im) ||
      WorkOverlaps(__func__, work, workFloats, fft->size, out))
    return;
  float* workIm = work + fft->binStride;
  Copy(re, work, bins);
  Copy(im, workIm, bins);
  Fftw().executeSplitDftC2r(fft->inverseSplit[AlignmentOf(work, out)], work, workIm, out);
}

}  // namespace dsp
