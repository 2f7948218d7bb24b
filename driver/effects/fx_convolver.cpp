/*
 * Filters audio in the frequency domain, one block of 512 frames at a time. ProcessBlock turns
 * channel pairs into sums and differences, ChannelPass multiplies their spectra with the
 * partitions of the matching filter, and one sum-and-difference step on the two accumulators
 * yields both ears before the tails are added. SetFormat has to succeed before LoadFilters, and
 * until filters are loaded the output is silence. The spectrum histories are rings whose positions
 * step backwards once per block. A transform that fails sets errorState_, and ProcessBlock answers
 * 0 while it is set.
 */
#include "driver/effects/fx_convolver.h"

#include <cstring>
#include <new>

namespace {

constexpr float kSixChannelGain = 1.414f;
constexpr float kStereoGain = 2.0f;

enum Work { kX, kAcc0, kAcc1, kMid, kWorkCount };

CFxComplexBuffer* NewBuffers(LONG count, LONG bins) {
  void* block = FxAlloc(size_t(count) * sizeof(CFxComplexBuffer));
  if (!block) return nullptr;
  auto* buffers = static_cast<CFxComplexBuffer*>(block);
  // All entries are constructed before the first Resize, so the failure path can destroy the whole
  // array, resized or not.
  for (LONG i = 0; i < count; ++i) ::new (&buffers[i]) CFxComplexBuffer();
  for (LONG i = 0; i < count; ++i) {
    if (!buffers[i].Resize(bins)) {
      for (LONG j = 0; j < count; ++j) buffers[j].~CFxComplexBuffer();
      FxFree(block);
      return nullptr;
    }
  }
  return buffers;
}

// The entries were built by placement new in an FxAlloc block, so destructors run by hand; count
// must be the one used at creation.
void DeleteBuffers(CFxComplexBuffer*& buffers, LONG count) {
  if (!buffers) return;
  for (LONG i = 0; i < count; ++i) buffers[i].~CFxComplexBuffer();
  FxFree(buffers);
  buffers = nullptr;
}

}  // namespace

CFxConvolver::CFxConvolver() : CFxBlockEffect(kN) {}

CFxConvolver::~CFxConvolver() {
  FreePlan();
  FxFree(inputHistory_);
  FxFree(frame_);
}

LONG CFxConvolver::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  if (!TakeFormat(format)) return -1;
  if (!formatBuilt_) {
    inputHistory_ = static_cast<float*>(FxAlloc(size_t(kShortFilters) * kN * sizeof(float)));
    frame_ = static_cast<float*>(FxAlloc(2 * size_t(kN) * sizeof(float)));
    if (!inputHistory_ || !frame_ || !transform_.Init(kN)) {
      formatState_ = -1;
      return -1;
    }
    std::memset(inputHistory_, 0, size_t(kShortFilters) * kN * sizeof(float));
    formatBuilt_ = true;
  }
  return 0;
}

// Derives each array's length from the partition counts, which is why those are cleared last. Null
// arrays are skipped, so a half-built plan can be released too.
void CFxConvolver::FreePlan() {
  const LONG historyEntries = shortPartitions_ > 1 ? kShortFilters * (shortPartitions_ - 1) : 0;
  DeleteBuffers(shortHistory_, historyEntries);
  DeleteBuffers(tailHistory_, tailPartitions_);
  DeleteBuffers(work_, kWorkCount);
  DeleteBuffers(shortSpectra_, kShortFilters * shortPartitions_);
  DeleteBuffers(tailSpectra_, kTailFilters * tailPartitions_);
  shortPartitions_ = tailPartitions_ = 0;
  shortLength_ = tailLength_ = 0;
}

