/*
 * Re-pans a block of work lines in place. Create picks the speaker count and LFE folding, and Init
 * must follow, since it sets the speaker angles that SetChannel searches and the copies that
 * Process needs. SetChannel turns an angle into two speaker gains and hands them over through
 * targets_; Process takes the newest set at the start of a block and fades to it from old_, the
 * set of the block before.
 */
#include "driver/engine/fx_virtual_speaker_panner.h"

#include <cmath>
#include <cstring>

#include "driver/engine/fx_speaker_pan.h"

namespace {

constexpr float kSilentGain = 1e-12f;  // stands for a zero gain, and guards against denormals
// The folded LFE plays from two fronts; 0.70795 squared is about 0.501, so the pair carries
// roughly the power of one line at full gain.
constexpr float kFoldedLfeGain = 0.70795f;
constexpr float kMaxAngle = 36000.0f;  // a hundred turns: anything beyond is a faulty request
constexpr float kDefaultChannelAngles[8] = {-45, 45, -135, 135, 0, -165, 165, 90};

// Adds x * (start + step * i) to out over the block.
void AddRamped(float* out, const float* x, float start, float step, ULONG frames) {
  for (ULONG i = 0; i < frames; ++i) out[i] += x[i] * (start + step * float(i));
}

}  // namespace

CFxVirtualSpeakerPanner::CFxVirtualSpeakerPanner(ULONG inputs, ULONG speakers, ULONG fold)
    : inputs_(inputs), speakers_(speakers), fold_(fold) {
  Targets& targets = targets_.ActiveForSetup();
  // Input n starts on speaker n alone. Where that speaker does not exist, as for input 4 with four
  // speakers, Process skips it until SetChannel pans the input.
  for (ULONG n = 0; n < 8; ++n) targets.pan[n] = old_[n] = Pan{n, n, 1.0f, kSilentGain};
}

CFxVirtualSpeakerPanner* CFxVirtualSpeakerPanner::Create(ULONG channels, ULONG speakerMode) {
  if (channels < 2 || channels > 8) return nullptr;
  const ULONG inputs = channels - 1;
  ULONG speakers = inputs, fold = 0;
  switch (speakerMode) {
    case 1:
    case 4:
      fold = 1;
      break;
    case 3:
    case 5:
      speakers = 4, fold = 1;
      break;
    case 6:
      speakers = 5;
      break;
    case 7:
      speakers = 7;
      break;
    case 19:
      speakers = 4;
      break;
    case 20:
      break;
    default:
      return nullptr;
  }
  return new CFxVirtualSpeakerPanner(inputs, speakers, fold);
}

LONG CFxVirtualSpeakerPanner::Init() {
  Free();
  // One line for each input and one for the LFE: 7 inputs take 8 * 128 floats, or 4096 bytes.
  copies_ = static_cast<float*>(FxAlloc(size_t(inputs_ + 1) * kMaxFrames * sizeof(float)));
  if (!copies_) return 0;
  static constexpr float kFour[] = {-45, 45, -135, 135};
  static constexpr float kFive[] = {-45, 45, -135, 135, 0};
  static constexpr float kSeven[] = {-45, 45, -120, 120, 0, -165, 165};
  for (ULONG k = 0; k < speakers_; ++k) {
    speakerAngles_[k] = speakers_ == 4   ? kFour[k]
                        : speakers_ == 5 ? kFive[k]
                        : speakers_ == 7 ? kSeven[k]
                                         : float(k) * 360.0f / float(speakers_);
  }
  targets_.Discard();
  Targets& targets = targets_.ActiveForSetup();
  std::memcpy(targets.angles, kDefaultChannelAngles, sizeof targets.angles);
  // Equal values keep the first block from fading the LFE up from 0.
  targets.lfe = lfeOld_ = 1.0f;
  return 1;
}

void CFxVirtualSpeakerPanner::Free() {
  FxFree(copies_);
  copies_ = nullptr;
}

