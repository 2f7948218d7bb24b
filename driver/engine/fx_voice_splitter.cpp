/*
 * Reads a multichannel voice once per block and deals its channels out to two nodes. Init must
 * succeed before either output is read: it allocates one area, in which each channel has 5 ms of
 * history followed by a block, and registers with the source. PullFront is what pulls the source
 * and fills all channels, while PullRest only reads what lies in the area. The front output
 * therefore has to be read first in each round for both nodes to carry the same block. Levels are
 * applied in place, in the shared area.
 */
#include "driver/engine/fx_voice_splitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/engine/fx_interfaces.h"
#include "driver/engine/fx_node.h"

namespace {

// Also the size of the line array PullFront gives the source, so Init must refuse more channels
// than this.
constexpr ULONG kMaxSplitChannels = 8;

// Levels for the active surround processing: front pair under the plain surround flag, the remaining
// channels while the Pl2x decoder runs, and the back pair under the surround mode.
constexpr float kFrontScale = 0.376f;
// The Q15 twins serve 16-bit voices: 0.376 x 32768 is 12320.8, held as 12321.
constexpr LONG kFrontScaleQ15 = 12321;
constexpr float kPl2xSurroundScale = 0.30016902f;
constexpr LONG kPl2xSurroundScaleQ15 = 9836;
constexpr float kPl2xRestScale = 0.70794576f;
constexpr LONG kPl2xRestScaleQ15 = 23197;
constexpr float kSurroundModeScale = 0.424f;
constexpr LONG kSurroundModeScaleQ15 = 13894;

}  // namespace

ULONG CFxVoiceSplitter::BlockFramesFor(ULONG rate) {
  // The block grows with the rate so that it lasts about as long as 256 frames at 48 kHz: 512
  // frames at 96000, 1024 at 192000.
  return rate <= 48000 ? 256 : ULONG(ULONGLONG(rate) * 256 / 48000);
}

CFxVoiceSplitter::CFxVoiceSplitter(CFxParams* params, IFxUnknown* outer)
    : CFxUnknown(outer), params_(params), front_(*this, true), rest_(*this, false) {}

CFxVoiceSplitter::~CFxVoiceSplitter() {
  // Gives back the references taken in Connect. The source is not released, because Init takes no
  // reference on it.
  for (IFxVoice3DNode*& consumer : consumers_) {
    if (consumer) consumer->Release();
    consumer = nullptr;
  }
  FxFree(area_);
}

HRESULT CFxVoiceSplitter::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (iid == IID_IFxUnknown || iid == IID_IFxChannelVolume || iid == IID_IFxVoiceSplitter)
    return FxAnswerInterface<IFxVoice3DNode>(this, result);
  *result = nullptr;
  return E_NOINTERFACE;
}

// Every check and the allocation come before the source is touched, so a refused Init leaves the
// voice unconnected. CreateSplitVoiceNodes relies on this when it decides whether to disconnect.
ULONG CFxVoiceSplitter::Init(IFxVoicePull* source, ULONG rate, ULONG channels, ULONG bitsPerSample,
                             ULONG speakerMode) {
  if (bitsPerSample != 16 && bitsPerSample != 32) return 0;
  if (!source || channels < 3 || channels > kMaxSplitChannels || rate == 0) return 0;
  channels_ = channels;
  bytesPerSample_ = bitsPerSample / 8;
  // Whole frames, rounded down: 240 at 48000, 220 at 44100.
  history_ = rate * kDelayMs / 1000;
  block_ = BlockFramesFor(rate);
  speakerMode_ = speakerMode;
  // The pull interface carries float lines whatever the voice's width: the area holds floats.
  const size_t floats = size_t(history_ + block_) * channels_;
  area_ = static_cast<float*>(FxAlloc(floats * sizeof(float)));
  if (!area_) return 0;
  // The history must start as silence, since the delayed output plays it before any sample of the
  // voice.
  std::memset(area_, 0, floats * sizeof(float));
  source_ = source;
  source_->Connect(this);
  return 1;
}

HRESULT CFxVoiceSplitter::Connect(IFxVoice3DNode* consumer) {
  if (!consumer) return S_OK;  // a node that failed to attach goes with the splitter
  for (IFxVoice3DNode*& slot : consumers_) {
    if (!slot) {
      // The reference is held until the splitter is destroyed; a later null call does not empty
      // the slot.
      consumer->AddRef();
      slot = consumer;
      return S_OK;
    }
  }
  return FX_E_UNSUPPORTED;
}

void CFxVoiceSplitter::Scale(ULONG channel, ULONG frames, float factor, LONG q15) {
  float* line = Block(channel);
  if (bytesPerSample_ == 4) {
    for (ULONG i = 0; i < frames; ++i) line[i] *= factor;
    return;
  }
  for (ULONG i = 0; i < frames; ++i) {
    // Rounds to a whole sample, multiplies, adds half a step and shifts: 1000 by 12321 gives 376.
    // With 16-bit samples the product fits 32 bits, as 32768 x 23197 is about 760 million.
    const LONG x = LONG(std::lrint(line[i]));
    line[i] = float((x * q15 + 0x4000) >> 15);
  }
}

