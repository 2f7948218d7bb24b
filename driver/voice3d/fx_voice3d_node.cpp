/*
 * Pulls one voice's samples and mixes them, with gains, delays and fades, into the lines of up to
 * eight output channels. The setters only write target values; OfferTargets decides whether they
 * are worth publishing, and the render side picks the published set up at the start of a block.
 * Process then pulls the source into private lines and runs either the plain path, one gain per
 * channel, or the spatial path, delayed copies of the mono line. Attach must succeed and Start
 * must run before anything is rendered. Each output pair carries a word: zero means overwrite its
 * lines, nonzero means add to them.
 */
#include "driver/voice3d/fx_voice3d_node.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/engine/fx_3d_math.h"
#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_mix_node.h"
#include "driver/engine/fx_node_link.h"
#include "platform/dsp/vector_ops.h"

// The block length follows the rate in two ranges: 22050 gives 64 frames, 44100 gives 128, 48000
// gives 256 and 96000 gives 512. The division truncates, so 8000 gives 23.
ULONG FxVoiceNodeBlockFrames(ULONG rate) {
  return rate <= 44100 ? ULONG(ULONGLONG(rate) * 128 / 44100) : ULONG(ULONGLONG(rate) * 256 / 48000);
}

// Half a block in both ranges: 64 frames at 44100, and 48000 / 375 = 128 at 48000. A full block
// therefore has room for a whole ramp.
ULONG FxVoiceNodeRampFrames(ULONG rate) {
  return rate <= 44100 ? FxVoiceNodeBlockFrames(rate) / 2 : rate / 375;
}

// The delay in samples grows with the rate so that its time stays about the same: 32 at 44100 and
// 16 at 22050 are both roughly 0.73 ms. The spatial path reads this far back into the mono line's
// history.
ULONG FxVoiceCentreDelay(ULONG centerRate) { return centerRate >= 44100 ? 32 : centerRate >= 22050 ? 16 : 8; }

// Without the unity scale the divisor is 1.5 * 65536, so 0xFFFF comes out as about 0.667 and
// leaves headroom. With it, 0x8000 gives 0.5.
float FxVoiceGain(ULONG gainQ16, ULONG unityScale) {
  if (!unityScale) return float(gainQ16) / 98304.0f;
  // 0xFFFF is unity: full volume leaves every sample as it came.
  return gainQ16 >= 0xFFFF ? 1.0f : float(gainQ16) / 65536.0f;
}

namespace {

// Gains the comparison of the setters looks at; the LFE gain (index 5) changes nothing on its own.
constexpr ULONG kComparedGains[] = {0, 1, 2, 3, 4, 6, 7};

// Overwriting when nobody has written yet spares the mix from clearing its lines first.
void WriteScaled(float* out, const float* in, float gain, ULONG n, bool add) {
  if (add) {
    dsp::AddScaled(in, gain, out, n);
  } else {
    dsp::Scale(in, gain, out, n);
  }
}

// out (+)= gain * (fade * in), the fade one table entry per sample.
void WriteFaded(float* out, const float* in, const float* fade, float gain, ULONG n, bool add) {
  if (add) {
    for (ULONG i = 0; i < n; ++i) out[i] += gain * (fade[i] * in[i]);
  } else {
    for (ULONG i = 0; i < n; ++i) out[i] = gain * (fade[i] * in[i]);
  }
}

// The flags are template constants, so the choice is made once per call and not per sample. The
// fade is multiplied with the input before the gain, the same grouping as in WriteFaded, which
// keeps the float rounding equal. The fade pointer may be null when kFaded is false.
template <bool kAdd, bool kFaded>
void WriteBothLoop(float* first, float* second, const float* in, const float* fade, float gainFirst,
                   float gainSecond, ULONG n) {
  for (ULONG i = 0; i < n; ++i) {
    const float x = kFaded ? fade[i] * in[i] : in[i];
    if (kAdd) {
      first[i] += gainFirst * x;
      second[i] += gainSecond * x;
    } else {
      first[i] = gainFirst * x;
      second[i] = gainSecond * x;
    }
  }
}

// WriteScaled, or WriteFaded with a fade, into two outputs in one pass over the input; a null output is
// skipped. Every sample of every output takes the operations one pass per output would give it.
void WriteBoth(float* first, float* second, const float* in, const float* fade, float gainFirst, float gainSecond,
               ULONG n, bool add) {
  // With one output missing, the remaining one keeps its own gain and goes through the
  // single-output writers.
  if (!first || !second) {
    float* out = first ? first : second;
    const float gain = first ? gainFirst : gainSecond;
    if (!out) return;
    if (fade) {
      WriteFaded(out, in, fade, gain, n, add);
    } else {
      WriteScaled(out, in, gain, n, add);
    }
    return;
  }
  if (fade && add) {
    WriteBothLoop<true, true>(first, second, in, fade, gainFirst, gainSecond, n);
  } else if (fade) {
    WriteBothLoop<false, true>(first, second, in, fade, gainFirst, gainSecond, n);
  } else if (add) {
    WriteBothLoop<true, false>(first, second, in, fade, gainFirst, gainSecond, n);
  } else {
    WriteBothLoop<false, false>(first, second, in, fade, gainFirst, gainSecond, n);
  }
}

}  // namespace