bool CFxConvolver::Plan(LONG shortLength, LONG tailLength) {
  // Rounded up: 700 taps give (700 + 511) / 512 = 2 partitions, the second padded with zeros.
  const LONG ps = (shortLength + kN - 1) / kN;
  const LONG pl = (tailLength + kN - 1) / kN;
  // Stored before the allocations, since FreePlan needs the counts if one of them fails.
  shortPartitions_ = ps;
  tailPartitions_ = pl;
  // One entry fewer than partitions, because partition 0 uses the current spectrum straight from
  // work_[kX].
  if (ps > 1) shortHistory_ = NewBuffers(kShortFilters * (ps - 1), kBins);
  tailHistory_ = pl > 0 ? NewBuffers(pl, kBins) : nullptr;
  work_ = NewBuffers(kWorkCount, kBins);
  shortSpectra_ = NewBuffers(kShortFilters * ps, kBins);
  tailSpectra_ = pl > 0 ? NewBuffers(kTailFilters * pl, kBins) : nullptr;
  return (ps <= 1 || shortHistory_) && (pl == 0 || (tailHistory_ && tailSpectra_)) && work_ && shortSpectra_;
}

bool CFxConvolver::TransformFilter(const float* taps, LONG length, LONG partition, float scaleA, const float* other,
                                   float scaleB, CFxComplexBuffer& spectrum) {
  // The taps fill the first half and the second half stays zero, which keeps the last kN samples
  // of the circular convolution free of wrap-around.
  std::memset(frame_, 0, 2 * size_t(kN) * sizeof(float));
  for (LONG i = 0; i < kN; ++i) {
    const LONG t = partition * kN + i;
    if (t >= length) break;
    frame_[i] = other ? (taps[t] + scaleB * other[t]) * scaleA : taps[t] * scaleA;
  }
  return transform_.Forward(toolkit_, frame_, spectrum);
}

bool CFxConvolver::LoadFilters(const float* const* h, LONG shortLength, const float* const* tails, LONG tailLength) {
  if (errorState_ || !formatBuilt_ || shortLength <= 0 || tailLength < 0) return false;
  crossFadePending_ = 1;
  // New lengths mean new buffers and no fade; equal lengths keep the buffers, but the past signal
  // is still cleared below.
  if (shortLength != shortLength_ || tailLength != tailLength_) {
    FreePlan();
    crossFadePending_ = 0;
    std::memset(continuation_, 0, sizeof(continuation_));
    if (!Plan(shortLength, tailLength)) {
      errorState_ = -1;
      return false;
    }
  }
  const LONG ps = shortPartitions_, pl = tailPartitions_;
  if (shortHistory_) {
    for (LONG i = 0; i < kShortFilters * (ps - 1); ++i) shortHistory_[i].Zero();
  }
  for (LONG i = 0; i < pl; ++i) tailHistory_[i].Zero();
  std::memset(inputHistory_, 0, size_t(kShortFilters) * kN * sizeof(float));

  // Slots: the front pair as sum and difference, the centre, the surround pair as sum and difference.
  struct Slot {
    const float* taps;
    const float* other;
    float sign;
    float scale;
  };
  // With S = (h0 + h1) / 2 and D = (h0 - h1) / 2, (l + r)S + (l - r)D = l h0 + r h1, and
  // subtracting the second term instead gives l h1 + r h0. Two filterings thus do the work of
  // four.
  const Slot slots[kShortFilters] = {
      {h[0], h[1], 1.0f, 0.5f}, {h[0], h[1], -1.0f, 0.5f}, {h[2], nullptr, 0, 1.0f},
      {h[3], h[4], 1.0f, 0.5f}, {h[3], h[4], -1.0f, 0.5f}};
  bool ok = true;
  for (LONG p = 0; p < ps && ok; ++p) {
    for (int j = 0; j < kShortFilters && ok; ++j) {
      ok = TransformFilter(slots[j].taps, shortLength, p, slots[j].scale, slots[j].other, slots[j].sign,
                           shortSpectra_[j * ps + p]);
    }
  }
  for (LONG p = 0; p < pl && ok; ++p) {
    for (int n = 0; n < kTailFilters && ok; ++n) {
      ok = TransformFilter(tails[n], tailLength, p, 1.0f, nullptr, 0, tailSpectra_[n * pl + p]);
    }
  }
  if (!ok) {
    errorState_ = -1;
    return false;
  }
  changeFlags_ |= 1;
  shortLength_ = shortLength;
  tailLength_ = tailLength;
  shortPosition_ = tailPosition_ = 0;
  return true;
}

