/*
 * Ties a producer to the stage that pulls it: a link joins the stage's list when built, is handed
 * to the producer by Connect, and passes stereo pulls on only between Start and Stop. The
 * factories take no reference of their own, so a link that still counts zero after Connect is
 * deleted on the spot.
 */
#include "driver/engine/fx_node_link.h"

#include "driver/engine/fx_render_node.h"

CFxNodeLink::CFxNodeLink(FxNodeLinkList* list, IFxPull* producer, ULONG classFlag1, ULONG classFlag2,
                         const ULONG* producerIdleWord, ULONG producerIdleBit)
    : CFxUnknown(nullptr),
      list_(list),
      producer_(producer),
      classFlag1_(classFlag1),
      classFlag2_(classFlag2),
      producerIdleWord_(producerIdleWord),
      producerIdleBit_(producerIdleBit) {
  if (!list_) return;
  next_ = list_->head;
  // previousNext_ addresses whichever pointer leads to a link, the list head or the previous
  // link's next_, so Detach can unlink without walking the list.
  if (next_) next_->previousNext_ = &next_;
  previousNext_ = &list_->head;
  list_->head = this;
  ++list_->count;
  if (list_->idleWord) *list_->idleWord &= ~list_->idleBit;
}

CFxNodeLink::~CFxNodeLink() { Detach(); }

void CFxNodeLink::Detach() {
  // A link made without a list, or already detached by its stage, stops here, so the destructor
  // can call this again.
  if (!list_) return;
  *previousNext_ = next_;
  if (next_) next_->previousNext_ = previousNext_;
  --list_->count;
  list_ = nullptr;
  next_ = nullptr;
  previousNext_ = nullptr;
}

HRESULT CFxNodeLink::Create(FxNodeLinkList* list, IFxPull* producer, ULONG classFlag1, ULONG classFlag2,
                            const ULONG* producerIdleWord, ULONG producerIdleBit) {
  if (!producer) return E_INVALIDARG;
  auto* link = new CFxNodeLink(list, producer, classFlag1, classFlag2, producerIdleWord, producerIdleBit);
  if (!link) return E_OUTOFMEMORY;
  HRESULT hr = producer->Connect(link);
  // A producer that refused the link holds no reference on it.
  if (link->ReferenceCount() == 0) delete link;
  return hr;
}

HRESULT CFxNodeLink::CreateOnRenderNode(CFxRenderNode* renderNode, IFxPull* producer) {
  if (!renderNode || !producer) return E_INVALIDARG;
  auto* link = new CFxNodeLink(nullptr, producer, 1, 1, nullptr, 0);
  if (!link) return E_OUTOFMEMORY;
  // The render node has the pointer before Connect runs, so a refusal must clear it before the
  // link is deleted.
  renderNode->SetHighRateLink(link);
  HRESULT hr = producer->Connect(link);
  if (link->ReferenceCount() == 0) {
    renderNode->SetHighRateLink(nullptr);
    delete link;
  }
  return hr;
}

HRESULT CFxNodeLink::Start() {
  state_ = 1;
  return S_OK;
}

HRESULT CFxNodeLink::Stop() {
  state_ = 0;
  return S_OK;
}

NTSTATUS CFxNodeLink::MixStereo(float* left, float* right, ULONG* flag, ULONG frames) {
  if (!state_) return STATUS_SUCCESS;
  return producer_->PullStereo(left, right, flag, frames, 0);
}

HRESULT CFxNodeLink::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (result && IsEqualGUID(iid, IID_IFxNode)) return FxAnswerInterface<IFxNode>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}