// The targets start with only the front pair at full volume. The full values in gainsQ16_ are
// replaced by the targets when Start jumps to them.
CFxVoice3DMixNode::CFxVoice3DMixNode() : CFxUnknown(nullptr) {
  std::fill(std::begin(gainsQ16_), std::end(gainsQ16_), 0xFFFFu);
  std::fill(std::begin(targetGainsQ16_), std::end(targetGainsQ16_), 0u);
  targetGainsQ16_[0] = targetGainsQ16_[1] = 0xFFFF;
}

CFxVoice3DMixNode::~CFxVoice3DMixNode() { Connect(nullptr); }

HRESULT CFxVoice3DMixNode::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (iid == IID_IFxUnknown || iid == IID_IFxNode || iid == IID_IFxChannelVolume)
    return FxAnswerInterface<IFxVoice3DNode>(this, result);
  if (iid == IID_IFxVoicePan) return FxAnswerInterface<IFxVoicePan>(this, result);
  *result = nullptr;
  return E_NOINTERFACE;
}

// The new link is referenced before the old one is released, so connecting the same link again
// cannot drop its last reference. Null just lets go of the link, which is how the destructor uses
// it.
NTSTATUS CFxVoice3DMixNode::Connect(IFxNode* link) {
  if (link) link->AddRef();
  if (link_) link_->Release();
  link_ = link;
  return STATUS_SUCCESS;
}

// State 1 asks the renderer to jump to the gains, state 2 to fade to them. A jump that has not
// been taken yet stays a jump when newer values replace it: a volume change right after Start must
// not fade from gains that were never meant to sound.
void CFxVoice3DMixNode::Publish(ULONG state) {
  requested_.Write(
      [&](Requested& requested, bool pending) {
        std::copy(std::begin(gainsQ16_), std::end(gainsQ16_), requested.gainsQ16);
        requested.delayLeft = delayLeft_;
        requested.delayRight = delayRight_;
        requested.rampState = pending && requested.rampState == 1 ? 1 : state;
      });
}

// Returns 0 when nothing new was published, in which case the record is left unset and must not be
// read.
ULONG CFxVoice3DMixNode::TakeRequested(Requested& requested) {
  if (!requested_.Take()) return 0;
  requested = requested_.Active();
  return requested.rampState;
}

void CFxVoice3DMixNode::JumpToTargets() {
  std::copy(std::begin(targetGainsQ16_), std::end(targetGainsQ16_), gainsQ16_);
  if (spatial_) {
    delayLeft_ = targetDelayLeft_;
    delayRight_ = targetDelayRight_;
  }
  Publish(1);
}

