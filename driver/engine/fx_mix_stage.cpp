#include "driver/engine/fx_mix_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_rate_tables.h"
#include "platform/dsp/setup.h"

namespace {

// The converters' reach into the history: 35 samples for doubling, 70 for halving, 19 and 23 for the
// polyphase converters.
constexpr ULONG kUpHistory = kFxUpTaps;
constexpr ULONG kDownHistory = kFxDownTaps;

// The game-audio focus lowers every 3D voice by 20 dB; the 44.1 kHz voice mix gives it back.
constexpr float kFocusMakeUp = 10.0f;
constexpr LONG kMinFocusBoost = -10000;  // millibels
constexpr LONG kMaxFocusBoost = 2000;

bool IsSpeakerGateCode(ULONG code) { return (code >= 2 && code <= 7) || code == 19 || code == 20; }

void CopyOrAdd(const float* source, float* target, ULONG frames, bool add, float gain = 1.0f) {
  if (add) {
    dsp::RunWidest([&] {
      for (ULONG i = 0; i < frames; ++i) target[i] += gain * source[i];
    });
  } else if (gain == 1.0f) {
    std::memcpy(target, source, frames * sizeof(float));
  } else {
    dsp::RunWidest([&] {
      for (ULONG i = 0; i < frames; ++i) target[i] = gain * source[i];
    });
  }
}

// Integer-to-float conversion of a line that a producer filled with 32-bit integers.
void IntegersToFloats(float* line, ULONG frames) {
  for (ULONG i = 0; i < frames; ++i) {
    std::int32_t value;
    std::memcpy(&value, &line[i], sizeof value);
    line[i] = float(value);
  }
}

// The half-band converters work on runs of frames whose sums run side by side, each in its own order.
constexpr LONG kHalfBandRun = 4;

// Doubling: out[2i] is the value half a sample before x[i - 17], out[2i + 1] is x[i - 17].
template <LONG Run>
void DoubleRun(const float* h, const float* x, float* out, LONG i, bool add) {
  float half[Run] = {};
  for (int m = 0; m < kFxHalfBandTaps; ++m) {
    for (LONG j = 0; j < Run; ++j) half[j] += h[m] * (x[i + j - 35 + m] + x[i + j - m]);
  }
  for (LONG j = 0; j < Run; ++j) {
    const float whole = x[i + j - 17];
    float* at = out + 2 * (i + j);
    if (add) {
      at[0] += half[j];
      at[1] += whole;
    } else {
      at[0] = half[j];
      at[1] = whole;
    }
  }
}

// Halving: a half-band low-pass (centre tap 1/2, odd taps h/2) kept at every second sample, 35 samples
// late: what lies above the target's Nyquist frequency is removed before it could alias.
template <LONG Run>
void HalveRun(const float* h, const float* x, float* out, LONG n, bool add) {
  float odd[Run] = {};
  for (int m = 0; m < kFxHalfBandTaps; ++m) {
    for (LONG j = 0; j < Run; ++j) {
      const LONG at = 2 * (n + j);
      odd[j] += h[m] * (x[at - 2 * m] + x[at - 70 + 2 * m]);
    }
  }
  for (LONG j = 0; j < Run; ++j) {
    const float y = 0.5f * x[2 * (n + j) - 35] + 0.5f * odd[j];
    out[n + j] = add ? out[n + j] + y : y;
  }
}

}  // namespace

CFxMixStage::~CFxMixStage() {
  // Producers that still hold links to this stage must not reach it any more.
  while (links_.head) links_.head->Detach();
  FxFree(buffer_);
}

