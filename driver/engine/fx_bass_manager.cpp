#include "driver/engine/fx_bass_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "driver/engine/fx_params.h"
#include "driver/engine/fx_speaker_pan.h"
#include "platform/dsp/setup.h"
#include "platform/dsp/vector_ops.h"

namespace {

constexpr ULONG kLfeLine = 5;
constexpr ULONG kLineOf[CFxBassManager::kMaxMains] = {0, 1, 2, 3, 4, 6, 7};
constexpr float kDenormalGuard = 1e-12f;
constexpr float kLargeSpeakerBass = 0.5956621f;  // the low-band sum into each large speaker
constexpr float kLfeMainBass = 0.31622776f;      // the main low bands into the LFE (-10 dB)
constexpr double kSpeedOfSound = 343.0;          // m/s
constexpr float kMaxSpread = 6.86f;              // m: 20 ms of sound
// A spread given to the hundredth of a metre must not be refused for the float's last bit.
constexpr float kSpreadTolerance = 1e-5f;
constexpr float kMinCorner = 40, kMaxCorner = 1000;
constexpr float kMaxBassDb = 12;

bool StandardAngles(ULONG mains, float* angles) {
  static constexpr float kStereo[] = {-30, 30};
  static constexpr float kQuad[] = {-45, 45, -135, 135};
  static constexpr float kSeven[] = {-30, 30, -90, 90, 0, -135, 135};  // 5 channels: the first five
  const float* table = mains == 2                 ? kStereo
                       : mains == 4               ? kQuad
                       : mains == 5 || mains == 7 ? kSeven
                                                  : nullptr;
  if (!table) return false;
  std::copy(table, table + mains, angles);
  return true;
}

}  // namespace

CFxBassManager::CFxBassManager(CFxParams* params, ULONG mains, ULONG lowFrequency, double corner, ULONG rate,
                               LONG fullRange, LONG largeKeep, ULONG panLaw)
    : params_(params),
      fullRange_(fullRange),
      largeKeep_(largeKeep),
      mains_(mains),
      lfeOut_(lowFrequency ? 1 : 0),
      corner_(float(corner)),
      rate_(float(rate)),
      panLaw_(panLaw) {}

LONG CFxBassManager::Init() {
  if (initialised_) return 1;
  if (!params_ || !StandardAngles(mains_, standardAngle_) || rate_ < 1.0f) return 0;
  lineLength_ = 1 + ULONG(0.02 * double(rate_));
  const size_t floats = size_t(mains_) * lineLength_;
  lines_ = static_cast<float*>(FxAlloc(floats * sizeof(float)));
  if (!lines_) return 0;
  std::memset(lines_, 0, floats * sizeof(float));
  std::memset(high_, 0, sizeof high_);
  std::memset(low_, 0, sizeof low_);
  for (CFxPhaseSplitter& splitter : splitter_) splitter.Init(corner_, rate_);
  write_ = 0;
  std::fill(std::begin(read_), std::end(read_), 0);
  std::fill(std::begin(compensationGain_), std::end(compensationGain_), 1.0f);
  std::fill(std::begin(baseGain_), std::end(baseGain_), 1.0f);
  bassGain_ = 1.0f;
  std::copy(std::begin(standardAngle_), std::end(standardAngle_), angle_);
  std::fill(std::begin(distance_), std::end(distance_), 1.0f);
  angle_[kLfe] = 90.0f;
  standard_ = 1;
  initialised_ = 1;
  ApplyChanges(kFxBassSwitchChanged | kFxBassCornerChanged | kFxBassGainChanged | kFxSpeakerSizesChanged |
               kFxCompensationChanged | kFxDelaysChanged);
  return 1;
}

void CFxBassManager::Free() {
  FxFree(lines_);
  lines_ = nullptr;
  initialised_ = 0;
}

