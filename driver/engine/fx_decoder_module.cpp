/*
 * Works as one stage of a pull-driven audio chain: it takes a block from the node above, widens it
 * with a matrix decoder or a plain channel copy, and offers the lines to its sink. Process takes
 * changed settings, pulls into lines_, runs the path of its instance and then calls the sink,
 * which can fetch the result through the Pull methods. Instance 0 pulls a stereo pair and fills
 * the remaining lines; the other pulls eight lines and reworks the rear. Setup must succeed first,
 * since it sets the block size and carves both line arrays from one allocation.
 */
#include "driver/engine/fx_decoder_module.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_graph.h"
#include "platform/dsp/setup.h"

namespace {

// The table is kept by pointer, not copied, so it must outlive its use here; while it is null no
// decoder is made.
const FxMatrixDecoderMakers* g_decoderMakers = nullptr;

// Put on a line's first sample so that silent input is not all zeros, which would let recursive
// filters decay into slow denormal numbers.
constexpr float kDenormalGuard = 1e-12f;
// Level compensation of the surround pair, and of the front pair on stereo speakers and headphones.
constexpr float kSurroundLift = 2.3584907f;
constexpr float kFrontLift = 2.6595745f;
// -3 dB: the pairs the rear-pair decoder leaves, and the rear pair spread into the side pair.
constexpr float kPairAttenuation = 0.70794576f;
constexpr float kRearSpread = 0.7079f;
// The decoders take at most this many frames per call; larger module blocks run in pieces.
constexpr ULONG kDecoderPiece = 128;

// Lines come in pairs, an even line and the next. The first 2, 4, 6 or 8 form a layout, so a
// channel count is also the first line beyond it.
enum Line { kFrontLeft, kFrontRight, kBackLeft, kBackRight, kCentre, kLfe, kSideLeft, kSideRight };

void CopyOrAdd(const float* source, float* target, ULONG frames, bool add) {
  if (add) {
    dsp::RunWidest([&] {
      for (ULONG i = 0; i < frames; ++i) target[i] += source[i];
    });
  } else {
    std::memcpy(target, source, frames * sizeof(float));
  }
}

// Channel copy of a stereo pair into the rear, side and centre lines. The lines are distinct buffers and
// the gains are copies, so the loop runs on vectors (each sample keeps the scalar arithmetic). Only the
// first `kPairs` pairs (front, back, centre, side) are written: those of the speaker mode.
template <int kPairs>
void SpreadPair(float* __restrict l, float* __restrict r, float* __restrict backL, float* __restrict backR,
                float* __restrict sideL, float* __restrict sideR, float* __restrict centre, ULONG frames,
                float frontGain, float rearGain, float centreGain) {
  for (ULONG i = 0; i < frames; ++i) {
    const float left = l[i];
    const float right = r[i];
    if constexpr (kPairs >= 2) {
      backL[i] = rearGain * left;
      backR[i] = rearGain * right;
    }
    if constexpr (kPairs >= 4) {
      sideL[i] = rearGain * left;
      sideR[i] = rearGain * right;
    }
    if constexpr (kPairs >= 3) centre[i] = centreGain * (left + right);
    l[i] = left * frontGain;
    r[i] = right * frontGain;
  }
}

}  // namespace

void SetFxMatrixDecoderMakers(const FxMatrixDecoderMakers* makers) { g_decoderMakers = makers; }

CFxMatrixDecoderModule::~CFxMatrixDecoderModule() {
  delete pl2x_;
  delete neo_;
  FxFree(memory_);
  if (sink_) sink_->Release();
}