HRESULT CFxMixStage::Init(ULONG rate, CFxMixStage* pair2, CFxMixStage* pair3, CFxMixStage* pair4,
                          CFxEngine* engine, ULONG role) {
  rate_ = rate;
  pairs_[0] = pair2;
  pairs_[1] = pair3;
  pairs_[2] = pair4;
  engine_ = engine;
  role_ = role;
  capacity_ = rate > 44100 ? rate * 256 / 48000 : rate * 128 / 44100;
  crossFeedLength_ = rate == 11025 ? 2 : rate == 22050 ? 5 : 10;
  bool staging = rate == 44100 || rate == 48000;
  bufferFloats_ = 2 * (kHistory + capacity_) + (staging ? 2 * kStagingFrames : 0);
  buffer_ = static_cast<float*>(FxAlloc(bufferFloats_ * sizeof(float)));
  if (!buffer_) return E_OUTOFMEMORY;
  std::memset(buffer_, 0, bufferFloats_ * sizeof(float));
  left_ = buffer_ + kHistory;
  right_ = left_ + capacity_ + kHistory;
  stagingLeft_ = staging ? right_ + capacity_ : nullptr;
  stagingRight_ = staging ? stagingLeft_ + kStagingFrames : nullptr;
  step_ = {};
  SetOutputLines();
  return S_OK;
}

void CFxMixStage::SetOutputLines() {
  crossFeedLeft_ = left_;
  crossFeedRight_ = right_;
}

void CFxMixStage::Reset() {
  stateC_ = stateD_ = 0.0f;
  std::fill(std::begin(delayLeft_), std::end(delayLeft_), 0.0f);
  std::fill(std::begin(delayRight_), std::end(delayRight_), 0.0f);
  writeIndex_ = 0;
  switch (rate_) {
    case 11025:
      coefficientA_ = -0.233154296875f;
      coefficientB_ = 0.302978515625f;
      break;
    case 22050:
      coefficientA_ = -0.127685546875f;
      coefficientB_ = 0.166015625f;
      break;
    default:
      coefficientA_ = -0.066162109375f;
      coefficientB_ = 0.0859375f;
      break;
  }
  for (ULONG i = 0; i < kFadeFrames; ++i) {
    fadeIn_[i] = float(i) / kFadeFrames;
    fadeOut_[i] = float(kFadeFrames - i) / kFadeFrames;
  }
}

void CFxMixStage::CrossFeed() {
  for (ULONG j = 0; j < frames_; ++j) {
    float delayedLeft = delayLeft_[writeIndex_];
    float delayedRight = delayRight_[writeIndex_];
    stateC_ = stateC_ + coefficientA_ * delayedLeft - coefficientB_ * stateC_;
    stateD_ = stateD_ + coefficientA_ * delayedRight - coefficientB_ * stateD_;
    crossFeedLeft_[j] += stateD_;
    delayLeft_[writeIndex_] = crossFeedLeft_[j];
    crossFeedRight_[j] += stateC_;
    delayRight_[writeIndex_] = crossFeedRight_[j];
    if (++writeIndex_ == crossFeedLength_) writeIndex_ = 0;
  }
}

void CFxMixStage::SetSpeakerMode(ULONG speakerModeCode) {
  ULONG code = speakerModeCode & 0xFF;
  if (code == 1) speakerGate_ = 0;
  if (IsSpeakerGateCode(code)) speakerGate_ = 1;
  // The parameter block's fixed switch is the pan switch: with it on, 3D voices pan over the speakers
  // themselves and the cross-feed stays off.
  if (engine_->params->fixedSwitch) speakerGate_ = 0;
}

bool CFxMixStage::FocusSwitch() const { return engine_->params->gameAudio.value1 != 0; }

// The focus boost of the game-audio values (their fourth integer, in millibels) lifts the centre line.
float CFxMixStage::FocusBoost() const {
  LONG level = std::clamp(engine_->params->gameAudio.value4, kMinFocusBoost, kMaxFocusBoost);
  return float(std::pow(10.0, level / 2000.0));
}