LONG CFxVirtualSpeakerPanner::SetChannel(ULONG index, FLOAT angle, FLOAT gain) {
  if (index > kLfeIndex || !std::isfinite(angle) || !std::isfinite(gain) || std::fabs(angle) > kMaxAngle)
    return 0;
  const float a = FxWrapAngle(angle);
  Pan pan{};
  if (index != kLfeIndex) {
    const FxSpeakerPair pair = FxFindSpeakerPair(a, speakerAngles_, speakers_);
    float lower = 1.0f, upper = kSilentGain;
    // The squares of the two gains add up to 1, so power holds between speakers: a fraction of
    // 0.25 gives 0.866 and 0.5. A single speaker takes it all as the lower one.
    if (!pair.single) {
      lower = std::sqrt(1.0f - pair.fraction);
      upper = std::sqrt(pair.fraction);
    }
    lower *= gain;
    upper *= gain;
    pan = Pan{pair.lower, pair.upper, lower == 0.0f ? kSilentGain : lower, upper == 0.0f ? kSilentGain : upper};
  }
  targets_.Write([&](Targets& targets, bool) {
    targets.angles[index] = a;
    if (index == kLfeIndex)
      targets.lfe = fold_ ? gain * kFoldedLfeGain : gain;
    else
      targets.pan[index] = pan;
  });
  return 1;
}

LONG CFxVirtualSpeakerPanner::Process(float* const* lines, ULONG frames) {
  if (frames > kMaxFrames || !copies_) return 0;
  if (frames == 0) return 1;
  // The LFE fades too, so that no gain steps.
  if (targets_.Take()) changed_ = 1;
  const Targets& targets = targets_.Active();
  const size_t bytes = frames * sizeof(float);
  // The speakers write to the same lines the inputs come from, so everything is copied before a
  // line is cleared.
  for (ULONG n = 0; n < inputs_; ++n) std::memcpy(copies_ + n * kMaxFrames, lines[LineOf(n)], bytes);
  const float* lfe = copies_ + inputs_ * kMaxFrames;
  std::memcpy(copies_ + inputs_ * kMaxFrames, lines[5], bytes);

  for (ULONG k = 0; k < speakers_; ++k) std::memset(lines[LineOf(k)], 0, bytes);
  const float step = 1.0f / float(frames);
  for (ULONG n = 0; n < inputs_; ++n) {
    const float* x = copies_ + n * kMaxFrames;
    const Pan& now = targets.pan[n];
    // While the new pan rises from 0, the old one falls from full gain on the same input. At frame
    // 32 of 128 they stand at 0.25 and 0.75; without a change the new pan runs flat at 1.
    const float fadeIn = changed_ ? step : 0.0f;
    const float start = changed_ ? 0.0f : 1.0f;
    if (now.lower < speakers_)
      AddRamped(lines[LineOf(now.lower)], x, start * now.lowerGain, fadeIn * now.lowerGain, frames);
    if (now.upper < speakers_)
      AddRamped(lines[LineOf(now.upper)], x, start * now.upperGain, fadeIn * now.upperGain, frames);
    if (!changed_) continue;
    const Pan& was = old_[n];
    if (was.lower < speakers_)
      AddRamped(lines[LineOf(was.lower)], x, was.lowerGain, -step * was.lowerGain, frames);
    if (was.upper < speakers_)
      AddRamped(lines[LineOf(was.upper)], x, was.upperGain, -step * was.upperGain, frames);
  }

  // The LFE stays on its lines, so one ramp between the two gains is enough: from 1.0 to 0.5 it
  // passes 0.75 at frame 64 of 128.
  const float lfeStart = changed_ ? lfeOld_ : targets.lfe;
  const float lfeStep = changed_ ? (targets.lfe - lfeOld_) * step : 0.0f;
  if (fold_) {
    // This must follow the panning, which clears the front lines before it fills them.
    AddRamped(lines[0], lfe, lfeStart, lfeStep, frames);
    AddRamped(lines[1], lfe, lfeStart, lfeStep, frames);
    std::memset(lines[5], 0, bytes);
  } else {
    for (ULONG i = 0; i < frames; ++i) lines[5][i] = lfe[i] * (lfeStart + lfeStep * float(i));
  }

  if (changed_) {
    // The set just reached becomes the start of the next fade, and blocks until then run without
    // one.
    std::memcpy(old_, targets.pan, sizeof old_);
    lfeOld_ = targets.lfe;
    changed_ = 0;
  }
  for (ULONG k = 0; k < speakers_; ++k) lines[k][0] += kSilentGain;
  if (speakers_ > 4) lines[speakers_][0] += kSilentGain;
  return 1;
}