HRESULT CFxMatrixDecoderModule::Setup(CFxEngine* engine, IFxUnknown* sourceMixNode, ULONG speakerMode,
                                      ULONG rate, ULONG channelCount, ULONG instance) {
  engine_ = engine;
  params_ = engine->params;
  channelCount_ = std::min(channelCount, ULONG(kLines));
  rate_ = rate;
  instance_ = instance;
  speakerMode_ = speakerMode & 0xFF;
  // A multiple of 128 at any rate, as the piecewise decoding needs: 96000 gives 256, while 88200
  // divides to 1 and stays at 128.
  block_ = rate > 48000 ? rate / 48000 * 128 : 128;
  // Each instance follows settings changes under its own bit of the shared masks.
  changeBit_ = instance == 1 ? 4 : 2;

  TakeChannelCopy();

  void* pull = nullptr;
  HRESULT hr = sourceMixNode->QueryInterface(IID_IFxPull, &pull);
  if (FAILED(hr)) {
    upstream_ = nullptr;
    return hr;
  }
  upstream_ = static_cast<IFxPull*>(pull);
  // The reference is given back at once, so upstream_ is borrowed and the source must outlive its
  // use here. Holding it could form a cycle, as a source whose Connect counts its sink, like this
  // class's own, holds this module.
  upstream_->Release();
  upstream_->Connect(static_cast<IFxNode*>(this));

  delay_ = 0;
  // 5 ms rounded up to a multiple of four samples (88200 gives 441, then 444), which keeps lines_
  // on the 16-byte boundary that delayed_ has.
  if (instance == 1 && speakerMode_ == 7) delay_ = (rate * 5 / 1000 + 3) / 4 * 4;
  size_t area = size_t(delay_) + block_;
  size_t floats = area * kLines + 15;
  memory_ = static_cast<float*>(FxAlloc(floats * sizeof(float)));
  if (!memory_) return E_OUTOFMEMORY;
  std::memset(memory_, 0, floats * sizeof(float));
  auto aligned = (reinterpret_cast<std::uintptr_t>(memory_) + 15) & ~std::uintptr_t(15);
  float* start = reinterpret_cast<float*>(aligned);
  for (int i = 0; i < kLines; ++i) {
    // Each area is delay_ older samples followed by the current block: input is written at lines_,
    // and reading at delayed_ gives it delay_ samples late. With no delay both point to the same
    // place.
    delayed_[i] = start + i * area;
    lines_[i] = delayed_[i] + delay_;
  }

  // Marks all as changed, so that the first Process reads the settings and makes the decoders they
  // enable.
  params_->pl2xChangeMask = kFxAllChanged;
  params_->neoChangeMask = kFxAllChanged;
  params_->channelCopyChangeMask = kFxAllChanged;
  return S_OK;
}

// Gains from the copy settings: b = balance / 14, h = (7 - centre) / 7. Settings come from property
// requests, so they are held to their ranges.
void CFxMatrixDecoderModule::TakeChannelCopy() {
  params_->ReadChannelCopy(&copy_, changeBit_);
  double b = std::min(copy_.balance, 14u) / 14.0;
  double h = (7.0 - std::min(copy_.centreLevel, 7u)) / 7.0;
  // Balance 14 with centre 7 gives front 1, centre 0 and rear 0; balance 7 with centre 0 gives
  // 0.5, 0.7071 and about 0.5006.
  frontGain_ = float(std::sqrt(b) * std::sqrt(1.0 - h / 2.0));
  centreGain_ = float(std::sqrt(b) * std::sqrt(h));
  rearGain_ = float(0.7079 * std::sqrt(1.0 - b));
}

// Switching off deletes the decoder, so switching on again starts a new one. If none can be made
// or Init fails, pl2x_ stays null until the next settings change brings Process back here.
void CFxMatrixDecoderModule::ApplyPl2xParams() {
  if (pl2xParams_.enable == 0) {
    delete pl2x_;
    pl2x_ = nullptr;
    return;
  }
  if (!pl2x_) {
    bool wanted = instance_ == 0 || speakerMode_ == 7;
    if (wanted && g_decoderMakers && g_decoderMakers->makePl2x) {
      pl2x_ = g_decoderMakers->makePl2x(engine_);
      ULONG layout = instance_ == 1 ? 6 : channelCount_ == 6 ? 7 : 9;
      if (pl2x_ && FAILED(pl2x_->Init(layout, instance_, rate_))) {
        delete pl2x_;
        pl2x_ = nullptr;
      }
    }
    if (!pl2x_) return;
  }
  pl2x_->SetEnable(pl2xParams_.enable);
  pl2x_->SetMode(pl2xParams_.mode);

  static constexpr ULONG kMode2Front[4] = {0, 1, 1, 0};
  static constexpr ULONG kRearForm[4] = {1, 0, 0, 0};
  static constexpr ULONG kMode3Front[4] = {0, 0, 0, 1};
  static constexpr ULONG kStereoSpeakers[4] = {1, 0, 1, 0};
  const ULONG* options = nullptr;
  switch (pl2xParams_.mode) {
    case 2:
      if (instance_ == 0) {
        pl2x_->SetControls(pl2xParams_.dimension, pl2xParams_.centreWidth, pl2xParams_.panorama);
        options = kMode2Front;
      } else {
        pl2x_->SetControls(3, 3, 0);
        options = kRearForm;
      }
      break;
    case 3:
      pl2x_->SetControls(3, 0, 0);
      options = instance_ == 0 ? kMode3Front : kRearForm;
      break;
    default:
      pl2x_->SetControls(3, 0, 0);
      if (speakerMode_ == 4) options = kStereoSpeakers;
      if (speakerMode_ == 1) options = kRearForm;
      break;
  }
  if (options) pl2x_->SetOptions(options);
}

