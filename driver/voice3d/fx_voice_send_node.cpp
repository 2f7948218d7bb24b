/*
 * Splits each mono block of a voice into a filtered direct copy and a filtered send copy, and
 * mixes the send copy into two or four environment lines when pulled. Render fills block_ and
 * raises kFxSendRendered; a pull that mixes the block clears the flag, so a block is heard once.
 * Gain setters only store values and raise kFxSendGainChanged, and the next mix computes new
 * gains_ and ramps to them. Setup must come before rendering and before the filters are set,
 * because it stores the sample rate they use and resets them.
 */
#include "driver/voice3d/fx_voice_send_node.h"

#include <algorithm>
#include <cstring>

#include "driver/engine/fx_3d_math.h"
#include "driver/engine/fx_alloc.h"

// The recursive mode carries its last output in *state from block to block; the other modes leave
// *state untouched. Working in place is fine because x[i] is read before y[i] is written.
void CFxOnePole::Apply(const float* x, float* y, ULONG n) const {
  switch (mode) {
    case kFxFilterPass:
      if (y != x) std::memmove(y, x, n * sizeof(float));
      return;
    case kFxFilterSilent:
      std::fill(y, y + n, 0.0f);
      return;
    case kFxFilterGain:
      if (gain == 1.0f) {
        if (y != x) std::memmove(y, x, n * sizeof(float));
      } else if (gain == 0.0f) {
        std::fill(y, y + n, 0.0f);
      } else {
        for (ULONG i = 0; i < n; ++i) y[i] = gain * x[i];
      }
      return;
    default: {
      float s = *state;
      for (ULONG i = 0; i < n; ++i) y[i] = s = s * pole + gain * x[i];
      *state = s;
    }
  }
}

// Replaces the coefficients but not the history in *state, so the filter runs on from its last
// output.
void CFxOnePole::Set(LONG level, LONG hfLevel, float referenceHz, ULONG rate) {
  ComputeDistanceGain(level, hfLevel, referenceHz, rate, &mode, &pole, &gain);
}

CFxVoiceNode::CFxVoiceNode() : CFxUnknown(nullptr) {
  directFilter_.state = directState_;
  sendFilter_.state = sendState_;
}

CFxVoiceNode::~CFxVoiceNode() {
  FreeBuffers();
  Connect(nullptr);
}

HRESULT CFxVoiceNode::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (iid == IID_IFxUnknown || iid == IID_IFxPull) return FxAnswerInterface<IFxPull>(this, result);
  *result = nullptr;
  return E_NOINTERFACE;
}

NTSTATUS CFxVoiceNode::Connect(IFxNode* link) {
  // AddRef comes first so that reconnecting the same node cannot drop its last reference.
  if (link) link->AddRef();
  if (link_) link_->Release();
  link_ = link;
  return STATUS_SUCCESS;
}

void CFxVoiceNode::FreeBuffers() {
  FxFree(block_);
  // The mixing paths test block_ for null, so a pull after this writes nothing.
  block_ = nullptr;
}

ULONG CFxVoiceNode::Setup(ULONG rate, ULONG frames, ULONG channelMode) {
  FreeBuffers();
  sampleRate_ = rate;
  blockFrames_ = frames;
  channelMode_ = channelMode;
  return 1;
}

void CFxVoiceNode::Render(float* direct, float* input, ULONG count) {
  // Only mono renders exist; a stereo node keeps its block as it was.
  if (channelMode_ == 1) RenderMono(direct, input, count);
  // Raised for a stereo node too, whose block still holds the zeros from Setup.
  flags_ |= kFxSendRendered;
}

void CFxVoiceNode::SetPending() {
  flags_ |= kFxSendPending;
  if (link_) link_->Start();
}

void CFxVoiceNode::ClearPending() {
  flags_ &= ~kFxSendPending;
  if (link_) link_->Stop();
}

void CFxVoiceNode::SetVolumes(ULONG volume0, ULONG volume1) {
  // 0xFFFF is the ceiling because ComputeStereoGains divides by 65535, making it exactly unity.
  volume_[0] = std::min<ULONG>(volume0, 0xFFFF);
  volume_[1] = std::min<ULONG>(volume1, 0xFFFF);
  flags_ |= kFxSendGainChanged | kFxSendVolumesChanged;
}

