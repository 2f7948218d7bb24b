/*
 * Feeds a second stereo stream into the engine's float work lines. Init ties the module to its
 * source and to the engine's slot for its kind, and must come before any pull. Each pull goes
 * through ForEachFrame, which has Fetch fill the shared block from the source and Sample read it
 * back as integers. Kind 1 adds these samples to what the lines hold, through AddInto; kind 0
 * overwrites just the front pair, with gain applied, in PullStereo.
 */
#include "driver/engine/fx_stereo_module.h"

#include <algorithm>
#include <cstring>

#include "driver/engine/fx_db_gain.h"
#include "driver/engine/fx_engine.h"

namespace {

constexpr float kSideWeight = 0.7079f;  // -3 dB
constexpr double kQ10Unity = 1024.0;

}  // namespace

// The steps keep a block at one length of time: 128 frames at 48 kHz, 256 at 96 kHz and 512 at 192
// kHz each last about 2.67 ms.
ULONG CFxStereoModule::BlockFramesFor(ULONG rate) { return rate <= 48000 ? 128 : rate == 96000 ? 256 : 512; }

CFxStereoModule::CFxStereoModule() : CFxUnknown(nullptr) {}

CFxStereoModule::~CFxStereoModule() {
  // The slot may hold another module of this kind by now, and that one must stay registered.
  if (engine_ && engine_->stereoModules[kind_] == this) engine_->ForgetStereoSource(kind_);
  FxFree(blockStorage_);
}

HRESULT CFxStereoModule::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (iid == IID_IFxPull) return FxAnswerInterface<IFxPull>(this, result);
  if (iid == IID_IFxChannelVolume) return FxAnswerInterface<IFxNode>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}

HRESULT CFxStereoModule::Init(IFxNode** node, IFxPull* source, CFxEngine* engine, ULONG kind,
                              const WAVEFORMATEX& format) {
  if (node) *node = nullptr;
  if (!engine || !node || !source || kind > kFxStereoInputKind) return E_INVALIDARG;
  engine_ = engine;
  params_ = engine->params;
  source_ = source;
  kind_ = kind;
  sampleBits_ = kind == kFxStereoInputKind ? 16 : format.wBitsPerSample;
  blockFrames_ = BlockFramesFor(format.nSamplesPerSec);
  // A frame takes 4 bytes at 16 bits; wider samples get 8, which also holds the 6 of packed
  // 24-bit. The 8 spare bytes leave room for the alignment below, so 128 frames of 16 bits take
  // 520.
  const size_t bytes = size_t(blockFrames_) * (kind == kFxStereoInputKind || sampleBits_ == 16 ? 4 : 8) + 8;
  blockStorage_ = static_cast<BYTE*>(FxAlloc(bytes));
  if (!blockStorage_) return E_OUTOFMEMORY;
  std::memset(blockStorage_, 0, bytes);
  block_ = reinterpret_cast<BYTE*>((reinterpret_cast<ULONG_PTR>(blockStorage_) + 7) & ~ULONG_PTR(7));
  engine->SetStereoSource(kind, this);
  *node = static_cast<IFxNode*>(this);
  // This reference belongs to the caller's *node and stays even when the Connect below fails.
  CFxUnknown::AddRef();
  return source->Connect(static_cast<IFxNode*>(this));
}

void CFxStereoModule::SetGain(ULONG channel, ULONG level) {
  const double gain = double(std::min<ULONG>(level, 65535)) / 65535.0;
  if (channel == 1) leftGain_ = gain;
  if (channel == 2) rightGain_ = gain;
}

// The first consumer stays until a null clears it; another one offered meanwhile is ignored, yet
// the answer is still success.
NTSTATUS CFxStereoModule::Connect(IFxNode* consumer) {
  if (!consumer) {
    consumer_ = nullptr;
  } else if (!consumer_) {
    consumer_ = consumer;
  }
  return STATUS_SUCCESS;
}

bool CFxStereoModule::Fetch(ULONG frames) {
  if (!source_) return false;
  const ULONG frameBytes = kind_ == kFxStereoInputKind ? 4 : 2 * (sampleBits_ / 8);
  ULONG position = 0;
  return NT_SUCCESS(source_->Render(block_, frames * frameBytes, &position));
}