// Overlap-save for one channel: the previous block goes in front of the new one, and the spectrum
// of both is used now and stored for later blocks. It leaves shortPosition_ alone, as all slots of
// a block share it.
bool CFxConvolver::ChannelPass(const float* samples, int slot, CFxComplexBuffer& accumulator, bool toMid) {
  const LONG ps = shortPartitions_;
  float* history = inputHistory_ + size_t(slot) * kN;
  std::memcpy(frame_, history, size_t(kN) * sizeof(float));
  std::memcpy(frame_ + kN, samples, size_t(kN) * sizeof(float));
  CFxComplexBuffer& x = work_[kX];
  if (!transform_.Forward(toolkit_, frame_, x)) return false;
  SpectrumMultiplyAdd(accumulator, shortSpectra_[slot * ps], x, kBins);
  CFxComplexBuffer* entries = ps > 1 ? shortHistory_ + slot * (ps - 1) : nullptr;
  // shortPosition_ is the newest entry and r walks towards older ones. With 4 partitions and
  // position 0, partitions 1, 2 and 3 read entries 0, 1 and 2; the new spectrum then replaces
  // entry 2, the oldest, and ProcessBlock moves the position to 2.
  LONG r = shortPosition_;
  for (LONG p = 1; p < ps; ++p) {
    SpectrumMultiplyAdd(accumulator, shortSpectra_[slot * ps + p], entries[r], kBins);
    if (++r > ps - 2) r = 0;
  }
  std::memcpy(history, samples, size_t(kN) * sizeof(float));
  if (ps > 1) {
    // The oldest spectrum leaves the short history here; the mid path picks it up for the tails.
    LONG w = shortPosition_ - 1;
    if (w < 0) w = ps - 2;
    if (toMid) {
      for (LONG k = 0; k < kBins; ++k) {
        work_[kMid].re[k] += entries[w].re[k];
        work_[kMid].im[k] += entries[w].im[k];
      }
    }
    std::memcpy(entries[w].re, x.re, size_t(kBins) * sizeof(float));
    std::memcpy(entries[w].im, x.im, size_t(kBins) * sizeof(float));
  } else if (toMid) {
    for (LONG k = 0; k < kBins; ++k) {
      work_[kMid].re[k] += x.re[k];
      work_[kMid].im[k] += x.im[k];
    }
  }
  return true;
}

