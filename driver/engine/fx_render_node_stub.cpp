// Stand-in render node: no render pass yet (see fx_render_node.h).
#include <cstring>

#include "driver/engine/fx_graph.h"
#include "driver/engine/fx_mix_node.h"
#include "driver/engine/fx_render_node.h"

CFxRenderNode::~CFxRenderNode() {
  if (sink_) sink_->Release();
  FxFree(memory_);
}

// Needs mainMix non-null. Process reads through the pointers kept here, so a successful Setup has
// to come before the first Process.
HRESULT CFxRenderNode::Setup(CFxEngine* engine, CFxMixNode* mainMix, ULONG speakerMode, ULONG processingRate,
                             ULONG outputRate, ULONG mixChannels) {
  engine_ = engine;
  mainMix_ = mainMix;
  mixChannels_ = mixChannels;
  outputChannels_ = FxOutputChannelsForMode(speakerMode);
  // The division comes first and drops the remainder, so the block grows in whole multiples of
  // 128: 96000 gives 256, while 44100 and 88200 both give 128.
  block_ = processingRate > 48000 ? processingRate / 48000 * 128 : 128;
  size_t floats = size_t(kMaxChannels) * block_;
  memory_ = static_cast<float*>(FxAlloc(floats * sizeof(float)));
  if (!memory_) return E_OUTOFMEMORY;
  std::memset(memory_, 0, floats * sizeof(float));
  // Every line points into the one allocation, so freeing memory_ frees them all.
  for (int i = 0; i < kMaxChannels; ++i) lines_[i] = memory_ + size_t(i) * block_;
  // Connected last, so a failed allocation returns before the mix node learns of this node.
  mainMix->Connect(static_cast<IFxNode*>(this));
  return S_OK;
}

// Takes over the caller's reference: there is no AddRef here, and the next SetSink or the
// destructor releases it. Null detaches the sink.
void CFxRenderNode::SetSink(IFxNode* sink) {
  if (sink_) sink_->Release();
  sink_ = sink;
}

HRESULT CFxRenderNode::Start() { return sink_ ? sink_->Start() : S_OK; }

HRESULT CFxRenderNode::Stop() { return sink_ ? sink_->Stop() : S_OK; }

HRESULT CFxRenderNode::Process() {
  if (mixChannels_ >= 8) {
    mainMix_->PullEightList(lines_, block_);
  } else if (mixChannels_ >= 6) {
    mainMix_->PullSixList(lines_, block_);
  } else {
    std::memset(memory_, 0, size_t(kMaxChannels) * block_ * sizeof(float));
    ULONG front = 0;
    ULONG back = 0;
    mainMix_->PullQuad(lines_[0], lines_[1], &front, lines_[2], lines_[3], &back, block_, 0);
  }
  // Counted even without a sink, since the mix is pulled either way.
  ++periods_;
  return sink_ ? sink_->Process() : S_OK;
}

HRESULT CFxRenderNode::QueryStatus(FxNodeStatus* status) {
  if (sink_) return sink_->QueryStatus(status);
  *status = FxNodeStatus{};
  return S_OK;
}

HRESULT CFxRenderNode::SetWriteLead(ULONG frames) { return sink_ ? sink_->SetWriteLead(frames) : S_OK; }

ULONG CFxRenderNode::QueryRoom(ULONG frames) { return sink_ ? sink_->QueryRoom(frames) : 0; }

// The count must equal the output channel count that Setup derived from the speaker mode; the
// levels reported are all zero.
HRESULT CFxRenderNode::ReadLevels(SHORT* levels, ULONG count) {
  if (!levels || count != outputChannels_) return E_INVALIDARG;
  std::memset(levels, 0, count * sizeof(SHORT));
  return S_OK;
}

HRESULT CFxRenderNode::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (result && IsEqualGUID(iid, IID_IFxNode)) return FxAnswerInterface<IFxNode>(this, result);
  if (result && IsEqualGUID(iid, IID_IFxPull)) return FxAnswerInterface<IFxPull>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}
