/*
 * Runs 48 kHz stereo blocks through one voice processor at 16 kHz. The switch setters store a
 * value and raise a flag; at the start of the next block SelectMode turns the switches into a
 * mode, and SetMode builds that mode's processor and tunes it through the engine's own setters.
 * RunPass converts and decimates one pass and runs the processor; ProcessInPlace then interpolates
 * back over the caller's frames, while Process hands out the 16 kHz result. Both entry points
 * share phase_, the two carried samples per buffer and the resampler states, which link one pass
 * to the next.
 */
#include "driver/voice/voip_engine.h"

#include <emmintrin.h>

#include <atomic>
#include <new>

#include "driver/voice/voip_aec_array.h"
#include "driver/voice/voip_broadside_beamformer.h"
#include "driver/voice/voip_echo_canceller.h"
#include "driver/voice/voip_enc.h"
#include "driver/voice/voip_endfire_beamformer.h"
#include "driver/voice/voip_noise_reducer.h"
#include "driver/voice/voip_pool.h"
#include "platform/dsp/setup.h"

namespace {

constexpr float kDenormalGuard = 1e-12f;
// Samples stay in 16-bit units as floats instead of being scaled to 1.0; the processors learn this
// through their settings.
constexpr float kFullScale = 32768.0f;

// The level last handed to a callback, one for all engines: a second engine reports only a level that
// differs from the first one's. Harmless, since the capture side ignores the level.
std::atomic<LONG> lastReportedLevel{-1};

// Clamped to the 16-bit range and truncated toward zero (NaN gives -32768).
SHORT ToSample(float x) {
  // Both tests are negated so that NaN, which fails any ordered comparison, is caught here and
  // never reaches the cast, where it would be undefined.
  if (!(x > -32768.0f)) return -32768;
  if (!(x < 32767.0f)) return 32767;
  return SHORT(x);
}

// The left (and, given `right`, the right) channel of `count` stereo frames as floats, four frames at a
// time: each 32-bit pair of samples shifted apart into its two channels.
void FramesToFloat(const SHORT* frames, float* left, float* right, LONG count) {
  LONG i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * i));
    // The left sample is the low half of its pair: the left shift pushes the right sample out, and
    // the arithmetic shift back restores the sign. Left -2 with right 5 is 0x0005FFFE, then
    // 0xFFFE0000, then -2.
    _mm_storeu_ps(left + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16)));
    if (right) _mm_storeu_ps(right + i, _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16)));
  }
  for (; i < count; ++i) {
    left[i] = float(frames[2 * i]);
    if (right) right[i] = float(frames[2 * i + 1]);
  }
}