// The targets are published before running_ is set, so the first rendered block already finds them
// and starts at the right level without a fade. A second Start changes nothing.
HRESULT CFxVoice3DMixNode::Start() {
  if (running_) return S_OK;
  JumpToTargets();
  running_ = 1;
  return link_ ? link_->Start() : S_OK;
}

HRESULT CFxVoice3DMixNode::Stop() {
  HRESULT hr = link_ ? link_->Stop() : S_OK;
  running_ = 0;
  return hr;
}

// Compares the targets with the last published values, not with the previous targets, so tiny
// steps add up: 0x8000 to 0x8001 is held back, but 0x8002 is then two away and goes out. A drop to
// zero is published even from 1, or the voice would never become fully silent. While stopped
// nothing is published; Start takes the targets as they are then.
void CFxVoice3DMixNode::OfferTargets() {
  if (!running_) return;
  bool small = true;
  for (ULONG c : kComparedGains) {
    ULONG target = targetGainsQ16_[c];
    ULONG requested = gainsQ16_[c];
    ULONG difference = target > requested ? target - requested : requested - target;
    if (difference > 1 || (requested != 0 && target == 0)) small = false;
  }
  if (spatial_ && (targetDelayLeft_ != delayLeft_ || targetDelayRight_ != delayRight_)) small = false;
  if (small) return;
  std::copy(std::begin(targetGainsQ16_), std::end(targetGainsQ16_), gainsQ16_);
  if (spatial_) {
    delayLeft_ = targetDelayLeft_;
    delayRight_ = targetDelayRight_;
  }
  Publish(2);
}

HRESULT CFxVoice3DMixNode::SetVolumes(const LONG gains[2]) {
  targetGainsQ16_[0] = ULONG(gains[0]);
  targetGainsQ16_[1] = ULONG(gains[1]);
  OfferTargets();
  return S_OK;
}

// Index -1 sets one gain for each source channel, up to the node's maximum; other indexes address
// one gain. An index out of range changes nothing.
HRESULT CFxVoice3DMixNode::SetChannelVolume(LONG index, ULONG gainQ16) {
  if (index == -1) {
    for (ULONG c = 0; c < std::min(sourceChannels_, kFxNodeMaxChannels); ++c) targetGainsQ16_[c] = gainQ16;
  } else if (index >= 0 && ULONG(index) < kFxNodeMaxChannels) {
    targetGainsQ16_[index] = gainQ16;
  } else {
    return E_INVALIDARG;
  }
  OfferTargets();
  return S_OK;
}