void CFxMatrixDecoderModule::ApplyNeoParams() {
  if (neoParams_.enable == 0) {
    delete neo_;
    neo_ = nullptr;
    return;
  }
  if (!neo_) {
    // Outputs leave out the LFE: eight channels give 7, six give 5, and any other count gets no
    // decoder.
    ULONG outputs = channelCount_ == 8 ? 7 : channelCount_ == 6 ? 5 : 0;
    if (instance_ != 0 || outputs == 0) return;
    if (!g_decoderMakers || !g_decoderMakers->makeNeo) return;
    neo_ = g_decoderMakers->makeNeo(engine_);
    if (neo_ && FAILED(neo_->Init(outputs, rate_))) {
      delete neo_;
      neo_ = nullptr;
    }
    if (!neo_) return;
  }
  neo_->SetCentreLevel(neoParams_.centreLevel);
  neo_->SetMode(neoParams_.mode);
  neo_->SetDimension(neoParams_.dimension);
}

// The answer depends on a live setting; PullSource's scaling, HandPair's source and PullEight's
// move all go by it and must agree within a period.
bool CFxMatrixDecoderModule::ReadsDelayedLines() const {
  return instance_ == 1 && speakerMode_ == 7 && params_->IsPl2xActive();
}

void CFxMatrixDecoderModule::GuardLines() {
  for (ULONG i = 0; i < channelCount_; ++i) lines_[i][0] += kDenormalGuard;
}

void CFxMatrixDecoderModule::ScaleLines(int first, int last, float gain) {
  for (int line = first; line <= last; ++line) {
    for (ULONG i = 0; i < block_; ++i) lines_[line][i] *= gain;
  }
}

void CFxMatrixDecoderModule::PullSource() {
  if (instance_ == 0) {
    // A zero flag asks for overwriting, as in this class's own Pull methods; one still zero
    // afterwards means nothing was delivered.
    frontFlag_ = 0;
    upstream_->PullStereo(lines_[kFrontLeft], lines_[kFrontRight], &frontFlag_, block_, 0);
    // Process skips RunInstance0 when the flag is zero, so without this the lines would repeat the
    // last block.
    if (!frontFlag_) {
      for (ULONG i = 0; i < channelCount_; ++i) std::memset(lines_[i], 0, block_ * sizeof(float));
    }
  } else {
    frontFlag_ = centreFlag_ = rearFlag_ = sideFlag_ = 0;
    upstream_->PullEight(lines_[kFrontLeft], lines_[kFrontRight], &frontFlag_, lines_[kCentre], lines_[kLfe],
                         &centreFlag_, lines_[kBackLeft], lines_[kBackRight], &rearFlag_, lines_[kSideLeft],
                         lines_[kSideRight], &sideFlag_, block_, 0);
    const struct {
      ULONG flag;
      int line;
    } pairs[4] = {
        {frontFlag_, kFrontLeft}, {centreFlag_, kCentre}, {rearFlag_, kBackLeft}, {sideFlag_, kSideLeft}};
    silentPull_ = !(frontFlag_ || centreFlag_ || rearFlag_ || sideFlag_);
    for (const auto& pair : pairs) {
      if (pair.flag) continue;
      std::memset(lines_[pair.line], 0, block_ * sizeof(float));
      std::memset(lines_[pair.line + 1], 0, block_ * sizeof(float));
    }
    if (ReadsDelayedLines()) {
      // The rear pair is rewritten by the decoder; the others go out 3 dB down.
      const struct {
        ULONG flag;
        int line;
      } scaled[3] = {{frontFlag_, kFrontLeft}, {centreFlag_, kCentre}, {sideFlag_, kSideLeft}};
      for (const auto& pair : scaled) {
        if (!pair.flag) continue;
        for (int line = pair.line; line <= pair.line + 1; ++line) {
          // Scales the block about to leave, at the head of the delay area; the samples behind it
          // wait unscaled until PullEight has moved them up.
          for (ULONG i = 0; i < block_; ++i) delayed_[line][i] *= kPairAttenuation;
        }
      }
    }
  }
  GuardLines();
}