void CFxVoiceNode::SetGainAndPosition(float gain, const float* position) {
  // Only the upper end is limited. A null position becomes the zero vector, which pans to the
  // centre.
  gain_ = std::min(gain, 1.0f);
  if (position)
    std::copy(position, position + 3, position_);
  else
    std::fill(std::begin(position_), std::end(position_), 0.0f);
  flags_ |= kFxSendGainChanged;
}

// At x = 0.5 with gain_ 1 and full volumes the gains are 0.5 and 1.5; at x = 1 the left is silent
// and the right doubled.
void CFxVoiceNode::ComputeStereoGains() {
  const float x = position_[0];
  gains_[0] = (1.0f - x) * gain_ * float(volume_[0]) / 65535.0f;
  gains_[1] = (1.0f + x) * gain_ * float(volume_[1]) / 65535.0f;
}

void CFxVoiceNode::ComputeQuadGains() {
  const float x = position_[0];
  const float z = position_[2];
  // The direction terms cancel over the four outputs, so the gains always add up to 1.332 times
  // gain_. Straight ahead (z = 1) at gain_ 1 gives about 0.568 to each front line and 0.098 to
  // each back line.
  const float g = gain_ * 0.333f;
  gains_[0] = (1.0f - 0.707f * x + 0.707f * z) * g;
  gains_[1] = (1.0f + 0.707f * x + 0.707f * z) * g;
  gains_[2] = (1.0f - 0.707f * x - 0.707f * z) * g;
  gains_[3] = (1.0f + 0.707f * x - 0.707f * z) * g;
}

namespace {

// out = (or +=) src x a gain that moves linearly from `from` at the first sample towards `to` at sample n;
// steady when the two are equal. One loop per form so that each vectorises.
void MixRamp(float* out, const float* src, float from, float to, ULONG n, bool add) {
  // The last sample stops one step short of `to`, which the next block then starts on: 0 to 1 over
  // four samples gives 0, 0.25, 0.5, 0.75. The test on n avoids a division by zero.
  const float step = n ? (to - from) / float(n) : 0.0f;
  if (add) {
    for (ULONG i = 0; i < n; ++i) out[i] += (from + step * float(i)) * src[i];
  } else {
    for (ULONG i = 0; i < n; ++i) out[i] = (from + step * float(i)) * src[i];
  }
}

}  // namespace

NTSTATUS CFxVoiceNode::PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG pass) {
  if (pass == 0 && (flags_ & kFxSendPending)) MixIntoTwo(left, right, flag, frames);
  return STATUS_SUCCESS;
}

NTSTATUS CFxVoiceNode::MixInto2Fresh(float* left, float* right, ULONG frames) {
  // A zero accumulate word makes MixIntoTwo overwrite the lines instead of adding to them.
  ULONG fresh = 0;
  MixIntoTwo(left, right, &fresh, frames);
  return STATUS_SUCCESS;
}

void CFxVoiceNode::MixIntoTwo(float* left, float* right, ULONG* flag, ULONG frames) {
  // Returning before *flag is set leaves the pair marked as it was, so an empty pair still counts
  // as empty.
  if (!(flags_ & kFxSendRendered) || !block_) return;
  frames = std::min(frames, blockFrames_);
  float* out[2] = {left, right};
  const bool add = *flag != 0;
  // After a four-output mix gains_ holds quad gains, so they must be recomputed even if no setter
  // was called.
  if (flags_ & (kFxSendGainChanged | kFxSendMixedFour)) {
    // The old gains fade out while the new ones fade in.
    const float before[2] = {gains_[0], gains_[1]};
    ComputeStereoGains();
    flags_ &= ~kFxSendGainChanged;
    for (ULONG c = 0; c < 2; ++c) MixRamp(out[c], block_, before[c], gains_[c], frames, add);
  } else if (gain_ != 0.0f) {
    for (ULONG c = 0; c < 2; ++c) MixRamp(out[c], block_, gains_[c], gains_[c], frames, add);
  } else if (!add) {
    // A silent voice adds nothing to a filled pair, but an empty one must be cleared because *flag
    // is about to declare it valid.
    for (float* line : out) std::fill(line, line + frames, 0.0f);
  }
  *flag = 1;
  flags_ = (flags_ & ~(kFxSendRendered | kFxSendMixedFour)) | kFxSendMixedTwo;
}