// 16-bit samples keep their own scale, while 24-bit ones fill the 32-bit range: bytes 00 00 80
// become the most negative LONG.
LONG CFxStereoModule::Sample(ULONG frame, ULONG channel) const {
  const ULONG index = frame * 2 + channel;
  switch (kind_ == kFxStereoInputKind ? 16 : sampleBits_) {
    case 16: {
      SHORT v;
      std::memcpy(&v, block_ + index * 2, 2);
      return v;
    }
    case 24: {
      const BYTE* at = block_ + index * 3;
      // Packed 24-bit samples land in the top three bytes of a 32-bit value.
      return LONG(ULONG(at[0]) << 8 | ULONG(at[1]) << 16 | ULONG(at[2]) << 24);
    }
    default: {
      LONG v;
      std::memcpy(&v, block_ + index * 4, 4);
      return v;
    }
  }
}

// Splits a run into blocks: 300 frames at 128 a block are fetched as 128, 128 and 44. A failed
// fetch ends the run, and frames already passed to perFrame stay written.
template <class PerFrame>
NTSTATUS CFxStereoModule::ForEachFrame(ULONG frames, PerFrame perFrame) {
  for (ULONG done = 0; done < frames;) {
    const ULONG n = std::min(frames - done, blockFrames_);
    if (!Fetch(n)) return STATUS_UNSUCCESSFUL;
    for (ULONG i = 0; i < n; ++i) perFrame(done + i, Sample(i, 0), Sample(i, 1));
    done += n;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CFxStereoModule::AddInto(const Pair* pairs, ULONG pairCount, float* centre, ULONG frames) {
  return ForEachFrame(frames, [&](ULONG at, LONG l, LONG r) {
    for (ULONG p = 0; p < pairCount; ++p) {
      if (pairs[p].left) pairs[p].left[at] += pairs[p].weight * float(l);
      if (pairs[p].right) pairs[p].right[at] += pairs[p].weight * float(r);
    }
    // Only kind 1 comes here, with 16-bit samples, so the sum cannot overflow a LONG. The shift
    // rounds down: -3 gives -2.
    if (centre) centre[at] += float((l + r) >> 1);
  });
}

NTSTATUS CFxStereoModule::PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG) {
  if (kind_ == kFxStereoInputKind) {
    const Pair front{left, right, 1.0f};
    return AddInto(&front, 1, nullptr, frames);
  }
  double a = leftGain_;
  double b = rightGain_;
  if (params_) {
    a *= FxDecibelToGain(params_->channelLevels[0]) / kQ10Unity;
    b *= FxDecibelToGain(params_->channelLevels[1]) / kQ10Unity;
  }
  const bool unity = a == 1.0 && b == 1.0;
  const NTSTATUS status = ForEachFrame(frames, [&](ULONG at, LONG l, LONG r) {
    // LONGLONG leaves room for a 32-bit sample under a gain above 1. The cast cuts towards zero,
    // so -5 at gain 0.5 gives -2.
    left[at] = unity ? float(l) : float(LONGLONG(double(l) * a));
    right[at] = unity ? float(r) : float(LONGLONG(double(r) * b));
  });
  if (NT_SUCCESS(status) && flag) *flag = 1;
  return status;
}

NTSTATUS CFxStereoModule::PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft,
                                   float* backRight, ULONG*, ULONG frames, ULONG firstPass) {
  if (kind_ != kFxStereoInputKind) return PullStereo(frontLeft, frontRight, frontFlag, frames, firstPass);
  const Pair pairs[2] = {{frontLeft, frontRight, 1.0f}, {backLeft, backRight, 1.0f}};
  return AddInto(pairs, 2, nullptr, frames);
}

NTSTATUS CFxStereoModule::PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float*,
                                  ULONG*, float* backLeft, float* backRight, ULONG*, ULONG frames,
                                  ULONG firstPass) {
  if (kind_ != kFxStereoInputKind) return PullStereo(frontLeft, frontRight, frontFlag, frames, firstPass);
  const Pair pairs[2] = {{frontLeft, frontRight, 1.0f}, {backLeft, backRight, 1.0f}};
  return AddInto(pairs, 2, centre, frames);
}

NTSTATUS CFxStereoModule::PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float*,
                                    ULONG*, float* backLeft, float* backRight, ULONG*, float* sideLeft,
                                    float* sideRight, ULONG*, ULONG frames, ULONG firstPass) {
  if (kind_ != kFxStereoInputKind) return PullStereo(frontLeft, frontRight, frontFlag, frames, firstPass);
  // Back and side pairs carry the same signal, so each gets about half the power (0.7079 squared
  // is 0.501) and together they match one pair at full weight.
  const Pair pairs[3] = {
      {frontLeft, frontRight, 1.0f}, {backLeft, backRight, kSideWeight}, {sideLeft, sideRight, kSideWeight}};
  return AddInto(pairs, 3, centre, frames);
}