void CFxMatrixDecoderModule::RunInstance0() {
  // The pieces tile the block exactly because block_ is a multiple of 128; a remainder would make
  // the last call run past it.
  const auto decodeInPieces = [this](auto* decoder) {
    for (ULONG offset = 0; offset < block_; offset += kDecoderPiece) {
      float* piece[kLines];
      for (int i = 0; i < kLines; ++i) piece[i] = lines_[i] + offset;
      decoder->Decode(piece, DecodedLines(), kDecoderPiece);
    }
  };
  if (pl2x_ && params_->IsPl2xActive()) {
    decodeInPieces(pl2x_);
    // On smaller layouts the render node would fold the side pair into the other lines, so nothing
    // may be left in it.
    if (speakerMode_ != 7) {
      std::memset(lines_[kSideLeft], 0, block_ * sizeof(float));
      std::memset(lines_[kSideRight], 0, block_ * sizeof(float));
    }
    if (params_->IsSurroundModeActive() && params_->surroundSelect)
      ScaleLines(kBackLeft, kBackRight, kSurroundLift);
    GuardLines();
  } else if (neo_ && params_->IsNeoActive()) {
    if (neoParams_.enable) decodeInPieces(neo_);
    GuardLines();
  } else if (CopyRuns()) {
    RunChannelCopy();
  } else {
    // The pull wrote only the front pair; the other lines may still hold a previous block.
    SilenceLines(kBackLeft, channelCount_);
    ULONG mode = params_->SpeakerModeCode();
    if ((params_->surroundFlags & 1) && (mode == 4 || mode == 1) && !params_->IsVirtualizerEffectOn() &&
        params_->surroundSelect)
      ScaleLines(kFrontLeft, kFrontRight, kFrontLift);
  }
}

// The mix carries eight lines in every speaker mode and the render node folds the lines the speakers lack
// into those they have, so a copy into them would come out twice. The copy therefore feeds only the lines
// of the mode's own channels; on two speakers there is nothing to copy to. Instance 1 spreads the rear
// pair into the side pair, which only the 7.1 layout has.
bool CFxMatrixDecoderModule::CopyRuns() const {
  if (!copy_.enable) return false;
  return instance_ == 0 ? FxOutputChannelsForMode(speakerMode_) > 2 : speakerMode_ == 7;
}

// The pair count becomes a template argument so that the sample loop carries no test for it. With
// six channels fed, three pairs are handled (front, back and centre), the side lines are silenced
// and then the LFE, which SpreadPair never writes.
void CFxMatrixDecoderModule::RunChannelCopy() {
  const ULONG fed = std::min(FxOutputChannelsForMode(speakerMode_), channelCount_);
  const auto spread = [this](auto pairs) {
    dsp::RunWidest([&] {
      SpreadPair<decltype(pairs)::value>(lines_[kFrontLeft], lines_[kFrontRight], lines_[kBackLeft],
                                         lines_[kBackRight], lines_[kSideLeft], lines_[kSideRight],
                                         lines_[kCentre], block_, frontGain_, rearGain_, centreGain_);
    });
  };
  switch (fed / 2) {
    case 1: spread(std::integral_constant<int, 1>()); break;
    case 2: spread(std::integral_constant<int, 2>()); break;
    case 3: spread(std::integral_constant<int, 3>()); break;
    default: spread(std::integral_constant<int, 4>()); break;
  }
  // What the copy leaves (the LFE line, the lines past the mode's channels) may still hold a decoder's
  // last block.
  SilenceLines(std::max<ULONG>(fed, kBackLeft), channelCount_);
  if (fed >= 6) SilenceLines(kLfe, kLfe + 1);
}