// The angles are in degrees, positive to the right. With panByAzimuth_, x is the share of the
// nearer side: azimuth 0 gives 45 / 90 = 0.5 to both, 30 gives 75 / 90 = 0.83 right and 0.17 left,
// 45 to 134 is all right, and 180 is back at 0.5. The weights then split each side into front and
// rear.
HRESULT CFxVoice3DMixNode::SetPan(LONG azimuth, LONG elevation, ULONG delayLeft, ULONG delayRight, ULONG gainLeft,
                                  ULONG gainRight, ULONG frontWeight, ULONG rearWeight) {
  // The mono line has only kFxNodeMaxDelay samples of history in front of it; a longer delay would
  // read before the allocation.
  targetDelayLeft_ = std::min(delayLeft, kFxNodeMaxDelay);
  targetDelayRight_ = std::min(delayRight, kFxNodeMaxDelay);
  if (panByAzimuth_) {
    const LONG a = azimuth;
    double x;
    if (a >= 0) {
      x = a <= 44 ? (a + 45) / 90.0 : a <= 134 ? 1.0 : (225 - a) / 90.0;
      gainRight = ULONG(gainRight * x);
      gainLeft = ULONG(gainLeft * (1.0 - x));
    } else {
      x = a >= -44 ? (45 - a) / 90.0 : a >= -134 ? 1.0 : (a + 225) / 90.0;
      gainLeft = ULONG(gainLeft * x);
      gainRight = ULONG(gainRight * (1.0 - x));
    }
  }
  // Products in 32 bits, as the gains and weights are at most 0xFFFF each.
  targetGainsQ16_[0] = (gainLeft * frontWeight) >> 16;
  // The shift truncates: 0xFFFF times 0xFFFF gives 0xFFFE, one below the value that FxVoiceGain
  // treats as unity.
  targetGainsQ16_[1] = (gainRight * frontWeight) >> 16;
  targetGainsQ16_[2] = (gainLeft * rearWeight) >> 16;
  targetGainsQ16_[3] = (gainRight * rearWeight) >> 16;
  // Only the size of the angles is passed on, so the pan functions cannot tell left from right by
  // them; that difference is already in the left and right gains they are given.
  const ULONG a = ULONG(std::abs(azimuth));
  const ULONG e = ULONG(std::abs(elevation));
  if (outputChannels_ == 6) {
    PanGainQ16(a, e, &targetGainsQ16_[0], &targetGainsQ16_[1], &targetGainsQ16_[4]);
  } else if (outputChannels_ == 8) {
    PanGainQ16FromAngles(a, e, &targetGainsQ16_[0], &targetGainsQ16_[1], &targetGainsQ16_[4], &targetGainsQ16_[2],
                         &targetGainsQ16_[3], &targetGainsQ16_[6], &targetGainsQ16_[7]);
  }
  OfferTargets();
  return S_OK;
}

// The position is reported in frames at 44100 whatever the source rate: 48000 frames played at
// 48000 read as 44100. Only frames rendered while running count.
HRESULT CFxVoice3DMixNode::GetPosition(ULONG* position) {
  if (!position) return E_INVALIDARG;
  *position = sampleRate_ ? ULONG(playedFrames_ * 44100 / sampleRate_) : 0;
  return S_OK;
}

HRESULT CFxVoice3DMixNode::Pause() {
  paused_ = 1;
  return S_OK;
}

// The other node is resumed with null, so the call goes one node further and cannot bounce back.
HRESULT CFxVoice3DMixNode::Resume(IFxVoice3DNode* other) {
  paused_ = 0;
  if (other) other->Resume(nullptr);
  return S_OK;
}

CFxVoice3DNode::~CFxVoice3DNode() { FxFree(lineStorage_); }

HRESULT CFxVoice3DNode::Attach(CFxMixNode* mix, IFxVoicePull* source, const WAVEFORMATEX& format,
                               ULONG spatial, ULONG panSwitch, ULONG unityScale, const float* fadeIn,
                               const float* fadeOut, ULONG outputChannels) {
  source_ = source;
  mix_ = mix;
  spatial_ = spatial;
  panByAzimuth_ = spatial && panSwitch;
  outputChannels_ = std::min(outputChannels, kFxNodeMaxChannels);
  // Azimuth panning needs a rear pair, so the output count is raised to at least 4 for it.
  // Otherwise the rear pair exists from 4 outputs on.
  hasRearPair_ = panByAzimuth_ || outputChannels_ > 3;
  if (hasRearPair_) outputChannels_ = std::max<ULONG>(outputChannels_, 4);
  unityScale_ = unityScale;
  paused_ = running_ = 0;
  requested_.Discard();
  sampleRate_ = format.nSamplesPerSec;
  centerRate_ = std::min<ULONG>(sampleRate_, 44100);
  sourceChannels_ = std::min<ULONG>(format.nChannels, kFxNodeMaxChannels);
  blockFrames_ = FxVoiceNodeBlockFrames(sampleRate_);
  rampFrames_ = FxVoiceNodeRampFrames(sampleRate_);

  // The mono line (with its history), then one line per source channel beyond mono.
  const size_t lines = sourceChannels_ > 1 ? sourceChannels_ + 1 : 1;
  // One allocation holds, in order, the delay history, the mono line, the channel lines and the
  // two spread fade tables. For stereo at 44100 that is 3 * 128 + 2 * 64 = 512 floats plus the
  // history, with the channel lines at mono + 128 and + 256 and the tables at + 384 and + 448.
  const size_t floats = lines * blockFrames_ + kFxNodeMaxDelay + 2 * size_t(rampFrames_);
  lineStorage_ = static_cast<float*>(FxAlloc(floats * sizeof(float)));
  if (!lineStorage_) return E_OUTOFMEMORY;
  std::memset(lineStorage_, 0, floats * sizeof(float));
  monoLine_ = lineStorage_ + kFxNodeMaxDelay;
  for (ULONG c = 0; c + 1 < lines; ++c) channelLines_[c] = monoLine_ + (c + 1) * blockFrames_;
  rampFadeOut_ = monoLine_ + lines * blockFrames_;
  rampFadeIn_ = rampFadeOut_ + rampFrames_;
  // The tables are kept by pointer, not copied, so they must outlive the node.
  fadeIn_ = fadeIn;
  fadeOut_ = fadeOut;

  // Everything the render side reads is set up before the mix learns of the producer. If the mix
  // refuses, the source is told to drop the node again, and attached_ stays unset so that Process
  // does nothing.
  source->Connect(this);
  HRESULT hr = mix->ConnectProducer(PullInterface(), sampleRate_, 0, kFxConnectionFlag);
  if (FAILED(hr)) {
    source->Connect(nullptr);
    return hr;
  }
  attached_ = 1;
  return S_OK;
}

