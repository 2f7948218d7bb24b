#include "driver/engine/fx_dsp_toolkit.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dsp/vector_ops.h"
#include "platform/kernel/dispatcher.h"

namespace {

// Shared by every engine of the driver. Nothing that allocates, plans or frees runs under the lock.
struct FftCache {
  KSPIN_LOCK lock;
  LONG instances;  // live toolkits
  CFxFft* objects[CFxDspToolkit::kCacheEntries];
  LONG sizes[CFxDspToolkit::kCacheEntries];  // sizes[i] names the size of objects[i]
};

FftCache g_cache = {0, 0, {}, {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768}};

// Entries found from here on move to the front, so the sizes in use stay first in the walk.
constexpr int kFirstMovedIndex = 5;

class CacheLock {
 public:
  CacheLock() { KeAcquireSpinLock(&g_cache.lock, &irql_); }
  ~CacheLock() { KeReleaseSpinLock(&g_cache.lock, irql_); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  KIRQL irql_;
};

int IndexOf(LONG size) {
  for (int i = 0; i < CFxDspToolkit::kCacheEntries; ++i) {
    if (g_cache.sizes[i] == size) return i;
  }
  return -1;
}

void MoveToFront(int index) {
  if (index < kFirstMovedIndex) return;
  CFxFft* const object = g_cache.objects[index];
  const LONG size = g_cache.sizes[index];
  for (int i = index; i > 0; --i) {
    g_cache.objects[i] = g_cache.objects[i - 1];
    g_cache.sizes[i] = g_cache.sizes[i - 1];
  }
  g_cache.objects[0] = object;
  g_cache.sizes[0] = size;
}

// A ready object for the size, or null when it cannot be had.
CFxFft* MakeFft(LONG size) {
  CFxFft* fft = new CFxFft;
  if (!fft) return nullptr;
  fft->SetSize(size);
  fft->UpdateParams();
  if (fft->ErrorState() != 0) {
    delete fft;
    return nullptr;
  }
  return fft;
}

}  // namespace

CFxFft::~CFxFft() { dsp::DestroyComplexFft(transform_); }

void CFxFft::SetSize(LONG size) {
  if (size <= 1) return;
  LONG order = 0;
  while ((size >> (order + 1)) != 0) ++order;
  if (order == order_) return;
  order_ = order;
  size_ = LONG{1} << order;
  changeFlags_ |= kOrderChanged;
}

LONG CFxFft::UpdateParams() {
  // Nothing is written unless something changed: cached objects are read by several engines at once.
  if (changeFlags_ == 0) return 0;
  if (changeFlags_ & kOrderChanged) {
    dsp::DestroyComplexFft(transform_);
    transform_ = dsp::CreateComplexFft(order_);
    if (!transform_) errorState_ = -1;
  }
  changeFlags_ = 0;
  return 0;
}

LONG CFxFft::Forward(const float* re, const float* im, float* reOut, float* imOut, LONG size, float* work) {
  UpdateParams();
  if (errorState_ != 0 || !transform_) return 0;
  dsp::ForwardFft(transform_, re, im, reOut, imOut, work);
  return size;
}

CFxDspToolkit::CFxDspToolkit() {
  CacheLock lock;
  if (g_cache.instances == 0) std::fill(std::begin(g_cache.objects), std::end(g_cache.objects), nullptr);
  ++g_cache.instances;
}

CFxDspToolkit::~CFxDspToolkit() {
  CFxFft* released[kCacheEntries] = {};
  {
    CacheLock lock;
    if (--g_cache.instances == 0) {
      std::copy(std::begin(g_cache.objects), std::end(g_cache.objects), released);
      std::fill(std::begin(g_cache.objects), std::end(g_cache.objects), nullptr);
    }
  }
  for (CFxFft* fft : released) delete fft;
  FxFree(work_);
}

// The object is made outside the lock; when another engine cached the size meanwhile, its object wins and
// ours goes. Sizes never leave the list, only their places change.
CFxFft* CFxDspToolkit::Lookup(LONG size) {
  CFxFft* made = nullptr;
  for (;;) {
    CFxFft* found = nullptr;
    {
      CacheLock lock;
      const int index = IndexOf(size);
      if (index < 0) return nullptr;  // then nothing was made: sizes never leave the list
      if (!g_cache.objects[index]) std::swap(g_cache.objects[index], made);
      found = g_cache.objects[index];
      if (found) MoveToFront(index);
    }
    if (found) {
      delete made;
      return found;
    }
    made = MakeFft(size);
    if (!made) {
      errorState_ = -1;
      return nullptr;
    }
  }
}

bool CFxDspToolkit::ReserveWork(size_t floats) {
  if (floats <= workLength_) return true;
  auto* work = static_cast<float*>(FxAlloc(floats * sizeof(float)));
  if (!work) {
    errorState_ = -1;
    return false;
  }
  FxFree(work_);
  work_ = work;
  workLength_ = floats;
  return true;
}

LONG CFxDspToolkit::AltTransform(const float*, const float*, float*, float*, LONG size) {
  Lookup(size);
  return 0;
}

LONG CFxDspToolkit::Fft(const float* re, const float* im, float* reOut, float* imOut, LONG size) {
  CFxFft* fft = Lookup(size);
  if (!fft || !ReserveWork(fft->WorkLength())) return 0;
  return fft->Forward(re, im, reOut, imOut, size, work_);
}

void CFxDspToolkit::ReadCache(CacheEntry (&entries)[kCacheEntries]) {
  CacheLock lock;
  for (int i = 0; i < kCacheEntries; ++i) entries[i] = {g_cache.sizes[i], g_cache.objects[i] != nullptr};
}

CFxDspToolkitHandle::CFxDspToolkitHandle() : CFxOwningEffectHandle(new CFxDspToolkit) {}

LONG CFxDspToolkitHandle::AltTransform(const float* re, const float* im, float* reOut, float* imOut,
                                       LONG size) {
  return implementation_ ? Toolkit()->AltTransform(re, im, reOut, imOut, size) : 0;
}

LONG CFxDspToolkitHandle::AltTransformInPlace(float* re, float* im, LONG size) {
  return implementation_ ? Toolkit()->AltTransformInPlace(re, im, size) : 0;
}

LONG CFxDspToolkitHandle::Fft(const float* re, const float* im, float* reOut, float* imOut, LONG size) {
  return implementation_ ? Toolkit()->Fft(re, im, reOut, imOut, size) : 0;
}

CFxBandFilter::~CFxBandFilter() {
  FxFree(denominator_);
  FxFree(numerator_);
  FxFree(stagedDenominator_);
  FxFree(stagedNumerator_);
}

namespace {

// A block of the coefficients followed by a history of the same length, made here so that installing it
// later allocates nothing.
float* CopyWithHistory(const float* coefficients, LONG count) {
  auto* block = static_cast<float*>(FxAlloc(2 * static_cast<size_t>(count) * sizeof(float)));
  if (block) std::memcpy(block, coefficients, static_cast<size_t>(count) * sizeof(float));
  return block;
}

}  // namespace

void CFxBandFilter::SetCoefficients(const float* numerator, LONG m, const float* denominator, LONG d) {
  FxFree(stagedNumerator_);
  FxFree(stagedDenominator_);
  stagedNumerator_ = nullptr;
  stagedDenominator_ = nullptr;
  stagedM_ = numerator && m > 0 ? m : 0;
  stagedD_ = denominator && d > 0 ? d : 0;
  if (stagedM_ > 0 && !(stagedNumerator_ = CopyWithHistory(numerator, stagedM_))) errorState_ = -1;
  if (stagedD_ > 0 && !(stagedDenominator_ = CopyWithHistory(denominator, stagedD_))) errorState_ = -1;
  changeFlags_ |= kCoefficientsStaged;
}

LONG CFxBandFilter::UpdateParams() {
  const bool staged = (changeFlags_ & kCoefficientsStaged) && (stagedNumerator_ || stagedDenominator_);
  changeFlags_ = 0;
  if (!staged) return 0;
  if (stagedNumerator_) {
    FxFree(numerator_);
    numerator_ = std::exchange(stagedNumerator_, nullptr);
    m_ = stagedM_;
    inputHistory_ = numerator_ + m_;
  }
  FxFree(denominator_);
  denominator_ = std::exchange(stagedDenominator_, nullptr);
  d_ = denominator_ ? stagedD_ : 0;
  outputHistory_ = denominator_ ? denominator_ + d_ : nullptr;
  if (numerator_) dsp::Zero(inputHistory_, static_cast<size_t>(m_));
  if (denominator_) dsp::Zero(outputHistory_, static_cast<size_t>(d_));
  inputPosition_ = 0;
  outputPosition_ = 0;
  return 1;
}

LONG CFxBandFilter::Filter(const float* input, float* output, LONG count) {
  if (errorState_ != 0) return 0;
  UpdateParams();
  const float* b = numerator_;
  const float* a = denominator_;
  for (LONG n = 0; n < count; ++n) {
    float y = input[n];
    if (b) {
      // The ring runs backwards: the newest input sits at s, the one j samples back at s + j (mod M).
      const LONG s = inputPosition_;
      inputHistory_[s] = y;
      y = 0.0f;
      for (LONG j = 0; j < m_ - s; ++j) y += b[j] * inputHistory_[s + j];
      for (LONG j = m_ - s; j < m_; ++j) y += b[j] * inputHistory_[s + j - m_];
      inputPosition_ = s == 0 ? m_ - 1 : s - 1;
    }
    if (a) {
      const LONG s = outputPosition_;
      for (LONG j = 1; j < d_ - s; ++j) y -= a[j] * outputHistory_[s + j];
      for (LONG j = std::max<LONG>(1, d_ - s); j < d_; ++j) y -= a[j] * outputHistory_[s + j - d_];
      outputHistory_[s] = y;
      outputPosition_ = s == 0 ? d_ - 1 : s - 1;
    }
    output[n] = y;
  }
  return count;
}
