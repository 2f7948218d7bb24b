#include "driver/engine/fx_pitch_shifter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/engine/fx_params.h"

namespace {

constexpr LONG kMaxLevel = 12;
constexpr float kDenormalGuard = 1e-12f;
constexpr ULONG kHalf = 32768;  // 1.0 for the inverse ratio
// The 16.16 read position counts frames of one block.
constexpr ULONG kMaxBlockFrames = 16384;

// round(65536 x 2^(level / 12)) for -12..12.
constexpr ULONG kRatios[2 * kMaxLevel + 1] = {
    32768, 34716, 36781, 38968, 41285, 43740, 46341, 49097,  52016,  55109,  58386,  61858, 65536,
    69433, 73562, 77936, 82570, 87480, 92682, 98193, 104032, 110218, 116772, 123715, 131072};

SHORT ToSample16(float x) {
  if (x > 32767.0f) return 32767;
  if (x < -32768.0f) return -32768;
  if (std::isnan(x)) return 0;
  return SHORT(x);  // toward zero
}

void Load(SHORT* to, const float* from, ULONG frames) {
  for (ULONG i = 0; i < frames; ++i) to[i] = ToSample16(from[i]);
}
void Load(SHORT* to, const SHORT* from, ULONG frames) { std::memcpy(to, from, frames * sizeof(SHORT)); }
void Store(float* to, const SHORT* from, ULONG frames) {
  for (ULONG i = 0; i < frames; ++i) to[i] = float(from[i]);
}
void Store(SHORT* to, const SHORT* from, ULONG frames) { std::memcpy(to, from, frames * sizeof(SHORT)); }

void GuardDenormals(float* const* lines, ULONG channels) {
  for (ULONG c = 0; c < channels; ++c) lines[c][0] += kDenormalGuard;
}
void GuardDenormals(SHORT* const*, ULONG) {}

// Sum over n of (a[n] - b[n])^2 in single precision, in eight running sums that fit vector lanes.
float SquaredDifference(const SHORT* a, const SHORT* b, size_t n) {
  float sums[8] = {};
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    for (size_t j = 0; j < 8; ++j) {
      const float d = float(int(a[k + j]) - int(b[k + j]));
      sums[j] += d * d;
    }
  }
  for (size_t j = 0; k < n; ++k, ++j) {
    const float d = float(int(a[k]) - int(b[k]));
    sums[j] += d * d;
  }
  return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

}  // namespace

ULONG CFxPitchShifter::RatioOf(LONG semitones) {
  return kRatios[std::clamp(semitones, -kMaxLevel, kMaxLevel) + kMaxLevel];
}

LONG CFxPitchShifter::Init(ULONG channels, ULONG blockFrames, ULONG longRange) {
  if (initialised_) return 1;
  if ((channels != 2 && channels != 4 && channels != 6 && channels != 8) || blockFrames == 0 ||
      blockFrames > kMaxBlockFrames)
    return 0;
  minPeriod_ = longRange == 1 ? 500 : 300;
  maxPeriod_ = longRange == 1 ? 750 : 450;
  channels_ = channels;
  blockFrames_ = blockFrames;
  resampledCapacity_ = 2 * maxPeriod_ + 2 * blockFrames;
  outputCapacity_ = 4 * blockFrames + 4 * maxPeriod_;
  stride_ = 6 * maxPeriod_ + 7 * blockFrames + 2;
  const size_t bytes = size_t(channels) * stride_ * sizeof(SHORT);
  area_ = static_cast<SHORT*>(FxAlloc(bytes));
  if (!area_) return 0;
  std::memset(area_, 0, bytes);
  inputCount_ = resampledCount_ = 0;
  outputCount_ = outputCapacity_ / 2;
  readPosition_ = -0x10000;  // the first resampled sample is the newer history sample
  applied_ = 0;
  requested_ = owner_ ? std::clamp(owner_->pitchShiftLevel, -kMaxLevel, kMaxLevel) : 0;
  ratio_ = 0x10000;
  inverse_ = 0x8000;
  pending_ = 0;
  std::fill(std::begin(held_), std::end(held_), SHORT(0));
  initialised_ = 1;
  return 1;
}

void CFxPitchShifter::SetLevel(LONG semitones) { requested_ = std::clamp(semitones, -kMaxLevel, kMaxLevel); }

void CFxPitchShifter::Free() {
  FxFree(area_);
  area_ = nullptr;
  initialised_ = 0;
}

ULONG CFxPitchShifter::Process(float* const* lines, ULONG frames) { return Run(lines, frames); }

ULONG CFxPitchShifter::Process16(SHORT* const* lines, ULONG frames) { return Run(lines, frames); }

template <class Sample>
ULONG CFxPitchShifter::Run(Sample* const* lines, ULONG frames) {
  if (!initialised_ || frames == 0) return frames;
  for (ULONG done = 0; done < frames;) {
    const ULONG n = std::min(blockFrames_, frames - done);
    Block(lines, done, n);
    done += n;
  }
  GuardDenormals(lines, channels_);
  return frames;
}

template <class Sample>
void CFxPitchShifter::Block(Sample* const* lines, ULONG offset, ULONG frames) {
  if (requested_ != applied_) {
    applied_ = requested_;
    ratio_ = RatioOf(applied_);
    inverse_ = 0x80000000u / ratio_;
  }
  for (ULONG c = 0; c < channels_; ++c) Load(Input(c) + 2, lines[c] + offset, frames);
  inputCount_ = frames;
  Resample();
  Restore();

  // Short of output (while a higher pitch gathers its first periods), the rest of the block holds the last
  // sample given out, so that the output never steps.
  const ULONG n = std::min(outputCount_, frames);
  for (ULONG c = 0; c < channels_; ++c) {
    Sample* line = lines[c] + offset;
    SHORT* out = Output(c);
    Store(line, out, n);
    if (n > 0) held_[c] = out[n - 1];
    if (n < frames) std::fill(line + n, line + frames, Sample(held_[c]));
    std::memmove(out, out + n, (outputCount_ - n) * sizeof(SHORT));
  }
  outputCount_ -= n;
}