// Clears the history and the mono line after the node has stopped running; otherwise the delayed
// reads after a restart would begin with the tail of the old sound. The line is null when Attach
// never got its storage.
HRESULT CFxVoice3DNode::Stop() {
  HRESULT hr = CFxVoice3DMixNode::Stop();
  if (monoLine_) std::memset(monoLine_ - kFxNodeMaxDelay, 0, (kFxNodeMaxDelay + blockFrames_) * sizeof(float));
  return hr;
}

// Pairs past the node's outputs stay absent: rear from 4 outputs, centre and LFE from 6, side from 8.
void CFxVoice3DNode::Bind(Outputs& outputs, ULONG pair, float* first, float* second, ULONG* word) const {
  constexpr ULONG kOutputsNeeded[4] = {2, 4, 6, 8};
  if (outputChannels_ < kOutputsNeeded[pair]) return;
  outputs.line[2 * pair] = first;
  outputs.line[2 * pair + 1] = second;
  outputs.word[pair] = word;
}

NTSTATUS CFxVoice3DNode::PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG pass) {
  Outputs outputs;
  Bind(outputs, 0, left, right, flag);
  Process(outputs, frames, pass);
  return STATUS_SUCCESS;
}

NTSTATUS CFxVoice3DNode::PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft,
                                  float* backRight, ULONG* backFlag, ULONG frames, ULONG pass) {
  Outputs outputs;
  Bind(outputs, 0, frontLeft, frontRight, frontFlag);
  Bind(outputs, 1, backLeft, backRight, backFlag);
  Process(outputs, frames, pass);
  return STATUS_SUCCESS;
}

NTSTATUS CFxVoice3DNode::PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                                 ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag,
                                 ULONG frames, ULONG pass) {
  Outputs outputs;
  Bind(outputs, 0, frontLeft, frontRight, frontFlag);
  // The rear pair is bound as pair 1 and the centre as pair 2, although the centre comes first
  // among the parameters. The gain indexes follow the pairs: 2 and 3 are rear, 4 is centre, 6 and
  // 7 are the sides.
  Bind(outputs, 1, backLeft, backRight, backFlag);
  Bind(outputs, 2, centre, lfe, centreFlag);
  Process(outputs, frames, pass);
  return STATUS_SUCCESS;
}