LONG CFxConvolver::ProcessBlock(float* const* input, float* const* output) {
  if (errorState_ || formatState_) return 0;
  UpdateParams();
  if (shortPartitions_ == 0) {
    // Nothing loaded: silence.
    for (int c = 0; c < 2; ++c) std::memset(output[c], 0, size_t(kN) * sizeof(float));
    return kN;
  }
  work_[kAcc0].Zero();
  work_[kAcc1].Zero();
  work_[kMid].Zero();

  const bool six = inputFormat_.Format.nChannels == 6;
  if (six) {
    const float k = kSixChannelGain;
    // Each frame is read into locals first, because the mix overwrites the input lines. The LFE
    // joins the front sum and so passes through slot 0.
    for (LONG i = 0; i < kN; ++i) {
      const float fl = input[0][i], fr = input[1][i], c = input[2][i], lfe = input[3][i];
      const float sl = input[4][i], sr = input[5][i];
      input[5][i] = (sl - sr) * k;
      input[4][i] = (sl + sr) * k;
      input[1][i] = (fl - fr) * k;
      input[0][i] = k * lfe + (fl + fr) * k;
      input[2][i] = k * c;
    }
  } else {
    for (LONG i = 0; i < kN; ++i) {
      const float l = input[0][i], r = input[1][i];
      input[1][i] = (l - r) * kStereoGain;
      input[0][i] = (l + r) * kStereoGain;
    }
  }

  // Channel -> filter slot -> accumulator; the passes into accumulator 0 feed the mid path.
  struct Pass {
    int channel;
    int slot;
    int accumulator;
  };
  static constexpr Pass kSixPasses[] = {{0, 0, kAcc0}, {1, 1, kAcc1}, {2, 2, kAcc0}, {4, 3, kAcc0}, {5, 4, kAcc1}};
  static constexpr Pass kTwoPasses[] = {{0, 0, kAcc0}, {1, 1, kAcc1}};
  const Pass* passes = six ? kSixPasses : kTwoPasses;
  const int passCount = six ? 5 : 2;
  for (int i = 0; i < passCount; ++i) {
    const Pass& pass = passes[i];
    if (!ChannelPass(input[pass.channel], pass.slot, work_[pass.accumulator], pass.accumulator == kAcc0)) {
      errorState_ = -1;
      return 0;
    }
  }
  if (--shortPosition_ < 0) shortPosition_ = shortPartitions_ > 1 ? shortPartitions_ - 2 : 0;

  CFxComplexBuffer& acc0 = work_[kAcc0];
  CFxComplexBuffer& acc1 = work_[kAcc1];
  // Accumulator 0 holds the sum paths and accumulator 1 the difference paths; adding them gives
  // output 0, subtracting gives output 1.
  for (LONG k = 0; k < kBins; ++k) {
    const float r0 = acc0.re[k], i0 = acc0.im[k];
    acc0.re[k] = r0 + acc1.re[k];
    acc0.im[k] = i0 + acc1.im[k];
    acc1.re[k] = r0 - acc1.re[k];
    acc1.im[k] = i0 - acc1.im[k];
  }

  const LONG pl = tailPartitions_;
  if (pl > 0) {
    for (int n = 0; n < kTailFilters; ++n) {
      LONG r = tailPosition_;
      for (LONG p = 0; p < pl; ++p) {
        SpectrumMultiplyAdd(work_[kAcc0 + n], tailSpectra_[n * pl + p], tailHistory_[r], kBins);
        if (++r >= pl) r = 0;
      }
    }
    // Stored after the tails were read, so the mono spectrum is first used one block later. With
    // the ps - 1 blocks spent in the short history, tail partition 0 meets input that is ps blocks
    // old.
    if (--tailPosition_ < 0) tailPosition_ = pl - 1;
    std::memcpy(tailHistory_[tailPosition_].re, work_[kMid].re, size_t(kBins) * sizeof(float));
    std::memcpy(tailHistory_[tailPosition_].im, work_[kMid].im, size_t(kBins) * sizeof(float));
  }

  for (int c = 0; c < 2; ++c) {
    if (!transform_.Inverse(toolkit_, work_[kAcc0 + c], frame_)) {
      errorState_ = -1;
      return 0;
    }
    // The second half is the valid linear convolution; the first half contains wrap-around.
    std::memcpy(output[c], frame_ + kN, size_t(kN) * sizeof(float));
  }
  if (crossFadePending_) {
    for (int c = 0; c < 2; ++c) {
      float* y = output[c];
      const float d = continuation_[c] - y[0];
      for (LONG i = 0; i < kFadeLength; ++i) {
        const float w = float(i) / float(kFadeLength);
        y[i] = (1.0f - w) * d + w * y[i];
      }
    }
    crossFadePending_ = 0;
  }
  // Extends the line through the last two samples to predict the next: 0.4 then 0.5 gives 0.6.
  for (int c = 0; c < 2; ++c) continuation_[c] = 2 * output[c][kN - 1] - output[c][kN - 2];
  return kN;
}