void CFxMatrixDecoderModule::SilenceLines(ULONG first, ULONG end) {
  for (ULONG line = first; line < end; ++line) {
    std::memset(lines_[line], 0, block_ * sizeof(float));
    lines_[line][0] = kDenormalGuard;
  }
}

// Takes one of three ways: rear decoding, a level lift of the back pair, or the spread into the
// sides. Active rear decoding outside speaker mode 7 goes to the lift branch, so the channel copy
// does not run beside it.
void CFxMatrixDecoderModule::RunInstance1() {
  bool pl2xActive = params_->IsPl2xActive();
  if (pl2xActive && speakerMode_ == 7) {
    if (pl2x_) {
      for (ULONG offset = 0; offset < block_; offset += kDecoderPiece) {
        // The decoder writes straight to the outgoing block while front and centre wait out the
        // delay. At 48 kHz it reads samples 240 to 367 of the back areas and writes 0 to 127, so
        // it does not overwrite its input.
        float* outputs[4] = {delayed_[kBackLeft] + offset, delayed_[kBackRight] + offset,
                             delayed_[kSideLeft] + offset, delayed_[kSideRight] + offset};
        pl2x_->DecodeRear(lines_[kBackLeft] + offset, lines_[kBackRight] + offset, outputs, kDecoderPiece);
      }
    }
  } else if (pl2xActive || !CopyRuns()) {
    if ((params_->IsSurroundModeActive() || params_->IsSurroundFallback()) && params_->surroundSelect)
      ScaleLines(kBackLeft, kBackRight, kSurroundLift);
  } else {
    for (ULONG i = 0; i < block_; ++i) {
      lines_[kBackLeft][i] *= kRearSpread;
      lines_[kBackRight][i] *= kRearSpread;
      // Uses the back lines already scaled: back 1.0 and side 0.2 become 0.7079 and 0.9079.
      lines_[kSideLeft][i] += lines_[kBackLeft][i];
      lines_[kSideRight][i] += lines_[kBackRight][i];
    }
  }
}

HRESULT CFxMatrixDecoderModule::Process() {
  if (instance_ == 0) {
    if (params_->TestChannelCopy(changeBit_)) TakeChannelCopy();
    if (params_->TestPl2x(changeBit_)) {
      params_->ReadPl2x(&pl2xParams_, changeBit_);
      ApplyPl2xParams();
    }
    if (params_->TestNeo(changeBit_)) {
      params_->ReadNeo(&neoParams_, changeBit_);
      ApplyNeoParams();
    }
  } else if (speakerMode_ == 7 && params_->TestPl2x(changeBit_)) {
    params_->ReadPl2x(&pl2xParams_, changeBit_);
    ApplyPl2xParams();
  }

  if (upstream_) PullSource();
  if (frontFlag_) {
    if (instance_ == 0) {
      RunInstance0();
    } else {
      RunInstance1();
    }
  }
  if (sink_) sink_->Process();
  return S_OK;
}

HRESULT CFxMatrixDecoderModule::Start() { return sink_ ? sink_->Start() : S_OK; }

HRESULT CFxMatrixDecoderModule::Stop() { return sink_ ? sink_->Stop() : S_OK; }

NTSTATUS CFxMatrixDecoderModule::Connect(IFxNode* sink) {
  // Taking the new reference first lets the same sink be connected again without its count
  // reaching zero; null disconnects.
  if (sink) sink->AddRef();
  if (sink_) sink_->Release();
  sink_ = sink;
  return STATUS_SUCCESS;
}

// A request beyond one block is cut to it, and the rest of the caller's buffers stays untouched.
ULONG CFxMatrixDecoderModule::HandedFrames(ULONG frames) const { return std::min(frames, block_); }

void CFxMatrixDecoderModule::HandPair(int firstLine, float* left, float* right, ULONG frames, bool add) {
  float* const* source = ReadsDelayedLines() ? delayed_ : lines_;
  CopyOrAdd(source[firstLine], left, frames, add);
  CopyOrAdd(source[firstLine + 1], right, frames, add);
}

