/*
 * Runs the environment reverb between two mixes. Each pull reads sends from the environment mix
 * into the input lines, runs the reverb once a full block has gathered, then hands out queued
 * output. fill_ counts the input frames waiting and available_ the output frames queued; the half
 * block of silence queued by Setup covers a half-block pull that comes before the first run. Setup
 * must succeed before the first pull, and the wider pulls share the quad path.
 */
#include "driver/engine/fx_environment_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_mix_node.h"

namespace {

const FxEnvironmentMakers* g_environmentMakers = nullptr;

enum LineIndex { kInputLeft, kInputRight, kFrontLeft, kFrontRight, kBackLeft, kBackRight, kLineCount };

// Level is in 1/65536 dB: -393216 is -6 dB, a gain of about 0.501.
float DecibelGain(LONG level) { return float(std::pow(10.0, double(level) / 65536.0 / 20.0)); }

}  // namespace

void SetFxEnvironmentMakers(const FxEnvironmentMakers* makers) { g_environmentMakers = makers; }

const FxEnvironmentMakers* GetFxEnvironmentMakers() { return g_environmentMakers; }

CFxEnvironmentNode::~CFxEnvironmentNode() {
  if (consumer_) consumer_->Release();
  FxFree(lines_);
}

HRESULT CFxEnvironmentNode::Setup(CFxEngine* engine, IFxEnvironmentReverb* reverb, CFxMixNode* environmentMix,
                                  CFxMixNode* mainMix, ULONG rate) {
  engine_ = engine;
  reverb_ = reverb;
  environmentMix_ = environmentMix;
  frontGain_ = backGain_ = 1.0f;
  // Makes the first pull compute both gains from the parameters.
  engine->params->reverbLevelChanged = 1;
  // The division truncates: 48000 Hz gives 139 frames, and lines of 139 + 69 = 208.
  block_ = rate * 128 / 44100;

  HRESULT hr = mainMix->ConnectProducer(static_cast<IFxPull*>(this), rate, 1, 1);
  if (FAILED(hr)) return hr;

  lineLength_ = block_ + block_ / 2;
  size_t floats = size_t(kLineCount) * lineLength_;
  lines_ = static_cast<float*>(FxAlloc(floats * sizeof(float)));
  if (!lines_) return E_OUTOFMEMORY;
  std::memset(lines_, 0, floats * sizeof(float));
  fill_ = 0;
  available_ = block_ / 2;
  audible_ = 0;

  if (!reverb_ || reverb_->Init(rate, 1, block_) != 0) return E_FAIL;
  return environmentMix->Connect(static_cast<IFxNode*>(this)) == STATUS_SUCCESS ? S_OK : E_FAIL;
}

HRESULT CFxEnvironmentNode::Start() {
  started_ = 1;
  return consumer_ ? consumer_->Start() : S_OK;
}

HRESULT CFxEnvironmentNode::Stop() {
  started_ = 0;
  return consumer_ ? consumer_->Stop() : S_OK;
}

NTSTATUS CFxEnvironmentNode::Connect(IFxNode* consumer) {
  // Referencing the new consumer first keeps it alive when it is also the old one; null just
  // disconnects.
  if (consumer) consumer->AddRef();
  if (consumer_) consumer_->Release();
  consumer_ = consumer;
  return STATUS_SUCCESS;
}

NTSTATUS CFxEnvironmentNode::PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft,
                                      float* backRight, ULONG* backFlag, ULONG frames, ULONG) {
  // The front flag alone decides below whether all four outputs are added, so an unset back pair
  // must be zeroed first.
  if (*frontFlag && !*backFlag) {
    std::memset(backLeft, 0, frames * sizeof(float));
    std::memset(backRight, 0, frames * sizeof(float));
  }
  // The main mix asks for half blocks or whole blocks, which the lines always hold.
  frames = std::min(frames, block_);
  environmentMix_->ReadFrontPair(Line(kInputLeft) + fill_, Line(kInputRight) + fill_);
  fill_ += frames;
  if (fill_ >= block_) {
    // New output goes behind what is still queued. With B = 128, a first pull of 128 finds 64
    // queued, the run makes that 192, exactly the line length, and 64 remain after delivery.
    float* outputs[4] = {Line(kFrontLeft) + available_, Line(kFrontRight) + available_,
                         Line(kBackLeft) + available_, Line(kBackRight) + available_};
    // The reverb runs even when the node is stopped, with started_ telling it so; audible_ keeps
    // this answer through pulls that complete no block.
    audible_ = reverb_->RunBlock(Line(kInputLeft), Line(kInputRight), started_, outputs, FALSE);
    fill_ -= block_;
    for (int line : {kInputLeft, kInputRight})
      std::memmove(Line(line), Line(line) + block_, fill_ * sizeof(float));
    available_ += block_;
  }
  frames = std::min(frames, available_);

  CFxParams* params = engine_->params;
  if (params->reverbLevelChanged) {
    frontGain_ = DecibelGain(params->reverbLevel[0]);
    backGain_ = DecibelGain(params->reverbLevel[1]);
    params->reverbLevelChanged = 0;
  }
  const float gains[4] = {frontGain_, frontGain_, backGain_, backGain_};
  float* targets[4] = {frontLeft, frontRight, backLeft, backRight};
  bool add = *frontFlag != 0;
  for (int k = 0; k < 4; ++k) {
    float* output = Line(kFrontLeft + k);
    // Only the frames leaving now are scaled, in place; the rest stay unscaled in the queue, so no
    // sample gets the gain twice.
    if (gains[k] != 1.0f) {
      for (ULONG i = 0; i < frames; ++i) output[i] *= gains[k];
    }
    for (ULONG i = 0; i < frames; ++i) targets[k][i] = add ? targets[k][i] + output[i] : output[i];
    std::memmove(output, output + frames, (available_ - frames) * sizeof(float));
  }
  available_ -= frames;
  // Raised only after the add decision was taken from the caller's flag; a silent reverb leaves
  // both flags as they were.
  if (audible_) *frontFlag = *backFlag = 1;
  return STATUS_SUCCESS;
}

NTSTATUS CFxEnvironmentNode::PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float*, float*,
                                     ULONG*, float* backLeft, float* backRight, ULONG* backFlag, ULONG frames,
                                     ULONG firstPass) {
  return PullQuad(frontLeft, frontRight, frontFlag, backLeft, backRight, backFlag, frames, firstPass);
}

NTSTATUS CFxEnvironmentNode::PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float*, float*,
                                       ULONG*, float* backLeft, float* backRight, ULONG* backFlag, float*,
                                       float*, ULONG*, ULONG frames, ULONG firstPass) {
  return PullQuad(frontLeft, frontRight, frontFlag, backLeft, backRight, backFlag, frames, firstPass);
}

HRESULT CFxEnvironmentNode::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (result && IsEqualGUID(iid, IID_IFxNode)) return FxAnswerInterface<IFxNode>(this, result);
  if (result && IsEqualGUID(iid, IID_IFxUnknown)) return FxAnswerInterface<IFxNode>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}