NTSTATUS CFxVoiceNode::PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft,
                                float* backRight, ULONG* backFlag, ULONG frames, ULONG pass) {
  if (pass != 0 || !(flags_ & kFxSendPending) || !(flags_ & kFxSendRendered) || !block_) return STATUS_SUCCESS;
  frames = std::min(frames, blockFrames_);
  float* out[4] = {frontLeft, frontRight, backLeft, backRight};
  ULONG* word[4] = {frontFlag, frontFlag, backFlag, backFlag};
  bool add[4];
  // Both lines of a pair share one word, so it is read for all four before any is set; otherwise
  // the second line would add to stale samples.
  for (ULONG c = 0; c < 4; ++c) add[c] = *word[c] != 0;
  if (flags_ & (kFxSendGainChanged | kFxSendMixedTwo)) {
    // The fade lasts 128 frames at 44100 Hz and scales with the rate, for example 139 at 48000 Hz,
    // but never exceeds the block. The rest of the block runs at the new gains.
    const ULONG ramp = std::min(frames, ULONG(ULONGLONG(sampleRate_) * 128 / 44100));
    const float before[4] = {gains_[0], gains_[1], gains_[2], gains_[3]};
    ComputeQuadGains();
    flags_ &= ~kFxSendGainChanged;
    for (ULONG c = 0; c < 4; ++c) {
      MixRamp(out[c], block_, before[c], gains_[c], ramp, add[c]);
      MixRamp(out[c] + ramp, block_ + ramp, gains_[c], gains_[c], frames - ramp, add[c]);
      *word[c] = 1;
    }
  } else if (gain_ != 0.0f) {
    for (ULONG c = 0; c < 4; ++c) {
      MixRamp(out[c], block_, gains_[c], gains_[c], frames, add[c]);
      *word[c] = 1;
    }
  } else {
    for (ULONG c = 0; c < 4; ++c) {
      // The words stay zero here, so a later source may simply overwrite the silence.
      if (!add[c]) std::fill(out[c], out[c] + frames, 0.0f);
    }
  }
  flags_ = (flags_ & ~(kFxSendRendered | kFxSendMixedTwo)) | kFxSendMixedFour;
  return STATUS_SUCCESS;
}

ULONG CFxVoiceSendNode::Setup(ULONG rate, ULONG frames, ULONG channelMode) {
  CFxVoiceNode::Setup(rate, frames, channelMode);
  // Starting from zero makes the first gain change fade in from silence.
  std::fill(std::begin(gains_), std::end(gains_), 0.0f);
  // Assigning a whole filter also replaces its state pointer, so the history arrays must be named
  // again.
  directFilter_ = CFxOnePole{0.0f, 0.0f, directState_, 0};
  sendFilter_ = CFxOnePole{0.0f, 0.0f, sendState_, 0};
  block_ = static_cast<float*>(FxAlloc(std::max<ULONG>(frames, 1) * sizeof(float)));
  if (!block_) return 0;
  // Zeroed so that a pull hears silence if nothing was rendered into the block.
  std::memset(block_, 0, std::max<ULONG>(frames, 1) * sizeof(float));
  return 1;
}

void CFxVoiceSendNode::RenderMono(float* direct, float* input, ULONG count) {
  // block_ holds only blockFrames_ samples, and it is written unchecked, so rendering requires a
  // Setup that returned 1.
  count = std::min(count, blockFrames_);
  // Keeps denormals out of the recursive filters.
  for (ULONG i = 0; i < count; ++i) input[i] += 1e-12f;
  // The send filter must run first: `direct` may be the same line as `input`, and the direct
  // filter would then overwrite the samples the send copy needs.
  sendFilter_.Apply(input, block_, count);
  directFilter_.Apply(input, direct, count);
}

// Drops the block and the link and clears the filter history, but leaves gains_ and the filter
// coefficients for the next Setup to reset. Volumes, gain and position must be set again
// afterwards.
void CFxVoiceSendNode::Reset() {
  FreeBuffers();
  Connect(nullptr);
  sampleRate_ = blockFrames_ = flags_ = 0;
  channelMode_ = 1;
  gain_ = 0.0f;
  volume_[0] = volume_[1] = 0;
  std::fill(std::begin(position_), std::end(position_), 0.0f);
  std::fill(std::begin(directState_), std::end(directState_), 0.0f);
  std::fill(std::begin(sendState_), std::end(sendState_), 0.0f);
}

IFxVoiceSend* CFxVoiceSendNode::Make() {
  auto* node = new CFxVoiceSendNode;
  if (!node) return nullptr;
  // Takes the reference that Destroy gives back.
  static_cast<CFxUnknown*>(node)->AddRef();
  return node;
}