void CFxBassManager::ApplyChanges(ULONG groups) {
  CFxParams& p = *params_;
  if (groups & kFxBassSwitchChanged) {
    const FxBassSwitch s = p.TakeBassSwitch();
    bassOn_ = s.enable != 0;
    fullRange_ = s.fullRange;
    largeKeep_ = s.largeKeep;
  }
  if (groups & kFxBassCornerChanged) {
    const float corner = float(p.TakeBassCornerFrequency());
    if (corner >= kMinCorner && corner <= kMaxCorner) {
      corner_ = corner;
      for (CFxPhaseSplitter& splitter : splitter_) splitter.Design(corner_, rate_);
    }
  }
  if (groups & kFxBassGainChanged) {
    const float db = p.TakeBassGain();
    if (db >= -kMaxBassDb && db <= kMaxBassDb) bassGain_ = std::pow(10.0f, db / 20.0f);
  }
  if (groups & kFxSpeakerSizesChanged) {
    const LONG* sizes = p.TakeSpeakerSizes();
    for (ULONG k = 0; k < mains_; ++k) large_[k] = sizes[kLineOf[k]];
  }
  if (groups & kFxSpeakerPositionsChanged) {
    const FLOAT *x = nullptr, *y = nullptr;
    p.TakeSpeakerPositions(&x, &y);
    ApplyPositions(x, y);
  }
  if (groups & kFxCompensationChanged) compensationOn_ = p.TakeSpeakerCompensation() != 0;
  if (groups & kFxDelaysChanged) {
    const FxBassDelays d = p.TakeBassDelays();
    ApplyDelays(d.centreMs, d.firstPairMs, d.secondPairMs);
  }
}

// Within the line: at most 20 ms.
void CFxBassManager::SetDelay(ULONG k, double samples) {
  const ULONG delay = ULONG(std::clamp(samples, 0.0, double(lineLength_ - 1)));
  read_[k] = (write_ + lineLength_ - delay) % lineLength_;
}

// Positions (x to the right, y ahead, metres) in main-channel order with the LFE at kLfe, whose x is its
// distance. The whole update is refused for a speaker at the listener, a non-finite value, or a spread of
// distances beyond what the delay line holds.
void CFxBassManager::ApplyPositions(const FLOAT* x, const FLOAT* y) {
  float angles[8] = {}, distances[8] = {};
  for (ULONG k = 0; k < mains_; ++k) {
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) return;
    const double dx = x[k], dy = y[k];
    double angle;
    if (std::fabs(dy) <= kFxAngleEpsilon) {
      // Beside the listener; both magnitudes tiny is the listener's own place.
      if (std::fabs(dx) <= kFxAngleEpsilon) return;
      angle = dx > 0 ? 90.0 : -90.0;
    } else {
      angle = std::atan(dx / dy) * 180.0 / std::numbers::pi + (dy < 0 ? 180.0 : 0.0);
    }
    angles[k] = FxWrapAngle(float(angle));
    distances[k] = float(std::sqrt(dx * dx + dy * dy));
  }
  if (!std::isfinite(x[kLfe])) return;
  const float farthest = *std::max_element(distances, distances + mains_);
  const float nearest = *std::min_element(distances, distances + mains_);
  if (farthest - nearest > kMaxSpread + kSpreadTolerance || nearest < kFxAngleEpsilon) return;

  for (ULONG k = 0; k < mains_; ++k) {
    angle_[k] = angles[k];
    distance_[k] = distances[k];
    // To the nearest sample: distances are whole centimetres, and truncating their float form would
    // lose a sample at exact figures.
    SetDelay(k, std::round((double(farthest) - distances[k]) * double(rate_) / kSpeedOfSound));
    compensationGain_[k] = distances[k] / farthest * baseGain_[k];
  }
  angle_[kLfe] = 90.0f;
  distance_[kLfe] = std::fabs(x[kLfe]);
  compensationGain_[kLfe] = distance_[kLfe] / farthest * baseGain_[kLfe];

  standard_ = 1;
  for (ULONG k = 0; k < mains_; ++k) {
    if (std::fabs(angle_[k] - standardAngle_[k]) > kFxAngleEpsilon) standard_ = 0;
  }
  if (standard_) return;
  for (ULONG j = 0; j < mains_; ++j) {
    const FxSpeakerPair pair = FxFindSpeakerPair(standardAngle_[j], angle_, mains_);
    float lower = 1.0f, upper = 0.0f;
    if (!pair.single) {
      lower = panLaw_ == kPanLawLinear ? 1.0f - pair.fraction
                                       : float(std::acos(2.0 * pair.fraction - 1.0) / std::numbers::pi);
      upper = 1.0f - lower;
    }
    pan_[j] = Pan{pair.lower, pair.upper, lower, upper};
  }
}