// ToSample of four values: the maximum gives its second operand for NaN, as ToSample gives -32768.
__m128i ToSamples4(const float* x) {
  const __m128 clamped =
      _mm_min_ps(_mm_max_ps(_mm_loadu_ps(x), _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
  // Truncates like the cast in ToSample, so the vector loop and the scalar tail agree: 1.7 gives 1
  // in both, where a rounding conversion would give 2.
  return _mm_cvttps_epi32(clamped);
}

// ToSample of both channels into `count` stereo frames, eight at a time.
void FloatToFrames(const float* left, const float* right, SHORT* frames, LONG count) {
  LONG i = 0;
  for (; i + 8 <= count; i += 8) {
    // The values already fit 16 bits, so the saturating pack merely narrows them; the unpacks then
    // interleave frames i to i + 3 and i + 4 to i + 7.
    const __m128i l = _mm_packs_epi32(ToSamples4(left + i), ToSamples4(left + i + 4));
    const __m128i r = _mm_packs_epi32(ToSamples4(right + i), ToSamples4(right + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 2 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 2 * i + 8), _mm_unpackhi_epi16(l, r));
  }
  for (; i < count; ++i) {
    frames[2 * i] = ToSample(left[i]);
    frames[2 * i + 1] = ToSample(right[i]);
  }
}

}  // namespace

// The interface's own operations: nothing is implemented at this level.
NTSTATUS CVoipEngineBase::Process(const SHORT*, const SHORT*, ULONG*, SHORT*, ULONG*) {
  return STATUS_UNSUCCESSFUL;
}
NTSTATUS CVoipEngineBase::SetAecEnable(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetBeamFormingEnable(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetNoiseReductionEnable(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetEncEnable(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::ForwardParameter(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetBeamCriteria(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetMicMatchingEnable(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetPreFilterEnable(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetSecondStageEnable(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetAecControl(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetAecOption(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetAecMode(LONG) { return STATUS_UNSUCCESSFUL; }
float CVoipEngineBase::GetAecLevel() { return 0.0f; }
NTSTATUS CVoipEngineBase::SetArrayType(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetMicSpacing(float) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetMonitorTaps(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::SetHalfRateMode(LONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::ProcessInPlace(SHORT*, const SHORT*, ULONG) { return STATUS_UNSUCCESSFUL; }
NTSTATUS CVoipEngineBase::Release() { return STATUS_UNSUCCESSFUL; }

NTSTATUS CreateVoipEngine(CVoipEngineBase** engine, VoipLevelCallback callback) {
  CVoipEngine* created = new CVoipEngine(16000, callback);
  if (!created) return STATUS_NOT_SUPPORTED;
  *engine = created;
  return STATUS_SUCCESS;
}

// Without noexcept the compiler could assume a non-null result, construct on it and drop the null
// test in CreateVoipEngine.
void* CVoipEngine::operator new(std::size_t bytes) noexcept { return VoipAllocateZeroed(bytes, kVoipTag); }

void CVoipEngine::operator delete(void* block) { VoipFree(block, kVoipTag); }

// Starts in mode 4, which has no processor, with no switch change pending. Phase 2 over zeroed
// buffers marks both carried positions as finished output, so the first block processed in place
// begins with two zero frames.
CVoipEngine::CVoipEngine(LONG rate, VoipLevelCallback callback)
    : levelCallback_(callback),
      arrayType_(1),
      monitorTaps_(0),
      halfRate_(0),
      processors_{},
      rate_(rate),
      fullScale_(kFullScale),
      aecMode_(0),
      currentMode_(4),
      micSpacing_(0.0f),
      preFilterEnable_(1),
      micMatchingEnable_(1),
      broadsideCriterion_(0),
      endFireCriterion_(0),
      secondStageEnable_(1),
      aecEnable_(0),
      beamFormingEnable_(0),
      noiseReductionEnable_(0),
      encEnable_(0),
      switchChanged_(0),
      phase_(2),
      left48_{},
      right48_{},
      reference48_{},
      left16_{},
      right16_{},
      reference16_{},
      monitorDecimated_{},
      monitorReference_{},
      monitorProcessed_{} {
  for (CResampler3* state :
       {&interpolateLeft_, &interpolateRight_, &decimateLeft_, &decimateRight_, &decimateReference_})
    state->Reset();
  dsp::Init();
  // Mode 4 returns before CreateModeProcessor. Any other mode here would bypass a derived class's
  // override, since virtual calls made during construction stay at this class.
  SetMode(4);
}

CVoipEngine::~CVoipEngine() { DestroyProcessors(); }

// SetMode takes ownership of the result and tests it with IsValid. The AEC array is not given the
// half-rate setting, so SetHalfRateMode has no effect in mode 0.
CVoipModeProcessor* CVoipEngine::CreateModeProcessor(VoipProcessorKind kind, const VoipProcessorSettings& s) {
  switch (kind) {
    case VoipProcessorKind::kAecArray:
      return new CAecArrayProcessor(s.endFire, s.aecMode, s.rate, 32.0f, 16.0f, 32.0f, s.micSpacing, 0,
                                    s.fullScale);
    case VoipProcessorKind::kEchoCanceller:
      return new CEchoCanceller(s.aecMode, s.rate, 32.0f, 16.0f, 32.0f, s.halfRate, s.fullScale);
    case VoipProcessorKind::kEndFire:
      return new CEndFireBeamformer(s.rate, 8.0f, 32.0f, 16.0f, s.halfRate, s.micSpacing, s.fullScale);
    case VoipProcessorKind::kBroadside:
      return new CBroadsideBeamformer(s.rate, 6.0f, 32.0f, 16.0f, s.halfRate, s.fullScale);
    case VoipProcessorKind::kEnc:
      return new CEncProcessor(s.rate, s.halfRate, s.fullScale);
    case VoipProcessorKind::kNoiseReducer:
      return new CNoiseReducer(s.rate, 32.0f, 16.0f, s.halfRate, s.fullScale);
    default:
      return nullptr;
  }
}

NTSTATUS CVoipEngine::Release() {
  // Nothing after this line may touch a member, and the caller's pointer is dead once the call
  // returns.
  delete this;
  return STATUS_SUCCESS;
}

// Switches.

NTSTATUS CVoipEngine::SetAecEnable(LONG enable) {
  aecEnable_ = enable;
  // Raised even when the value is the same; SelectMode compares modes, so an unchanged choice
  // keeps the running processor and its state.
  switchChanged_ = 1;
  return STATUS_SUCCESS;
}

NTSTATUS CVoipEngine::SetBeamFormingEnable(LONG enable) {
  beamFormingEnable_ = enable;
  switchChanged_ = 1;
  return STATUS_SUCCESS;
}

NTSTATUS CVoipEngine::SetNoiseReductionEnable(LONG enable) {
  noiseReductionEnable_ = enable;
  switchChanged_ = 1;
  return STATUS_SUCCESS;
}

NTSTATUS CVoipEngine::SetEncEnable(LONG enable) {
  encEnable_ = enable;
  switchChanged_ = 1;
  return STATUS_SUCCESS;
}

NTSTATUS CVoipEngine::SetArrayType(LONG type) {
  // A running beamformer of the other type would otherwise sit idle until the mode changes.
  if (type != arrayType_) switchChanged_ = 1;
  arrayType_ = type;
  return STATUS_SUCCESS;
}

NTSTATUS CVoipEngine::SetMicSpacing(float millimetres) {
  // Reaches a processor only through its constructor, so it must be set before the block that
  // creates one.
  micSpacing_ = millimetres;
  return STATUS_SUCCESS;
}

NTSTATUS CVoipEngine::SetMonitorTaps(LONG enable) {
  // Read in each pass, so it takes effect at the next pass without a new processor.
  monitorTaps_ = enable;
  return STATUS_SUCCESS;
}

NTSTATUS CVoipEngine::SetHalfRateMode(LONG enable) {
  // Read by SetMode alone; a running processor keeps the rate it was built with.
  halfRate_ = enable;
  return STATUS_SUCCESS;
}

// Settings that reach into the processors.

namespace {

// Offers the operation to each existing processor and reports success if one accepts it. With no
// processor, as in mode 4, the answer is STATUS_UNSUCCESSFUL.
template <typename Operation>
NTSTATUS Forward(CVoipModeProcessor* const (&processors)[kVoipProcessorKinds], Operation operation) {
  bool served = false;
  for (CVoipModeProcessor* processor : processors)
    if (processor && operation(*processor)) served = true;
  return served ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace

NTSTATUS CVoipEngine::ForwardParameter(LONG flag) {
  return Forward(processors_, [&](CVoipModeProcessor& p) { return p.ForwardParameter(flag); });
}

NTSTATUS CVoipEngine::SetBeamCriteria(LONG criterion) {
  (arrayType_ == 0 ? endFireCriterion_ : broadsideCriterion_) = criterion;
  // The value is stored before this call, so a criterion refused for want of a processor is still
  // there for SetMode to apply later.
  return Forward(processors_, [&](CVoipModeProcessor& p) { return p.SetBeamCriteria(criterion); });
}

NTSTATUS CVoipEngine::SetMicMatchingEnable(LONG enable) {
  micMatchingEnable_ = enable;
  return Forward(processors_, [&](CVoipModeProcessor& p) { return p.SetMicMatchingEnable(enable); });
}

NTSTATUS CVoipEngine::SetPreFilterEnable(LONG enable) {
  preFilterEnable_ = enable;
  return Forward(processors_, [&](CVoipModeProcessor& p) {
    p.SetPreFilterEnable(enable);
    // The processor's setter gives no result to pass on, so the mere existence of a processor
    // counts as served.
    return true;
  });
}

NTSTATUS CVoipEngine::SetSecondStageEnable(LONG enable) {
  secondStageEnable_ = enable;
  return Forward(processors_, [&](CVoipModeProcessor& p) { return p.SetSecondStageEnable(enable); });
}

NTSTATUS CVoipEngine::SetAecControl(LONG value) {
  return Forward(processors_, [&](CVoipModeProcessor& p) { return p.SetAecControl(value); });
}

NTSTATUS CVoipEngine::SetAecOption(LONG value) {
  return Forward(processors_, [&](CVoipModeProcessor& p) { return p.SetAecOption(value); });
}

NTSTATUS CVoipEngine::SetAecMode(LONG mode) {
  aecMode_ = mode;
  return Forward(processors_, [&](CVoipModeProcessor& p) { return p.SetAecMode(mode); });
}

float CVoipEngine::GetAecLevel() {
  float level = 0.0f;
  // At most one of the two exists, because ChangeMode empties the slots before SetMode fills one.
  for (VoipProcessorKind kind : {VoipProcessorKind::kEchoCanceller, VoipProcessorKind::kAecArray}) {
    CVoipModeProcessor* processor = Processor(kind);
    if (processor && processor->GetAecLevel(&level)) return level;
  }
  return 0.0f;
}

// Modes.

void CVoipEngine::SelectMode() {
  // Runs once per block ahead of the passes, so the processor stays the same throughout a block.
  if (!switchChanged_) return;
  // Cleared before the mode is chosen, so a failed creation is not repeated at every block; the
  // engine just resamples meanwhile.
  switchChanged_ = 0;
  LONG mode;
  // Noise reduction counts only when the other three switches are off: AEC with noise reduction
  // gives mode 1, AEC with beamforming mode 0, and ENC gives 5 whatever else is set.
  if (aecEnable_)
    mode = encEnable_ ? 5 : beamFormingEnable_ ? 0 : 1;
  else
    mode = encEnable_ ? 5 : beamFormingEnable_ ? 2 : noiseReductionEnable_ ? 3 : 4;
  // Mode 2 is set again when the array type now asks for the beamformer that does not exist.
  if (mode != currentMode_ || (mode == 2 && !Active())) ChangeMode(mode);
}

void CVoipEngine::DestroyProcessors() {
  for (CVoipModeProcessor*& processor : processors_) {
    delete processor;
    processor = nullptr;
  }
}

// The old processor's memory is given back before the new one is allocated. The phase, carried
// samples and resampler states are left alone, so the stream goes on without a jump in position.
void CVoipEngine::ChangeMode(LONG mode) {
  DestroyProcessors();
  SetMode(mode);
}

void CVoipEngine::SetMode(LONG mode) {
  // Stored before creation, so a mode whose processor could not be made is still current, with
  // Active() returning null.
  currentMode_ = mode;
  VoipProcessorKind kind;
  switch (mode) {
    case 0: kind = VoipProcessorKind::kAecArray; break;
    case 1: kind = VoipProcessorKind::kEchoCanceller; break;
    case 2: kind = arrayType_ == 1 ? VoipProcessorKind::kBroadside : VoipProcessorKind::kEndFire; break;
    case 3: kind = VoipProcessorKind::kNoiseReducer; break;
    case 5: kind = VoipProcessorKind::kEnc; break;
    default: return;
  }
  // Filled in before the stored values are reset below, so the spacing and AEC mode set by the
  // caller do reach this constructor.
  const VoipProcessorSettings settings{.rate = rate_,
                                       .halfRate = kind == VoipProcessorKind::kNoiseReducer ? 0 : halfRate_,
                                       .aecMode = aecMode_,
                                       .endFire = arrayType_ == 1 ? 0 : 1,
                                       .micSpacing = micSpacing_,
                                       .fullScale = fullScale_};
  CVoipModeProcessor* processor = CreateModeProcessor(kind, settings);
  // A constructor cannot return a failure, so a half-built processor is recognised by IsValid and
  // dropped.
  if (processor && !processor->IsValid()) {
    delete processor;
    processor = nullptr;
  }
  if (!processor) return;
  // The slot must be filled before the setters below, because they find the processor through
  // processors_. Their results are ignored, as a kind need not serve every setting.
  processors_[LONG(kind)] = processor;

  // Kept as the processors were tuned: after every creation the stored spacing is 21 mm, the AEC mode 0
  // and the second stage on, so a later creation in this engine uses those.
  micSpacing_ = 21.0f;
  SetAecMode(0);
  SetPreFilterEnable(preFilterEnable_);
  SetMicMatchingEnable(micMatchingEnable_);
  SetAecOption(0);
  SetAecControl(0);
  SetSecondStageEnable(1);
  if (kind == VoipProcessorKind::kEnc) processor->SelectBlockingFilter(1);
  SetBeamCriteria(arrayType_ == 1 ? broadsideCriterion_ : endFireCriterion_);
}

// Mode 2 looks in the slot of the array type set now. After a type change that slot is empty,
// which is how SelectMode sees that the beamformer must be replaced.
CVoipModeProcessor* CVoipEngine::Active() const {
  switch (currentMode_) {
    case 0: return Processor(VoipProcessorKind::kAecArray);
    case 1: return Processor(VoipProcessorKind::kEchoCanceller);
    case 2: return Processor(arrayType_ == 1 ? VoipProcessorKind::kBroadside : VoipProcessorKind::kEndFire);
    case 3: return Processor(VoipProcessorKind::kNoiseReducer);
    case 5: return Processor(VoipProcessorKind::kEnc);
    default: return nullptr;
  }
}

// Asks for the processor itself and not the mode, so the reference is not converted when its
// canceller could not be made.
bool CVoipEngine::HasEchoCanceller() const {
  return Processor(VoipProcessorKind::kAecArray) || Processor(VoipProcessorKind::kEchoCanceller);
}

// Passes.

void CVoipEngine::RunPass(const SHORT* input, const SHORT* reference, LONG c, LONG m, bool toLeft) {
  const bool echo = HasEchoCanceller();
  // New samples start at index 2, behind the two carried ones; with c at most 1024 they end within
  // the 1026 places of the buffer.
  FramesToFloat(input, left48_ + 2, right48_ + 2, c);
  if (echo) {
    // A null reference must overwrite the buffer with zeros, or the canceller would hear the
    // previous pass's reference again.
    if (reference)
      FramesToFloat(reference, reference48_ + 2, nullptr, c);
    else
      for (LONG i = 0; i < c; ++i) reference48_[2 + i] = 0.0f;
  }
  left48_[0] += kDenormalGuard;
  right48_[0] += kDenormalGuard;
  if (echo) reference48_[0] += kDenormalGuard;

  const LONG length = 3 * m;
  decimateLeft_.Decimate(left48_ + phase_, left16_, length);
  decimateRight_.Decimate(right48_ + phase_, right16_, length);
  if (echo) decimateReference_.Decimate(reference48_ + phase_, reference16_, length);
  // Taken before the processor runs, since its result overwrites one of the two microphone
  // buffers.
  if (monitorTaps_) {
    for (LONG i = 0; i < m; ++i) {
      monitorDecimated_[2 * i] = ToSample(left16_[i]);
      monitorDecimated_[2 * i + 1] = ToSample(right16_[i]);
      if (echo) monitorReference_[i] = ToSample(reference16_[i]);
    }
  }

  // Inputs by processor: the echo cancellers take the reference first, the noise reducer the left
  // microphone only, the beamformers and the noise cancellation both microphones.
  float* out = toLeft ? left16_ : right16_;
  // The result goes into a buffer that may also be an input, so a processor has to take its
  // samples before it writes. Without a processor the decimated microphones pass through
  // unchanged.
  if (CVoipModeProcessor* processor = Active()) {
    switch (currentMode_) {
      case 0: processor->Process(m, out, reference16_, left16_, right16_); break;
      case 1: processor->Process(m, out, reference16_, left16_, nullptr); break;
      case 3: processor->Process(m, out, left16_, nullptr, nullptr); break;
      default: processor->Process(m, out, left16_, right16_, nullptr); break;
    }
  }
  if (monitorTaps_) {
    for (LONG i = 0; i < m; ++i) {
      monitorProcessed_[2 * i] = ToSample(left16_[i]);
      monitorProcessed_[2 * i + 1] = ToSample(right16_[i]);
    }
  }
}

void CVoipEngine::Carry(LONG c) {
  for (float* buffer : {left48_, right48_, reference48_}) {
    // Index 0 must be moved first: with c = 1 the next line overwrites buffer[1], which is the
    // source here.
    buffer[0] = buffer[c];
    buffer[1] = buffer[c + 1];
  }
}

NTSTATUS CVoipEngine::ProcessInPlace(SHORT* frames, const SHORT* reference, ULONG count) {
  // Comes before the early return, so that turning the last switch off still destroys the old
  // processor.
  SelectMode();
  if (!aecEnable_ && !beamFormingEnable_ && !noiseReductionEnable_ && !encEnable_) return STATUS_SUCCESS;

  SHORT* out = frames;
  const SHORT* in = frames;
  LONG n = LONG(count);
  do {
    const LONG c = n < kMaxPassFrames ? n : kMaxPassFrames;
    // The largest m whose 3m samples, read from phase_ on, stay within the c + 2 valid ones: c =
    // 1024 at phase 2 gives 341, at phase 0 it gives 342, which fits kBuffer16.
    const LONG m = (c - phase_ + 2) / 3;
    RunPass(in, reference, c, m, false);
    // Overwrites exactly the samples that were decimated, so the positions below phase_ keep
    // output left by the previous pass.
    interpolateLeft_.Interpolate(left16_, left48_ + phase_, m);
    interpolateRight_.Interpolate(right16_, right48_ + phase_, m);
    FloatToFrames(left48_, right48_, out, c);
    Carry(c);
    // Stays within 0 to 2 and counts the carried samples that are finished output; the rest are
    // input still to be decimated. Full passes of 1024 go 2, 1, 0, 2, while blocks of 480 stay at
    // 2.
    phase_ += 3 * m - c;
    in += 2 * c;
    out += 2 * c;
    if (reference) reference += 2 * c;
    // Falls to zero or below after the last, shorter pass. A count of 0 still runs one pass with c
    // = 0 and m = 0, which leaves the phase as it is.
    n -= kMaxPassFrames;
  } while (n > 0);

  if (CVoipModeProcessor* enc = Processor(VoipProcessorKind::kEnc)) {
    float decibels = 0.0f;
    enc->GetEncLevelDb(&decibels);
    // Fixed point with 16 fraction bits: -1.5 dB becomes -98304.
    const LONG level = LONG(decibels * 65536.0f);
    if (levelCallback_ && level != lastReportedLevel.load()) {
      levelCallback_(level);
      lastReportedLevel = level;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS CVoipEngine::Process(const SHORT* input, const SHORT* reference, ULONG* inputBytes, SHORT* output,
                              ULONG* outputBytes) {
  // A stereo frame takes 4 bytes, so 4099 bytes count as 1024 frames.
  LONG inputLeft = LONG((*inputBytes & ~3u) / 4);
  LONG outputLeft = LONG((*outputBytes & ~3u) / 4);
  // There is no early return here: with all switches off the left channel is still decimated and
  // delivered.
  SelectMode();
  ULONG consumed = 0, produced = 0;
  while (inputLeft > 0 && outputLeft > 0) {
    LONG c = inputLeft < kMaxPassFrames ? inputLeft : kMaxPassFrames;
    LONG m = (c - phase_ + 2) / 3;
    if (outputLeft < m) {
      m = outputLeft;
      // The fewest input frames that yield m outputs, so no decimated sample is lost: with room
      // for 100 at phase 2, c is 300. The phase is then 2, and the unread input is left to the
      // caller through *inputBytes.
      c = phase_ + 3 * m - 2;
    }
    RunPass(input, reference, c, m, true);
    for (LONG i = 0; i < m; ++i) output[2 * i] = output[2 * i + 1] = ToSample(left16_[i]);
    Carry(c);
    phase_ += 3 * m - c;
    input += 2 * c;
    if (reference) reference += 2 * c;
    output += 2 * m;
    inputLeft -= c;
    outputLeft -= m;
    consumed += ULONG(c);
    produced += ULONG(m);
  }
  *inputBytes = 4 * consumed;
  *outputBytes = 4 * produced;
  return STATUS_SUCCESS;
}
