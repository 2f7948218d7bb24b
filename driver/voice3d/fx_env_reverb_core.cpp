/*
 * Runs blocks of kFrames stereo samples through a reverb chain of its own and writes the result
 * back in place. Process folds the input to mono, RunReverb passes it through the send node and
 * the reverb, and the two output pairs are summed and optionally mixed with the dry signal. Init
 * builds the listener, voice, node and reverb and has to succeed before blocks are processed.
 * Parameter writes go to the listener, which RunReverb applies at the start of a block.
 */
#include "driver/voice3d/fx_env_reverb_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/engine/fx_engine.h"
#include "driver/voice3d/fx_env_reverb.h"
#include "driver/voice3d/fx_listener_params.h"
#include "driver/voice3d/fx_voice_env_params.h"
#include "driver/voice3d/fx_voice_send_node.h"

namespace {

// One plane each for the mono input, the two sends and the four reverb outputs; a further plane
// needs a larger factor.
constexpr size_t kPlaneBytes = size_t(7) * CFxEnvReverbCore::kFrames * sizeof(float);

// Clamps before rounding, so the conversion to SHORT cannot overflow.
SHORT Saturate(float value) { return SHORT(std::lrint(std::clamp(value, -32768.0f, 32767.0f))); }

// The mono sample: in float mode the exact mean, otherwise the mean as a 16-bit sample.
float MonoOf(SHORT left, SHORT right, ULONG floatMode) {
  const LONG sum = LONG(left) + LONG(right);
  // The shift rounds down where float mode keeps the half: samples -1 and -2 give -2 here and -1.5
  // there.
  return floatMode ? float(sum) * 0.5f : float(SHORT(sum >> 1));
}
float MonoOf(float left, float right, ULONG floatMode) {
  const float mean = (left + right) * 0.5f;
  // Rounds to nearest, unlike the 16-bit overload: samples 1 and 2 give 2 here but 1 there.
  return floatMode ? mean : float(Saturate(mean));
}

// The wet signal alone, or with `mix` 7/8 of dry plus wet.
SHORT Output(SHORT dry, float wet, ULONG mix) {
  // The first clamp keeps the integer sum and its product with 7 within range. Dry 8000 and wet
  // 8000 mix to 14000, while 30000 and 30000 reach 52500 and are cut to 32767.
  const LONG wetSample = std::lrint(std::clamp(wet, -65536.0f, 65536.0f));
  const LONG out = mix ? ((wetSample + dry) * 7) >> 3 : wetSample;
  return SHORT(std::clamp(out, LONG(-32768), LONG(32767)));
}
float Output(float dry, float wet, ULONG mix) { return mix ? (wet + dry) * 0.875f : wet; }

}  // namespace

// The values are matched to the record's fields by position, so reordering that struct would
// silently change this environment.
const FxI3dl2ListenerRecord CFxEnvReverbCore::kDefaultEnvironment = {-1000,  -300, 0.0f,   4.0f,  0.59f,  -1821,
                                                                     0.014f, -161, 0.022f, 20.0f, 100.0f, 5000.0f};

HRESULT CFxEnvReverbCore::Init(CFxEngine* engine) {
  // Releases an earlier chain, so Init can be repeated. After a failure the parts already built
  // stay until Free.
  Free();
  floatMode_ = engine->floatMode;
  planes_ = static_cast<float*>(FxAlloc(kPlaneBytes));
  if (!planes_) return E_OUTOFMEMORY;
  std::memset(planes_, 0, kPlaneBytes);
  listener_ = new CFxListenerParamsEax2(engine);
  if (listener_) voice_ = new CFxVoiceEnvParamsEax2(listener_);
  reverb_ = new CFxEnvReverb;
  node_ = static_cast<CFxVoiceSendNode*>(CFxVoiceSendNode::Make());
  // A block the listener could not list keeps no listener and would push nothing to the node.
  if (!listener_ || !voice_ || !voice_->Listener() || !reverb_ || !node_) return E_OUTOFMEMORY;

  if (!node_->Setup(kRate, kFrames, 1)) return E_OUTOFMEMORY;
  voice_->Attach(node_);
  voice_->ResetModel2();
  // Comes before the listener is given the reverb, because Update ignores a record while there are
  // no taps.
  if (reverb_->Init(kRate, 1, kFrames) != 0) return E_OUTOFMEMORY;

  listener_->InitParams(reverb_);
  listener_->ResetModel2();
  listener_->ResetModel4();
  listener_->SetPresetRecord(kDefaultEnvironment, 0);
  listener_->Apply();

  // Without engine parameters the level defaults to 32767.
  SetLevel(engine->params ? engine->params->environmentLevel : 32767);
  node_->SetPending();
  return S_OK;
}

// The voice goes before the listener, whose list it has to leave while that still exists. The
// tests allow for a chain that Init left half built.
void CFxEnvReverbCore::Free() {
  if (node_) {
    node_->ClearPending();
    node_->Destroy();
    node_ = nullptr;
  }
  delete voice_;  // leaves the listener's list
  voice_ = nullptr;
  if (reverb_) reverb_->Free();
  delete reverb_;
  reverb_ = nullptr;
  delete listener_;
  listener_ = nullptr;
  FxFree(planes_);
  planes_ = nullptr;
}