// Manual delays replace the position-based delays, gains and re-pan.
void CFxBassManager::ApplyDelays(LONG centreMs, LONG firstPairMs, LONG secondPairMs) {
  const auto samples = [&](LONG ms) { return double(ms) * double(rate_) / 1000.0; };
  for (ULONG k = 0; k < mains_; ++k) SetDelay(k, 0);
  if (mains_ >= 5) SetDelay(4, samples(centreMs));
  if (mains_ >= 4) {
    SetDelay(2, samples(firstPairMs));
    SetDelay(3, samples(firstPairMs));
  }
  if (mains_ == 7) {
    SetDelay(5, samples(secondPairMs));
    SetDelay(6, samples(secondPairMs));
  }
  std::fill(std::begin(compensationGain_), std::end(compensationGain_), 1.0f);
  standard_ = 1;
}

// The channels that split run through their crossovers together (the LFE's among them when the layout
// has an LFE output).
void CFxBassManager::Split(float* const* lines, ULONG frames) {
  const size_t bytes = frames * sizeof(float);
  CFxPhaseSplitter* splitters[kMaxMains + 1];
  const float* inputs[kMaxMains + 1];
  float* highs[kMaxMains + 1];
  float* lows[kMaxMains + 1];
  ULONG count = 0;
  const auto add = [&](ULONG k, const float* in) {
    splitters[count] = &splitter_[k];
    inputs[count] = in;
    highs[count] = high_[k];
    lows[count] = low_[k];
    ++count;
  };
  for (ULONG k = 0; k < mains_; ++k) {
    const float* in = lines[kLineOf[k]];
    const bool keep = large_[k] && standard_;
    if (!bassOn_ || (keep && !fullRange_ && !largeKeep_)) {
      std::memcpy(high_[k], in, bytes);
      std::memset(low_[k], 0, bytes);
      continue;
    }
    add(k, in);
  }
  // Only an LFE output reads the LFE line's low band.
  if (bassOn_ && lfeOut_) add(kLfe, lines[kLfeLine]);
  CFxPhaseSplitter::ProcessGroup(splitters, inputs, highs, lows, count, frames);

  for (ULONG k = 0; k < mains_; ++k) {
    const bool keep = large_[k] && standard_;
    if (!bassOn_ || (keep && !fullRange_ && !largeKeep_)) continue;
    if (fullRange_) std::memcpy(high_[k], lines[kLineOf[k]], bytes);
    if (largeKeep_ && keep) {
      for (ULONG i = 0; i < frames; ++i) high_[k][i] += low_[k][i] * bassGain_;
      std::memset(low_[k], 0, bytes);
    }
  }
  if (!bassOn_) std::memcpy(low_[kLfe], lines[kLfeLine], bytes);
}

// Channel by channel over the block: every sum adds its terms in the order the sample-by-sample form
// added them, and each delay line still takes and gives one sample at a time.
LONG CFxBassManager::Process(float* const* lines, ULONG frames) {
  if (frames > kMaxFrames || !initialised_) return 0;
  ApplyChanges(params_->bassChangeMask);
  if (!bassOn_ && !compensationOn_) return 1;
  Split(lines, frames);
  // The block loops and delay lines in one eight-lane body where the processor has it, without a call
  // per loop.
  dsp::RunWidest([&] { Mix(lines, frames); });
  if (compensationOn_) {
    write_ = (write_ + frames) % lineLength_;
    for (ULONG k = 0; k < mains_; ++k) read_[k] = (read_[k] + frames) % lineLength_;
  }
  return 1;
}