// Linear interpolation at the read position, which steps by the ratio through the new input (and the two
// samples before it).
void CFxPitchShifter::Resample() {
  const LONG end = LONG(inputCount_) - 1;
  const ULONG room = resampledCapacity_ - resampledCount_;
  ULONG produced = 0;
  for (ULONG c = 0; c < channels_; ++c) {
    const SHORT* x = Input(c) + 2;
    SHORT* to = Resampled(c) + resampledCount_;
    LONG position = readPosition_;
    ULONG k = 0;
    for (; (position >> 16) < end && k < room; ++k, position += LONG(ratio_)) {
      const LONG i = position >> 16;
      const long long f = position & 0xFFFF;
      to[k] = SHORT((x[i] * (65536 - f) + x[i + 1] * f) >> 16);
    }
    if (c == 0) produced = k;
    if (c + 1 == channels_) readPosition_ = position;
    SHORT* history = Input(c);
    history[0] = history[inputCount_];
    history[1] = history[inputCount_ + 1];
  }
  readPosition_ -= LONG(inputCount_) << 16;
  resampledCount_ += produced;
}

// Brings the resampled signal back to its duration: whole periods are dropped (lower pitch) or played
// twice (higher pitch), each splice a linear cross-fade over one period, with straight copies between.
void CFxPitchShifter::Restore() {
  ULONG r = 0;
  ULONG w = outputCount_;
  if (applied_ == 0) {
    r = CopyStraight(0, resampledCount_, &w);
  } else {
    for (;;) {
      const ULONG left = resampledCount_ - r;
      if (!(left >= 2 * maxPeriod_ || (left > 0 && pending_ != 0))) break;
      if (pending_ == 0) {
        const ULONG period = FindPeriod(r);
        // No period found: pass the rest on as it is rather than splice nothing forever.
        if (period < 2) {
          CopyStraight(r, left, &w);
          r = resampledCount_;
          break;
        }
        pending_ =
            applied_ < 0 ? period * kHalf / (inverse_ - kHalf) : period * inverse_ / (kHalf - inverse_);
        r += Splice(r, period, &w);
        pending_ = pending_ > period ? pending_ - period : 0;
        continue;
      }
      const ULONG e = std::min(pending_, left);
      CopyStraight(r, e, &w);
      pending_ -= e;
      r += e;
    }
  }
  outputCount_ = w;
  for (ULONG c = 0; c < channels_; ++c) {
    SHORT* s = Resampled(c);
    std::memmove(s, s + r, (resampledCount_ - r) * sizeof(SHORT));
  }
  resampledCount_ -= r;
}

// Lower pitch: the period at r fades into its successor, and the successor is dropped. Higher pitch: the
// period at r plays, then plays again fading in from its successor. Answers how far r moves on.
ULONG CFxPitchShifter::Splice(ULONG r, ULONG period, ULONG* written) {
  const LONG p = LONG(period), last = p - 1;
  ULONG w = *written;
  if (applied_ < 0) {
    const ULONG n = std::min(outputCapacity_ - w, period);
    for (ULONG c = 0; c < channels_; ++c) {
      const SHORT* s = Resampled(c) + r;
      SHORT* out = Output(c) + w;
      for (LONG j = 0; j < LONG(n); ++j) out[j] = SHORT((j * s[p + j] + (last - j) * s[j]) / last);
    }
    *written = w + n;
    return n + period;
  }
  const ULONG f = std::min(outputCapacity_ - w, period);
  const ULONG g = std::min(outputCapacity_ - w - f, period);
  for (ULONG c = 0; c < channels_; ++c) {
    const SHORT* s = Resampled(c) + r;
    SHORT* out = Output(c) + w;
    std::memcpy(out, s, f * sizeof(SHORT));
    for (LONG j = 0; j < LONG(g); ++j) out[f + j] = SHORT(((last - j) * s[p + j] + j * s[j]) / last);
  }
  *written = w + f + g;
  return period;
}

// Takes `count` samples from r on; what the output cannot hold is dropped. Answers how many it wrote.
ULONG CFxPitchShifter::CopyStraight(ULONG r, ULONG count, ULONG* written) {
  const ULONG n = std::min(count, outputCapacity_ - *written);
  for (ULONG c = 0; c < channels_; ++c)
    std::memcpy(Output(c) + *written, Resampled(c) + r, n * sizeof(SHORT));
  *written += n;
  return n;
}

// The lag (every second one) with the least mean squared difference between the first channel and itself
// that lag later, from r on; 0 when none is below the starting bound. The lags span an octave, from half
// the longest period up, so that every pitch period has a whole multiple among them: a lag between two
// multiples would splice with a phase jump and shift the pitch (a 200 Hz voice lowered an octave has a
// period of 480 samples at 48 kHz, below the shortest period of the long range).
ULONG CFxPitchShifter::FindPeriod(ULONG r) const {
  const SHORT* s = Resampled(0) + r;
  float best = 1e38f;
  ULONG found = 0;
  const ULONG shortest = std::min(minPeriod_, (maxPeriod_ / 2 + 1) & ~1u);
  for (ULONG lag = shortest; lag <= maxPeriod_; lag += 2) {
    const float sum = SquaredDifference(s, s + lag, lag);
    const float mean = sum / float(lag);
    if (mean < best) best = mean, found = lag;
  }
  return found;
}