NTSTATUS CFxVoice3DNode::PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre,
                                   float* lfe, ULONG* centreFlag, float* backLeft, float* backRight,
                                   ULONG* backFlag, float* sideLeft, float* sideRight, ULONG* sideFlag,
                                   ULONG frames, ULONG pass) {
  Outputs outputs;
  Bind(outputs, 0, frontLeft, frontRight, frontFlag);
  Bind(outputs, 1, backLeft, backRight, backFlag);
  Bind(outputs, 2, centre, lfe, centreFlag);
  Bind(outputs, 3, sideLeft, sideRight, sideFlag);
  Process(outputs, frames, pass);
  return STATUS_SUCCESS;
}

void CFxVoice3DNode::Process(Outputs& outputs, ULONG count, ULONG pass) {
  // A plain voice renders only in pass 0 and a spatial one only in a nonzero pass, so a voice
  // asked in both is mixed once. On return here the lines and their words stay untouched.
  if (!running_ || !attached_ || (pass != 0) != (spatial_ != 0)) return;
  // The mix asks for at most a block; a longer request is served block by block.
  for (ULONG done = 0; done < count;) {
    const ULONG n = std::min(count - done, blockFrames_);
    Outputs part = outputs;
    for (float*& line : part.line) {
      if (line) line += done;
    }
    // The order matters: the pull overwrites the mono line from its start, so the tail is moved
    // into the history only after the paths have read their delayed samples and before the next
    // pull. For a short part the two ranges overlap, hence the memmove.
    PullSource(n);
    if (spatial_) {
      SpatialPath(part, n);
    } else {
      PlainPath(part, n);
    }
    // The history the delays read from: the last samples of the mono line, moved in front of it.
    std::memmove(monoLine_ - kFxNodeMaxDelay, monoLine_ + n - kFxNodeMaxDelay, kFxNodeMaxDelay * sizeof(float));
    playedFrames_ += n;
    done += n;
  }
}

// What Pull receives depends on the channel count: a single sample line for mono, an array of line
// pointers above two channels. The source must therefore agree with the node about the count.
void CFxVoice3DNode::PullSource(ULONG count) {
  if (sourceChannels_ == 1) {
    source_->Pull(monoLine_, count);
  } else if (sourceChannels_ == 2) {
    source_->PullStereo(monoLine_, channelLines_[0], channelLines_[1], count);
  } else {
    source_->Pull(channelLines_, count);
  }
}

// A mono source feeds both front outputs from the same line; other sources map channel to output
// one to one. Null means that output gets nothing.
const float* CFxVoice3DNode::SourceLine(ULONG output) const {
  if (sourceChannels_ == 1) return output < 2 ? monoLine_ : nullptr;
  return output < sourceChannels_ ? channelLines_[output] : nullptr;
}