void CFxEnvReverbCore::ApplyPreset(const FxI3dl2ListenerRecord& record) {
  if (listener_) listener_->SetPresetRecord(record, 0);
}

HRESULT CFxEnvReverbCore::SetLevel(LONG level) {
  // Stored even when there is no voice and the call fails. A negative level is kept as given but
  // sent to the voice as 0.
  level_ = level;
  if (!voice_) return E_FAIL;
  voice_->SetVolumes(ULONG(std::max(level, LONG(0))), ULONG(std::max(level, LONG(0))));
  return S_OK;
}

void CFxEnvReverbCore::WriteListener(ULONG property, const void* value) {
  if (!listener_ || !value) return;
  LONG word;
  FLOAT real;
  // The same four bytes are read both ways, and the property then picks one reading. The value
  // must therefore hold four bytes even for an id that ends up ignored.
  std::memcpy(&word, value, sizeof word);
  std::memcpy(&real, value, sizeof real);
  CFxListenerParamsEax2& l = *listener_;
  switch (property) {
    case kFxEax2ListenerAll: {
      FxEax2ListenerRecord record;
      std::memcpy(&record, value, sizeof record);
      l.SetAll(record);
      return;
    }
    case 2:
      l.SetRoom(word);
      return;
    case 3:
      l.SetRoomHF(word);
      return;
    case 4:
      l.SetRoomRolloffFactor(real);
      return;
    case 5:
      l.SetDecayTime(real);
      return;
    case 6:
      l.SetDecayHFRatio(real);
      return;
    case 7:
      l.SetReflections(word);
      return;
    case 8:
      l.SetReflectionsDelay(real);
      return;
    case 9:
      l.SetReverb(word);
      return;
    case 10:
      l.SetReverbDelay(real);
      return;
    case kFxEax2ListenerEnvironment:
      l.SetEnvironment(ULONG(word));
      return;
    case 12:
      l.SetEnvironmentSize(real);
      return;
    case 13:
      l.SetEnvironmentDiffusion(real);
      return;
    case 14:
      l.SetAirAbsorptionHF(real);
      return;
    case kFxEax2ListenerFlags:
      l.SetFlags(ULONG(word));
      return;
    default:
      return;
  }
}

void CFxEnvReverbCore::CommitListener() {
  if (listener_) listener_->CommitDeferred();
}

void CFxEnvReverbCore::ApplyListener() {
  if (listener_) listener_->Apply();
}

void CFxEnvReverbCore::ClearListenerPending() {
  if (listener_) listener_->ClearPendingChanges();
}

void CFxEnvReverbCore::RunReverb() {
  listener_->Apply();
  // The block follows the core's own listener, not the engine's 3D listener set: no set lock to try.
  voice_->Reapply();
  float* mono = PlaneAt(kMono);
  // Renders in place: the mono plane is both source and destination, so the plain mono signal is
  // gone afterwards.
  node_->Render(mono, mono, kFrames);
  ULONG sendFlag = 0;
  float* sendLeft = PlaneAt(kSendLeft);
  float* sendRight = PlaneAt(kSendRight);
  node_->PullStereo(sendLeft, sendRight, &sendFlag, kFrames, 0);
  // With no send reported, the planes may still hold an earlier block, which would be fed into the
  // reverb again.
  if (!sendFlag) {
    std::fill(sendLeft, sendLeft + kFrames, 0.0f);
    std::fill(sendRight, sendRight + kFrames, 0.0f);
  }
  float* outputs[4] = {PlaneAt(kLeftA), PlaneAt(kRightA), PlaneAt(kLeftB), PlaneAt(kRightB)};
  // The input counts as present even when it was just cleared, so the tail counter is refilled
  // each block and the reverb does not go idle here. The outputs are overwritten, not added to.
  reverb_->RunBlock(sendLeft, sendRight, TRUE, outputs, FALSE);
}

template <class Sample>
void CFxEnvReverbCore::Process(Sample* left, Sample* right, ULONG mix) {
  if (!planes_ || !reverb_) return;
  float* mono = PlaneAt(kMono);
  // The mono copy is made before anything is written, since left and right are also the
  // destination.
  for (ULONG i = 0; i < kFrames; ++i) mono[i] = MonoOf(left[i], right[i], floatMode_);
  RunReverb();
  const float* a[2] = {PlaneAt(kLeftA), PlaneAt(kRightA)};
  const float* b[2] = {PlaneAt(kLeftB), PlaneAt(kRightB)};
  Sample* lines[2] = {left, right};
  for (ULONG c = 0; c < 2; ++c) {
    // The dry sample is still in place when Output reads it, and is replaced by the result.
    for (ULONG i = 0; i < kFrames; ++i) lines[c][i] = Output(lines[c][i], a[c][i] + b[c][i], mix);
  }
}

void CFxEnvReverbCore::Process16(SHORT* left, SHORT* right, ULONG mix) { Process(left, right, mix); }

void CFxEnvReverbCore::ProcessFloat(float* left, float* right, ULONG mix) { Process(left, right, mix); }