void CFxVoiceSplitter::PullFront(float* silent, float* left, float* right, ULONG frames) {
  // Requests above one block are cut, since the area holds no more; the rest of the caller's lines
  // stays as it was.
  frames = std::min(frames, block_);
  float* lines[kMaxSplitChannels] = {};
  for (ULONG c = 0; c < channels_; ++c) lines[c] = Block(c);
  // The only read of the source. It fills all channels, including those PullRest hands out later.
  source_->Pull(lines, frames);
  const ULONG mode = speakerMode_;
  if ((params_->surroundFlags & 1) && (mode == 1 || mode == 4) && !params_->IsVirtualizerEffectOn() &&
      !params_->IsPl2xActive() && !params_->IsNeoActive() && params_->surroundSelect == 0) {
    Scale(0, frames, kFrontScale, kFrontScaleQ15);
    Scale(1, frames, kFrontScale, kFrontScaleQ15);
  }
  std::memcpy(left, Block(0), frames * sizeof(float));
  std::memcpy(right, Block(1), frames * sizeof(float));
  std::memset(silent, 0, frames * sizeof(float));
}

void CFxVoiceSplitter::PullRest(float* const* outputs, ULONG frames) {
  frames = std::min(frames, block_);
  // The front pair reaches the listener through the stereo node, so here it must be silent or it
  // would be heard twice.
  std::memset(outputs[0], 0, frames * sizeof(float));
  std::memset(outputs[1], 0, frames * sizeof(float));
  const bool pl2x = params_->IsPl2xActive();
  // In this branch the fresh block is scaled before it is delayed, so the history already holds
  // scaled samples and must not be scaled again.
  if (pl2x && speakerMode_ != 7) {
    const bool surround = (params_->surroundFlags & 1) != 0;
    for (ULONG c = 2; c < channels_; ++c) {
      if (surround && c < 4) {
        Scale(c, frames, kPl2xSurroundScale, kPl2xSurroundScaleQ15);
      } else {
        Scale(c, frames, kPl2xRestScale, kPl2xRestScaleQ15);
      }
      // The output is the signal 5 ms late; the block's end becomes the next history.
      std::memcpy(outputs[c], Delayed(c), frames * sizeof(float));
      // With 240 frames of history, a 256-frame read gives the 240 old samples and the first 16
      // new ones, and the last 240 move to the front. A read shorter than the history makes the
      // ranges overlap, hence memmove.
      std::memmove(Delayed(c), Delayed(c) + frames, history_ * sizeof(float));
    }
    return;
  }
  if (!pl2x && params_->IsSurroundModeActive()) {
    Scale(2, frames, kSurroundModeScale, kSurroundModeScaleQ15);
    Scale(3, frames, kSurroundModeScale, kSurroundModeScaleQ15);
  }
  for (ULONG c = 2; c < channels_; ++c) std::memcpy(outputs[c], Block(c), frames * sizeof(float));
}

HRESULT CFxVoiceSplitter::Start() {
  for (IFxVoice3DNode* consumer : consumers_) {
    if (consumer) consumer->Start();
  }
  return S_OK;
}

HRESULT CFxVoiceSplitter::Stop() {
  for (IFxVoice3DNode* consumer : consumers_) {
    if (consumer) consumer->Stop();
  }
  return S_OK;
}

HRESULT CFxVoiceSplitter::Forward(ULONG a, ULONG b, ULONG c) {
  for (IFxVoice3DNode* consumer : consumers_) {
    if (consumer) consumer->Forward(a, b, c);
  }
  return S_OK;
}

HRESULT CFxVoiceSplitter::GetPosition(ULONG* position) {
  if (!position) return E_INVALIDARG;
  *position = 0;
  // Every consumer is asked, but the first attached one's position and result are returned. With
  // none attached the answer is position 0 and S_OK.
  HRESULT hr = S_OK;
  bool answered = false;
  for (IFxVoice3DNode* consumer : consumers_) {
    if (!consumer) continue;
    ULONG p = 0;
    const HRESULT r = consumer->GetPosition(&p);
    if (!answered) {
      *position = p;
      hr = r;
      answered = true;
    }
  }
  return hr;
}

// Volume, pause and resume end here; none of them is passed on to the consumers.
HRESULT CFxVoiceSplitter::SetVolumes(const LONG*) { return E_NOTIMPL; }
HRESULT CFxVoiceSplitter::Pause() { return E_NOTIMPL; }
HRESULT CFxVoiceSplitter::Resume(IFxVoice3DNode*) { return E_NOTIMPL; }
HRESULT CFxVoiceSplitter::SetChannelVolume(LONG, ULONG) { return E_NOTIMPL; }

HRESULT CFxVoiceSplitter::Output::QueryInterface(REFIID iid, void** result) {
  if (iid == IID_IFxUnknown) return FxAnswerInterface<IFxVoicePull>(this, result);
  *result = nullptr;
  return E_NOINTERFACE;
}

NTSTATUS CFxVoiceSplitter::Output::Pull(void* out, ULONG count) {
  // Each output serves one kind of read: the multichannel one answers Pull, the front one
  // PullStereo, and the other call is refused without touching the area.
  if (front_) return STATUS_NOT_IMPLEMENTED;
  splitter_.PullRest(static_cast<float* const*>(out), count);
  return STATUS_SUCCESS;
}

NTSTATUS CFxVoiceSplitter::Output::PullStereo(float* silent, float* left, float* right, ULONG count) {
  if (!front_) return STATUS_NOT_IMPLEMENTED;
  splitter_.PullFront(silent, left, right, count);
  return STATUS_SUCCESS;
}

// Both outputs fill the same two consumer slots, so a node's slot depends on the order of
// attaching, not on the output it reads.
NTSTATUS CFxVoiceSplitter::Output::Connect(IFxVoice3DNode* node) {
  return SUCCEEDED(splitter_.Connect(node)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