void CFxVoice3DNode::PlainPath(Outputs& outputs, ULONG count) {
  Requested requested;
  const ULONG state = TakeRequested(requested);
  if (state != 0) {
    for (ULONG c = 0; c < kFxNodeMaxChannels; ++c) {
      nextGains_[c] = FxVoiceGain(requested.gainsQ16[c], unityScale_);
      if (state == 1) appliedGains_[c] = nextGains_[c];
    }
  }
  const bool fading = state == 2;
  // The new gains are taken over even though nothing is written, so the next fade starts from
  // them.
  if (fading && appliedGains_[0] == 0.0f && appliedGains_[1] == 0.0f && nextGains_[0] == 0.0f &&
      nextGains_[1] == 0.0f) {
    std::copy(std::begin(nextGains_), std::end(nextGains_), appliedGains_);
    return;
  }
  // The tables hold 128 steps; a ramp of another length walks them at its own pace, so every fade runs
  // from the old gain to the new one over the whole ramp.
  const ULONG ramp = fading ? std::min(rampFrames_, count) : 0;
  if (fading) SpreadFadeTables(ramp);
  // The words are raised only after all channels are done. Raising one after the left channel
  // would make the right channel of the same pair add to a line nobody has written yet.
  bool wrote[4] = {};
  for (ULONG c = 0; c < kFxNodeMaxChannels; ++c) {
    float* out = outputs.line[c];
    const float* in = SourceLine(c);
    if (!out || !in) continue;
    const ULONG pair = c / 2;
    const bool add = *outputs.word[pair] != 0;
    if (!fading) {
      WriteScaled(out, in, appliedGains_[c], count, add);
    } else {
      const float from = appliedGains_[c];
      const float to = nextGains_[c];
      const float* fadeOut = rampFadeOut_;
      const float* fadeIn = rampFadeIn_;
      if (add) {
        for (ULONG i = 0; i < ramp; ++i) out[i] += in[i] * (from * fadeOut[i]) + in[i] * (to * fadeIn[i]);
      } else {
        for (ULONG i = 0; i < ramp; ++i) out[i] = in[i] * (from * fadeOut[i]) + in[i] * (to * fadeIn[i]);
      }
      // Past the ramp the new gain holds for the rest of the block; this length is zero when the
      // ramp fills it.
      WriteScaled(out + ramp, in + ramp, to, count - ramp, add);
    }
    wrote[pair] = true;
  }
  for (ULONG pair = 0; pair < 4; ++pair) {
    if (wrote[pair]) *outputs.word[pair] = 1;
  }
  if (fading) std::copy(std::begin(nextGains_), std::end(nextGains_), appliedGains_);
}

// Maps ramp frames onto the table: with 128 steps, a 64-frame ramp takes every second entry and a
// 256-frame ramp uses each entry twice. The ramp may not exceed rampFrames_, which is the size of
// each spread table and keeps the step inside the source tables.
void CFxVoice3DNode::SpreadFadeTables(ULONG ramp) {
  for (ULONG i = 0; i < ramp; ++i) {
    const auto step = ULONG(ULONGLONG(i) * kFxFadeTableFrames / rampFrames_);
    rampFadeOut_[i] = fadeOut_[step];
    rampFadeIn_[i] = fadeIn_[step];
  }
}

void CFxVoice3DNode::LoadRecord(SpatialRecord& record, const Requested& requested) const {
  record.delayLeft = std::min(requested.delayLeft, kFxNodeMaxDelay);
  record.delayRight = std::min(requested.delayRight, kFxNodeMaxDelay);
  for (ULONG c = 0; c < 4; ++c) record.gain[c] = FxVoiceGain(requested.gainsQ16[c], unityScale_);
}

// Reads the mono line shifted back by the delay: at frame 0 a delay of 20 starts 20 samples inside
// the history. The outputs and the table are indexed by the same frame as the source, so a block
// can be rendered in pieces.
void CFxVoice3DNode::RenderDelayed(float* front, float* rear, ULONG delay, float gainFront, float gainRear,
                                   ULONG from, ULONG to, const float* table, bool add) const {
  // Exact zeros would let the mix's filters run into denormals.
  if (gainFront == 0.0f) gainFront = 1e-10f;
  if (gainRear == 0.0f) gainRear = 1e-10f;
  const float* src = monoLine_ - delay;
  // A missing line must stay null for WriteBoth to skip it; adding the offset would turn it into a
  // bad pointer.
  const auto offset = [from](float* out) { return out ? out + from : nullptr; };
  WriteBoth(offset(front), hasRearPair_ ? offset(rear) : nullptr, src + from, table ? table + from : nullptr,
            gainFront, gainRear, to - from, add);
}

void CFxVoice3DNode::RenderRecord(const Outputs& outputs, const SpatialRecord& record, ULONG from, ULONG to,
                                  const float* table, bool add) const {
  RenderDelayed(outputs.line[0], outputs.line[2], record.delayLeft, record.gain[0], record.gain[2], from, to, table,
                add);
  RenderDelayed(outputs.line[1], outputs.line[3], record.delayRight, record.gain[1], record.gain[3], from, to, table,
                add);
}