void CFxMixStage::MixLink(CFxNodeLink* link, ULONG firstPass) {
  if (!link->IsStarted()) return;
  IFxPull* producer = link->Producer();
  CFxMixStage* back = pairs_[0];
  CFxMixStage* centre = pairs_[1];
  CFxMixStage* side = pairs_[2];
  if (!back) {
    producer->PullStereo(left_, right_, &hasData_, frames_, firstPass);
  } else if (!centre) {
    producer->PullQuad(left_, right_, &hasData_, back->left_, back->right_, &back->hasData_, frames_,
                       firstPass);
  } else if (!side) {
    producer->PullSix(left_, right_, &hasData_, centre->left_, centre->right_, &centre->hasData_, back->left_,
                      back->right_, &back->hasData_, frames_, firstPass);
  } else {
    producer->PullEight(left_, right_, &hasData_, centre->left_, centre->right_, &centre->hasData_,
                        back->left_, back->right_, &back->hasData_, side->left_, side->right_,
                        &side->hasData_, frames_, firstPass);
  }
}

template <class Select>
void CFxMixStage::MixLinks(ULONG firstPass, Select select) {
  for (CFxNodeLink* link = links_.head; link; link = link->Next()) {
    if (select(link->ClassFlag1(), link->ClassFlag2())) MixLink(link, firstPass);
  }
}

void CFxMixStage::ConvertToFloat() {
  if (engine_->floatMode) return;
  auto convert = [](CFxMixStage* stage) {
    if (!stage || !stage->hasData_) return;
    IntegersToFloats(stage->left_, stage->frames_);
    IntegersToFloats(stage->right_, stage->frames_);
  };
  convert(this);
  for (CFxMixStage* pair : pairs_) convert(pair);
}

void CFxMixStage::ApplyFocusBoost() {
  CFxMixStage* centre = pairs_[1];
  if (!FocusSwitch() || !centre || !centre->hasData_) return;
  float gain = FocusBoost();
  for (ULONG i = 0; i < centre->frames_; ++i) centre->left_[i] *= gain;
}

void CFxMixStage::MixPasses(ULONG flags, ULONG frames) {
  Wake();
  if (frames > capacity_) {
    // More than the lines hold: refused, and nothing of an earlier period is handed on.
    frames_ = 0;
    hasData_ = 0;
    for (CFxMixStage* pair : pairs_) {
      if (pair) pair->frames_ = 0, pair->hasData_ = 0;
    }
    return;
  }
  frames_ = frames;
  for (CFxMixStage* pair : pairs_) {
    if (pair) pair->frames_ = frames;
  }

  if (flags & kFxMixClear) {
    hasData_ = 0;
    for (CFxMixStage* pair : pairs_) {
      if (pair) pair->hasData_ = 0;
    }
    if (!initialised_) {
      Reset();
      for (CFxMixStage* pair : pairs_) {
        if (pair) pair->Reset();
      }
      initialised_ = 1;
    }
  }

  if (flags & kFxMixAll) {
    MixLinks(1, [](ULONG, ULONG) { return true; });
    if (speakerGate_ && (hasData_ || hadData_)) {
      CFxMixStage* back = pairs_[0];
      // The tail of the cross-feed rings out over silence for one period after the sources stop.
      if (!hasData_) {
        if (capacity_ <= kStagingFrames) ZeroLines();
        if (back && (back->capacity_ <= kStagingFrames || back->active_)) back->ZeroLines();
      }
      CrossFeed();
      if (back) back->CrossFeed();
      hadData_ = hasData_;
      hasData_ = 1;
    }
    ConvertToFloat();
  }

  if (flags & kFxMixOpening) {
    MixLinks(0, [](ULONG class1, ULONG class2) { return class1 == 0 && class2 == 0; });
    ConvertToFloat();
    MixLinks(0, [](ULONG class1, ULONG class2) { return class1 == 0 && class2 != 0; });
    ApplyFocusBoost();
  }

  if (flags & kFxMixClosing) {
    if (role_ != 0) {
      MixLinks(0, [](ULONG, ULONG class2) { return class2 == 0; });
      ConvertToFloat();
      MixLinks(0, [](ULONG, ULONG class2) { return class2 != 0; });
      if (role_ == 3) ApplyFocusBoost();
    } else {
      MixLinks(0, [](ULONG class1, ULONG) { return class1 != 0; });
    }
  }

  active_ = hasData_;
  for (CFxMixStage* pair : pairs_) {
    if (pair) pair->active_ = pair->hasData_;
  }
}

