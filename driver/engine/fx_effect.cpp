/*
 * Supplies the behaviour an effect has until a subclass overrides it, and a handle that stands in
 * front of another effect. The base part keeps the input and output formats, the frame limit and
 * the enable value, starting from a 16-bit stereo default. The hooks and Process do nothing and
 * return 0, while the downmix and pass-through helpers do real work on separate channel arrays.
 * The handle passes its calls on to implementation_ and answers with a failure or empty value when
 * that is null.
 */
#include "driver/engine/fx_effect.h"

#include "platform/dsp/vector_ops.h"

namespace {

// 16-bit stereo PCM at 44.1 kHz.
constexpr WAVEFORMATEXTENSIBLE kDefaultFormat = {
    {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}, {0}, 0, {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}};

}  // namespace

CFxEffectBase::CFxEffectBase() : inputFormat_(kDefaultFormat), outputFormat_(kDefaultFormat) {}

void CFxEffectBase::SetMaxFrames(ULONG frames) {
  maxFrames_ = frames;
  blockFrames_ = frames;
}

ULONG CFxEffectBase::GetMaxFrames() { return blockFrames_; }

// A null format leaves both stored formats as they were and marks the state -1 until a later call
// succeeds. Input and output start out equal, so an effect with a different output layout must
// change outputFormat_ afterwards.
LONG CFxEffectBase::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  if (!format) {
    formatState_ = -1;
    return -1;
  }
  inputFormat_ = *format;
  outputFormat_ = *format;
  formatState_ = 0;
  return 0;
}

const WAVEFORMATEXTENSIBLE* CFxEffectBase::GetOutputFormat() { return &outputFormat_; }
const WAVEFORMATEXTENSIBLE* CFxEffectBase::GetInputFormat() { return &inputFormat_; }

void CFxEffectBase::SetEnable(LONG enable) { enable_ = enable; }
LONG CFxEffectBase::GetEnable() { return enable_; }

// Drops the change flags without acting on them, so an override has to read them before clearing.
LONG CFxEffectBase::UpdateParams() {
  changeFlags_ = 0;
  return 0;
}

LONG CFxEffect::Hook9() { return 0; }
LONG CFxEffect::Hook10() { return 0; }
LONG CFxEffect::Hook11(float* const*, float* const*) { return 0; }
LONG CFxEffect::Hook12(float* const*) { return 0; }
LONG CFxEffect::Hook13(float*, float*, LONG) { return 0; }
LONG CFxEffect::Hook14(float*, LONG) { return 0; }

ULONG CFxEffect::Process(float* const*, float* const*, ULONG) { return 0; }

// Input and output are the same arrays here, so a Process override must cope with that.
ULONG CFxEffect::ProcessInPlace(float* const* channels, ULONG frames) {
  return Process(channels, channels, frames);
}

LONG CFxEffect::UpdateAll() { return 0; }

// Nothing limits the sum: with all six inputs at 1.0 each side gives 3.414 * 1.414 / 2.707, about
// 1.78.
ULONG CFxEffect::DownmixSixToStereo(float* const* input, float* const* output, ULONG frames) {
  // The factors are applied as written, a multiplication and then a division, not folded into one.
  constexpr float kCentre = 0.707f, kBoost = 1.414f, kNorm = 2.707f;
  const float* fl = input[0];
  const float* fr = input[1];
  const float* c = input[2];
  const float* lfe = input[3];
  const float* sl = input[4];
  const float* sr = input[5];
  float* left = output[0];
  float* right = output[1];
  for (ULONG i = 0; i < frames; ++i) {
    // All six samples are loaded before either store, so an output may share any input's array.
    const float frontLeft = fl[i], frontRight = fr[i], centre = c[i], low = lfe[i];
    const float surroundLeft = sl[i], surroundRight = sr[i];
    left[i] = (kCentre * centre + frontLeft + kCentre * low + surroundLeft) * kBoost / kNorm;
    right[i] = (kCentre * centre + frontRight + kCentre * low + surroundRight) * kBoost / kNorm;
  }
  return frames;
}

// Channels 0 and 1 receive the mix; 2 to 5 keep their input.
ULONG CFxEffect::DownmixSixToStereoInPlace(float* const* channels, ULONG frames) {
  return DownmixSixToStereo(channels, channels, frames);
}

// Channel counts come from the stored formats: with 2 in and 6 out, channels 0 and 1 are copied
// and 2 to 5 silenced.
ULONG CFxEffect::PassThrough(float* const* input, float* const* output, ULONG frames) {
  const WORD inputChannels = inputFormat_.Format.nChannels;
  const WORD outputChannels = outputFormat_.Format.nChannels;
  for (WORD i = 0; i < outputChannels; ++i) {
    // Tested first so that input[i] is not read beyond the input's channels.
    if (i >= inputChannels) {
      dsp::Zero(output[i], frames);
    } else if (output[i] != input[i]) {
      dsp::Copy(input[i], output[i], frames);
    }
  }
  return frames;
}

LONG CFxEffectHandle::Hook13(float* first, float* second, LONG count) {
  return implementation_ ? implementation_->Hook13(first, second, count) : 0;
}

LONG CFxEffectHandle::Hook14(float* data, LONG count) {
  return implementation_ ? implementation_->Hook14(data, count) : 0;
}

ULONG CFxEffectHandle::Process(float* const* input, float* const* output, ULONG frames) {
  return implementation_ ? implementation_->Process(input, output, frames) : 0;
}

ULONG CFxEffectHandle::ProcessInPlace(float* const* channels, ULONG frames) {
  return implementation_ ? implementation_->ProcessInPlace(channels, frames) : 0;
}

// Any nonzero result becomes -1, and so does a missing implementation, since 0 would mean success.
LONG CFxEffectHandle::SetFormat(const WAVEFORMATEXTENSIBLE* format) {
  return implementation_ && implementation_->SetFormat(format) == 0 ? 0 : -1;
}

LONG CFxEffectHandle::UpdateAll() { return implementation_ ? implementation_->UpdateAll() : 0; }

const WAVEFORMATEXTENSIBLE* CFxEffectHandle::GetOutputFormat() {
  return implementation_ ? implementation_->GetOutputFormat() : nullptr;
}

const WAVEFORMATEXTENSIBLE* CFxEffectHandle::GetInputFormat() {
  return implementation_ ? implementation_->GetInputFormat() : nullptr;
}