void CFxVoice3DNode::SpatialPath(Outputs& outputs, ULONG count) {
  Requested requested;
  const ULONG state = TakeRequested(requested);
  if (state != 0) {
    // A jump replaces the record in use, while a fade fills the other one so that the old gains
    // and delays remain available to fade out.
    LoadRecord(state == 1 ? *currentRecord_ : *nextRecord_, requested);
    // Centre and sides follow their gains at once; they are never cross-faded.
    appliedGains_[4] = FxVoiceGain(requested.gainsQ16[4], unityScale_);
    appliedGains_[6] = FxVoiceGain(requested.gainsQ16[6], unityScale_);
  }
  if (!outputs.word[0]) return;
  const bool add = *outputs.word[0] != 0;
  const auto silent = [](const SpatialRecord& record) {
    return std::all_of(std::begin(record.gain), std::end(record.gain), [](float g) { return g == 0.0f; });
  };
  bool wrote = false;
  if (state != 2) {
    if (!silent(*currentRecord_)) {
      RenderRecord(outputs, *currentRecord_, 0, count, nullptr, add);
      wrote = true;
    }
  } else {
    const ULONG ramp = std::min(rampFrames_, count);
    const bool audible = !silent(*currentRecord_) || !silent(*nextRecord_);
    if (audible) {
      SpreadFadeTables(ramp);
      RenderRecord(outputs, *currentRecord_, 0, ramp, rampFadeOut_, add);
      // The new record always adds, because the old one has just put its fading part into the same
      // frames. Cross-fading two copies lets the delays change, say from 0 to 20 samples, without
      // a jump in the waveform.
      RenderRecord(outputs, *nextRecord_, 0, ramp, rampFadeIn_, true);
    }
    // The swap happens for silent records too, so the new delays and gains are in force for the
    // following blocks.
    std::swap(currentRecord_, nextRecord_);
    if (audible) {
      // These frames have not been touched by this voice yet, so the entry state of the front word
      // decides again between adding and overwriting.
      RenderRecord(outputs, *currentRecord_, ramp, count, nullptr, add);
      wrote = true;
    }
  }
  const float* centreLine = monoLine_ - FxVoiceCentreDelay(centerRate_);
  if (outputs.line[4]) {
    WriteScaled(outputs.line[4], centreLine, appliedGains_[4], count, add);
    wrote = true;
  }
  // Both side lines carry this voice's own side feed; earlier writers' sides stay in them.
  if (outputs.line[6] || outputs.line[7]) {
    WriteBoth(outputs.line[6], outputs.line[7], centreLine, nullptr, appliedGains_[6], appliedGains_[6], count, add);
    wrote = true;
  }
  if (!wrote) return;
  for (ULONG pair = 0; pair < 4; ++pair) {
    if (outputs.word[pair]) *outputs.word[pair] = 1;
  }
}

HRESULT FxMakeVoice3DNode(CFxMixNode* mix, IFxVoicePull* source, const WAVEFORMATEX* format, ULONG spatial,
                          ULONG outputChannels) {
  // Looked up before the node is made, as a rate without a stage cannot be mixed and the stage
  // supplies the fade tables.
  CFxMixStage* stage = mix->Stage(FxRateClassOf(format->nSamplesPerSec), 0);
  if (!stage) return FX_E_UNSUPPORTED;
  auto* node = new CFxVoice3DNode;
  if (!node) return E_OUTOFMEMORY;
  // The voice takes its own reference when the node hands itself over; this one covers Attach.
  static_cast<CFxUnknown*>(node)->AddRef();
  CFxEngine* engine = mix->Engine();
  HRESULT hr = node->Attach(mix, source, *format, spatial, engine->params->fixedSwitch != 0,
                            engine->voiceUnityScale, stage->GetFadeIn(), stage->GetFadeOut(), outputChannels);
  // After a failed Attach this drops the last reference and frees the node with its lines; after
  // success the voice's reference keeps it alive.
  static_cast<CFxUnknown*>(node)->Release();
  return hr;
}