void CFxMixStage::ZeroLines() {
  std::memset(left_, 0, capacity_ * sizeof(float));
  std::memset(right_, 0, capacity_ * sizeof(float));
}

// Once per period, where the stage's data is taken: a stage that stopped is cleared whole, so no stale
// block comes back when it starts again; one that starts again gets zeroed histories.
void CFxMixStage::UpdateActivity() {
  if (wasActive_ && !active_) {
    std::memset(buffer_, 0, bufferFloats_ * sizeof(float));
  } else if (!wasActive_ && active_) {
    std::memset(left_ - kHistory, 0, kHistory * sizeof(float));
    std::memset(right_ - kHistory, 0, kHistory * sizeof(float));
  }
  wasActive_ = active_;
}

void CFxMixStage::MarkData() {
  Wake();
  hasData_ = active_ = 1;
}

// The last `samples` of each line become the end of its history (history and line are contiguous, so a
// period shorter than `samples` shifts the history along).
void CFxMixStage::SaveHistory(ULONG samples) {
  for (float* line : {left_, right_})
    std::memmove(line - samples, line + frames_ - samples, samples * sizeof(float));
}

ULONG CFxMixStage::AddToPair(float* left, float* right, ULONG* flag) {
  UpdateActivity();
  if (!active_) return frames_;
  bool add = *flag != 0;
  float gain = role_ == 1 && FocusSwitch() ? kFocusMakeUp : 1.0f;
  CopyOrAdd(left_, left, frames_, add, gain);
  CopyOrAdd(right_, right, frames_, add, gain);
  *flag = 1;
  return frames_;
}

void CFxMixStage::CopyPairAt(BOOL first, float* left, float* right, ULONG frames) {
  UpdateActivity();
  if (first) {
    for (CFxMixStage* pair : pairs_) {
      if (pair) pair->UpdateActivity();
    }
  }
  frames = std::min(frames, capacity_);
  if (!active_) {
    std::memset(left, 0, frames * sizeof(float));
    std::memset(right, 0, frames * sizeof(float));
    return;
  }
  std::memcpy(left, left_, frames * sizeof(float));
  std::memcpy(right, right_, frames * sizeof(float));
}

void CFxMixStage::ReadPair(float* left, float* right) { CopyPairAt(FALSE, left, right, frames_); }

BOOL CFxMixStage::ConvertHalfBand(CFxMixStage* source, Direction direction) {
  source->UpdateActivity();
  if (!source->hasData_) return hasData_;
  const float* h = FxGetRateTables().halfBand;
  bool add = hasData_ != 0;
  const float* sourceLines[2] = {source->left_, source->right_};
  float* targetLines[2] = {left_, right_};
  for (int line = 0; line < 2; ++line) {
    const float* x = sourceLines[line];
    float* out = targetLines[line];
    if (direction == Direction::kDouble) {
      const LONG pairs = LONG(frames_ / 2);
      LONG i = 0;
      for (; i + kHalfBandRun <= pairs; i += kHalfBandRun) DoubleRun<kHalfBandRun>(h, x, out, i, add);
      for (; i < pairs; ++i) DoubleRun<1>(h, x, out, i, add);
    } else {
      const LONG frames = LONG(frames_);
      LONG n = 0;
      for (; n + kHalfBandRun <= frames; n += kHalfBandRun) HalveRun<kHalfBandRun>(h, x, out, n, add);
      for (; n < frames; ++n) HalveRun<1>(h, x, out, n, add);
    }
  }
  source->SaveHistory(kHistory);
  MarkData();
  return TRUE;
}