inline void CFxBassManager::Mix(float* const* lines, ULONG frames) {
  float mainLow[kMaxFrames], bass[kMaxFrames];
  std::fill_n(mainLow, frames, 0.0f);
  for (ULONG k = 0; k < mains_; ++k) {
    for (ULONG i = 0; i < frames; ++i) mainLow[i] += low_[k][i];
  }
  // Only large speakers without an LFE take the bass feed.
  if (!lfeOut_) {
    for (ULONG i = 0; i < frames; ++i) bass[i] = mainLow[i] + kDenormalGuard;
  }

  const float largeScale = fullRange_ ? 1.0f : bassGain_ * kLargeSpeakerBass;
  if (compensationOn_ && !standard_) {
    for (ULONG k = 0; k < mains_; ++k) std::fill_n(sums_[k], frames, kDenormalGuard);
    for (ULONG j = 0; j < mains_; ++j) {
      float* lower = sums_[pan_[j].lower];
      float* upper = sums_[pan_[j].upper];
      // Lower before upper for every sample, also when both are one speaker.
      dsp::AddScaled(high_[j], pan_[j].lowerGain, lower, frames);
      dsp::AddScaled(high_[j], pan_[j].upperGain, upper, frames);
    }
    for (ULONG k = 0; k < mains_; ++k) {
      if (!lfeOut_ && large_[k]) {
        for (ULONG i = 0; i < frames; ++i) sums_[k][i] += bass[i] * bassGain_ * kLargeSpeakerBass;
      }
      DelayBlock(k, sums_[k], lines[kLineOf[k]], frames);
    }
  } else {
    for (ULONG k = 0; k < mains_; ++k) {
      float* v = high_[k];
      if (!lfeOut_ && large_[k]) {
        for (ULONG i = 0; i < frames; ++i) v[i] = high_[k][i] + bass[i] * largeScale;
      }
      float* out = lines[kLineOf[k]];
      if (compensationOn_) {
        DelayBlock(k, v, out, frames);
      } else {
        for (ULONG i = 0; i < frames; ++i) out[i] = v[i] * baseGain_[k];
      }
    }
  }
  if (lfeOut_) {
    const float gain = compensationOn_ ? compensationGain_[kLfe] : baseGain_[kLfe];
    float* lfe = lines[kLfeLine];
    const float* lfeLow = low_[kLfe];
    const float doubling = fullRange_ ? 2.0f : 1.0f;  // 2 * v is exact, and 1 * v is v
    for (ULONG i = 0; i < frames; ++i)
      lfe[i] = doubling * (mainLow[i] * kLfeMainBass + lfeLow[i]) * bassGain_ * gain;
  }
}

// One channel's block through its delay line and its compensation gain, as if each sample went in before
// the one due out was read: with a delay of d samples, the first d outputs are the line's older samples and
// the rest this block's inputs, d earlier. The line positions move on in Process.
inline void CFxBassManager::DelayBlock(ULONG k, const float* in, float* out, ULONG frames) {
  float* line = lines_ + size_t(k) * lineLength_;
  const float gain = compensationGain_[k];
  if (frames > lineLength_) {  // a line shorter than the block (rates below 6.4 kHz) wraps within it
    ULONG write = write_, read = read_[k];
    for (ULONG i = 0; i < frames; ++i) {
      line[write] = in[i];
      out[i] = line[read] * gain;
      write = write + 1 == lineLength_ ? 0 : write + 1;
      read = read + 1 == lineLength_ ? 0 : read + 1;
    }
    return;
  }
  const ULONG write = write_, read = read_[k];
  const ULONG delay = (write + lineLength_ - read) % lineLength_;
  const ULONG old = std::min(delay, frames);
  const ULONG firstRun = std::min(old, lineLength_ - read);
  // When old samples remain after the first run it reaches the line's end; new samples start at in[0].
  const auto scaled = [gain](const float* from, float* to, size_t count) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i] * gain;
  };
  scaled(line + read, out, firstRun);
  scaled(line, out + firstRun, old - firstRun);
  scaled(in, out + old, frames - old);
  const ULONG writeRun = std::min(frames, lineLength_ - write);
  std::memcpy(line + write, in, writeRun * sizeof(float));
  std::memcpy(line, in + writeRun, (frames - writeRun) * sizeof(float));
}
