// CFxNodeLink: the light object a mix stage puts between itself and each producer connected to it. The
// producer holds the link as its consumer, so a link lives as long as the producer keeps it; the producer
// starts and stops it through the link's node interface, and the stage pulls the producer through the
// link while it is started.
//
// A link carries two class flags, given at creation, that choose the pass of the period in which a mix
// node mixes the producer (see CFxMixStage::Mix):
//   class 1: 1 for a node of the graph that renders in the same period before the mix reads it (a matrix
//            decoder module, the 44.1 kHz voice mix, the environment reverb node); the main mix mixes
//            these in its closing pass. 0 for a voice node, which the main mix mixes in its opening pass.
//   class 2: 1 for a producer that mixes float samples, mixed after the stage's integer-to-float step;
//            0 for one that mixes 32-bit integers, mixed before it. Graph nodes always mix floats.
// So links from the decoder modules, the 44.1 kHz mix and the reverb node are (1, 1), and voice-node
// links are (0, kFxConnectionFlag).
#pragma once

#include "driver/engine/fx_node.h"
#include "driver/engine/fx_unknown.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxNodeLink;
class CFxRenderNode;

// The second class flag of every voice-node link. The engine always mixes in floating point, so voices
// are float producers.
inline constexpr ULONG kFxConnectionFlag = 1;

// A stage's list of its links, newest first, with their count. A new link clears `idleBit` in
// `idleWord` (the mix node's summary of its idle rate classes), so that the node mixes the stage again.
struct FxNodeLinkList {
  CFxNodeLink* head = nullptr;
  ULONG count = 0;
  ULONG* idleWord = nullptr;
  ULONG idleBit = 0;
};

class CFxNodeLink final : public CFxUnknown, public CFxForwardingInterface<CFxNodeLink, IFxNode> {
 public:
  // Makes a stopped link at the head of `list`, then connects it to the producer (the producer's pull
  // slot 4), which takes the first reference. E_OUTOFMEMORY, or the connection's result (the link is
  // gone again when the producer refused it).
  // A producer that keeps an idle summary (a mix node) may give it: `producerIdleBit` set in
  // `producerIdleWord` means a pull through the link changes nothing.
  static HRESULT Create(FxNodeLinkList* list, IFxPull* producer, ULONG classFlag1, ULONG classFlag2,
                        const ULONG* producerIdleWord = nullptr, ULONG producerIdleBit = 0);
  // The render node's link to the high-rate mix: no list, both class flags 1, stored as the render node's
  // high-rate link.
  static HRESULT CreateOnRenderNode(CFxRenderNode* renderNode, IFxPull* producer);

  ~CFxNodeLink() override;

  // Node interface: start and stop switch the link; a period and a room query need nothing of it.
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Process() override { return S_OK; }
  ULONG QueryRoom(ULONG) override { return 1; }

  // The stereo pull through the link while it is started; 0 and nothing pulled while it is stopped.
  NTSTATUS MixStereo(float* left, float* right, ULONG* flag, ULONG frames);

  // The list forgets the link (its stage goes away before the producer lets the link go).
  void Detach();

  bool IsStarted() const { return state_ != 0; }
  IFxPull* Producer() const { return producer_; }
  ULONG ClassFlag1() const { return classFlag1_; }
  ULONG ClassFlag2() const { return classFlag2_; }
  CFxNodeLink* Next() const { return next_; }
  bool ProducerIdle() const { return producerIdleWord_ && (*producerIdleWord_ & producerIdleBit_); }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  CFxNodeLink(FxNodeLinkList* list, IFxPull* producer, ULONG classFlag1, ULONG classFlag2,
              const ULONG* producerIdleWord, ULONG producerIdleBit);

  CFxNodeLink* next_ = nullptr;
  CFxNodeLink** previousNext_ = nullptr;  // the previous link's next field, or the list head
  FxNodeLinkList* list_;
  IFxPull* producer_;  // not referenced: the producer holds the link
  ULONG state_ = 0;
  ULONG classFlag1_;
  ULONG classFlag2_;
  const ULONG* producerIdleWord_;
  ULONG producerIdleBit_;
};