// `count` (at most kPolyphaseRun) output frames of a polyphase branch, frame j from taps[j] at input
// positions[j], staged from `at` on where they fit. The frames' sums run side by side, each in its own
// order, so the adder need not wait for one sum before the next.
template <int TapCount>
inline void CFxMixStage::StagePolyphase(const float* const* taps, const LONG* positions, int count, LONG at) {
  float sumLeft[kPolyphaseRun] = {};
  float sumRight[kPolyphaseRun] = {};
  if (count == kPolyphaseRun) {
    for (int k = 0; k < TapCount; ++k) {
      for (int j = 0; j < kPolyphaseRun; ++j) {
        sumLeft[j] += taps[j][k] * left_[positions[j] - k];
        sumRight[j] += taps[j][k] * right_[positions[j] - k];
      }
    }
  } else {
    for (int j = 0; j < count; ++j) {
      for (int k = 0; k < TapCount; ++k) {
        sumLeft[j] += taps[j][k] * left_[positions[j] - k];
        sumRight[j] += taps[j][k] * right_[positions[j] - k];
      }
    }
  }
  for (int j = 0; j < count && at + j < LONG(kStagingFrames); ++j) {
    stagingLeft_[at + j] = sumLeft[j];
    stagingRight_[at + j] = sumRight[j];
  }
}

// Four output frames of the 44.1 -> 48 kHz branch, frame j at input positions[j] with taps[k][j]; the
// same sums as StagePolyphase, formed four at a time.
inline void CFxMixStage::StageUpRun(const float (*taps)[kFxUpRunFrames], const LONG* positions, LONG at) {
  static_assert(kFxUpRunFrames == 4, "the gathered lanes below name four frames");
  using Lanes = float __attribute__((vector_size(kFxUpRunFrames * sizeof(float))));
  const auto load = [](const float* at) {
    Lanes lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
  };
  Lanes sumLeft = {};
  Lanes sumRight = {};
  const LONG position = positions[0];
  if (positions[kFxUpRunFrames - 1] == position + kFxUpRunFrames - 1) {
    // Most runs read four consecutive input frames.
    for (int k = 0; k < kFxUpTaps; ++k) {
      const Lanes tap = load(taps[k]);
      sumLeft += tap * load(left_ + position - k);
      sumRight += tap * load(right_ + position - k);
    }
  } else {
    const LONG p1 = positions[1], p2 = positions[2], p3 = positions[3];
    for (int k = 0; k < kFxUpTaps; ++k) {
      const Lanes tap = load(taps[k]);
      sumLeft += tap * Lanes{left_[position - k], left_[p1 - k], left_[p2 - k], left_[p3 - k]};
      sumRight += tap * Lanes{right_[position - k], right_[p1 - k], right_[p2 - k], right_[p3 - k]};
    }
  }
  for (int j = 0; j < kFxUpRunFrames && at + j < LONG(kStagingFrames); ++j) {
    stagingLeft_[at + j] = sumLeft[j];
    stagingRight_[at + j] = sumRight[j];
  }
}

BOOL CFxMixStage::Convert44To48(CFxMixStage* target, ULONG frames) {
  UpdateActivity();
  const LONG sourceFrames = LONG(frames_);
  if (hasData_) {
    const auto& up = FxGetRateTables().up;
    LONG produced = 0;
    const auto& upRun = FxGetRateTables().upRun;
    while (step_.inputPosition < sourceFrames) {
      const float* taps[kPolyphaseRun];
      LONG positions[kPolyphaseRun];
      const LONG firstPhase = step_.phase;
      int count = 0;
      for (; count < kPolyphaseRun && step_.inputPosition < sourceFrames; ++count) {
        taps[count] = up[step_.phase];
        positions[count] = step_.inputPosition;
        step_.phase += kFxDownPhases;
        if (step_.phase >= kFxUpPhases) {
          ++step_.inputPosition;
          step_.phase -= kFxUpPhases;
        }
      }
      // A whole run's taps stand side by side in upRun.
      if (count == kFxUpRunFrames) {
        StageUpRun(upRun[firstPhase], positions, step_.pending + produced);
      } else {
        StagePolyphase<kFxUpTaps>(taps, positions, count, step_.pending + produced);
      }
      produced += count;
    }
    step_.pending += produced;
  } else {
    SkipSilence44To48(step_, sourceFrames);
  }
  BOOL delivered = FlushStaged(target, frames);
  // A stage without data has had its whole buffer cleared since it last carried any: nothing to move.
  if (hasData_ || active_) SaveHistory(kUpHistory);
  step_.inputPosition -= sourceFrames;
  return delivered;
}