// The flag is read and written: nonzero on entry adds to the caller's buffers, zero overwrites,
// and it leaves as 1. This does not advance the delay area; only PullEight does.
NTSTATUS CFxMatrixDecoderModule::PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG) {
  HandPair(kFrontLeft, left, right, HandedFrames(frames), *flag != 0);
  *flag = 1;
  return STATUS_SUCCESS;
}

NTSTATUS CFxMatrixDecoderModule::PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag,
                                          float* backLeft, float* backRight, ULONG* backFlag, ULONG frames,
                                          ULONG) {
  frames = HandedFrames(frames);
  bool front = *frontFlag != 0;
  HandPair(kFrontLeft, frontLeft, frontRight, frames, front);
  // A set back flag counts only with the front flag: front 0 and back 1 overwrites both pairs.
  HandPair(kBackLeft, backLeft, backRight, frames, front && *backFlag);
  *frontFlag = *backFlag = 1;
  return STATUS_SUCCESS;
}

// The caller's flags are read nested: the front flag first, then the back flag, then the centre flag
// (and the side flag for eight lines); a pair is added only while every flag read so far is set.
NTSTATUS CFxMatrixDecoderModule::PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre,
                                         float* lfe, ULONG* centreFlag, float* backLeft, float* backRight,
                                         ULONG* backFlag, ULONG frames, ULONG) {
  frames = HandedFrames(frames);
  bool front = *frontFlag != 0;
  bool back = front && *backFlag;
  bool middle = back && *centreFlag;
  HandPair(kFrontLeft, frontLeft, frontRight, frames, front);
  HandPair(kBackLeft, backLeft, backRight, frames, back);
  HandPair(kCentre, centre, lfe, frames, middle);
  *frontFlag = *centreFlag = *backFlag = 1;
  return STATUS_SUCCESS;
}

NTSTATUS CFxMatrixDecoderModule::PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag,
                                           float* centre, float* lfe, ULONG* centreFlag, float* backLeft,
                                           float* backRight, ULONG* backFlag, float* sideLeft,
                                           float* sideRight, ULONG* sideFlag, ULONG frames, ULONG) {
  frames = HandedFrames(frames);
  bool front = *frontFlag != 0;
  bool back = front && *backFlag;
  bool middle = back && *centreFlag;
  bool side = middle && *sideFlag;
  bool delayed = ReadsDelayedLines();
  HandPair(kFrontLeft, frontLeft, frontRight, frames, front);
  HandPair(kBackLeft, backLeft, backRight, frames, back);
  HandPair(kCentre, centre, lfe, frames, middle);
  HandPair(kSideLeft, sideLeft, sideRight, frames, side);
  *frontFlag = *centreFlag = *backFlag = *sideFlag = 1;
  // Every line moves on by one block through its delay area. Once silent pulls have filled the whole
  // area, each line holds zeros and its guards a block apart, which the move would leave as they are.
  if (delayed) {
    // At 48 kHz 240 / 128 + 2 gives 3: two quiet pulls still move, which clears the area, and the
    // third is the first to skip.
    const ULONG settled = delay_ / block_ + 2;  // quiet moves after which a move changes nothing
    quietMoves_ = silentPull_ ? std::min(quietMoves_ + 1, settled) : 0;
    if (quietMoves_ < settled) {
      // The ranges overlap when delay_ exceeds block_ (240 samples moved down by 128), hence
      // memmove.
      for (float* line : delayed_) std::memmove(line, line + block_, delay_ * sizeof(float));
    }
  } else {
    quietMoves_ = 0;
  }
  return STATUS_SUCCESS;
}

HRESULT CFxMatrixDecoderModule::NonDelegatingQueryInterface(REFIID iid, void** result) {
  // Both identifiers get the IFxNode pointer, so a query for the base interface has one fixed
  // answer although the class has two interface bases.
  if (result && (IsEqualGUID(iid, IID_IFxUnknown) || IsEqualGUID(iid, IID_IFxNode)))
    return FxAnswerInterface<IFxNode>(this, result);
  if (result && IsEqualGUID(iid, IID_IFxPull)) return FxAnswerInterface<IFxPull>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}