BOOL CFxMixStage::Convert48To44(CFxMixStage* target, ULONG frames) {
  UpdateActivity();
  const LONG sourceFrames = LONG(frames_);
  if (hasData_) {
    const auto& down = FxGetRateTables().down;
    LONG produced = 0;
    while (step_.inputPosition < sourceFrames) {
      const float* taps[kPolyphaseRun];
      LONG positions[kPolyphaseRun];
      int count = 0;
      for (; count < kPolyphaseRun && step_.inputPosition < sourceFrames; ++count) {
        taps[count] = down[step_.phase];
        positions[count] = step_.inputPosition;
        ++step_.inputPosition;
        step_.phase += kFxUpPhases - kFxDownPhases;
        if (step_.phase >= kFxDownPhases) {
          ++step_.inputPosition;
          step_.phase -= kFxDownPhases;
        }
      }
      StagePolyphase<kFxDownTaps>(taps, positions, count, step_.pending + produced);
      produced += count;
    }
    step_.pending += produced;
  } else {
    SkipSilence48To44(step_, sourceFrames);
  }
  BOOL delivered = FlushStaged(target, frames);
  // A stage without data has had its whole buffer cleared since it last carried any: nothing to move.
  if (hasData_ || active_) SaveHistory(kDownHistory);
  step_.inputPosition -= sourceFrames;
  return delivered;
}

// The positions move as the converter's loop would move them over the source frames left.
void CFxMixStage::SkipSilence44To48(FxStepPosition& at, LONG sourceFrames) {
  LONG ahead = (sourceFrames - at.inputPosition) * kFxUpPhases - at.phase;
  LONG skipped = ahead > 0 ? (ahead + kFxDownPhases - 1) / kFxDownPhases : 0;
  at.phase = (at.phase + kFxDownPhases * skipped) % kFxUpPhases;
  at.inputPosition = sourceFrames;
  at.pending += skipped;
}

void CFxMixStage::SkipSilence48To44(FxStepPosition& at, LONG sourceFrames) {
  LONG ahead = (sourceFrames - at.inputPosition) * kFxDownPhases - at.phase;
  LONG skipped = ahead > 0 ? (ahead + kFxUpPhases - 1) / kFxUpPhases : 0;
  at.phase += kFxUpPhases * skipped;
  at.inputPosition += at.phase / kFxDownPhases;
  at.phase %= kFxDownPhases;
  at.pending += skipped;
}

ULONG CFxMixStage::FlushedFrames(ULONG frames, ULONG targetCapacity) {
  return std::min({frames, ULONG(kStagingFrames), targetCapacity});
}

void CFxMixStage::PassSilentStep(FxStepPosition& at, bool up, LONG sourceFrames, ULONG frames,
                                 ULONG targetCapacity) {
  if (up) {
    SkipSilence44To48(at, sourceFrames);
  } else {
    SkipSilence48To44(at, sourceFrames);
  }
  at.pending = std::max(at.pending - LONG(FlushedFrames(frames, targetCapacity)), LONG(0));
  at.inputPosition -= sourceFrames;
}

void CFxMixStage::SetRowStepPosition(const FxStepPosition& at) {
  step_ = at;
  for (CFxMixStage* pair : pairs_) {
    if (pair) pair->step_ = at;
  }
}

BOOL CFxMixStage::FlushStaged(CFxMixStage* target, ULONG frames) {
  frames = FlushedFrames(frames, target->capacity_);
  if (hasData_) {
    bool add = target->hasData_ != 0;
    CopyOrAdd(stagingLeft_, target->left_, frames, add);
    CopyOrAdd(stagingRight_, target->right_, frames, add);
    ULONG rest = kStagingFrames - frames;
    std::memmove(stagingLeft_, stagingLeft_ + frames, rest * sizeof(float));
    std::memmove(stagingRight_, stagingRight_ + frames, rest * sizeof(float));
    target->MarkData();
  }
  step_.pending = std::max(step_.pending - LONG(frames), LONG(0));
  return target->hasData_;
}
