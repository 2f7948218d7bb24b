// The graph's environment chain: the environment mix (a CFxMixNode of role 6) sums the reverb sends of the
// 3D voices, the environment reverb node runs the reverb over them in blocks of B frames (128 at
// 44100 Hz) and feeds its four outputs (front and back pairs) into the main mix, half a block late.
//
// The listener block and the reverb belong to the voice renderer; the graph drives them only through the
// two contracts below and makes them with the makers the renderer registers. Without makers there is no
// environment.
#pragma once

#include "driver/engine/fx_interfaces.h"
#include "driver/engine/fx_node.h"
#include "driver/engine/fx_unknown.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxEngine;
class CFxMixNode;

// The environment reverb, as the reverb node runs it.
class IFxEnvironmentReverb {
 public:
  virtual ~IFxEnvironmentReverb() = default;
  // A non-zero answer is a failure.
  virtual LONG Init(ULONG rate, ULONG channels, ULONG blockFrames) = 0;
  virtual void Free() = 0;
  // One block: takes the send pair, writes the four outputs (front left, front right, back left, back
  // right) and answers whether the reverb still sounds. `inputPresent` is the node's started flag.
  virtual BOOL RunBlock(const float* left, const float* right, BOOL inputPresent, float* const* outputs,
                        BOOL accumulate) = 0;
};

// Environment model codes.
inline constexpr ULONG kFxModelEax1 = 1;
inline constexpr ULONG kFxModelI3dl2 = 2;
inline constexpr ULONG kFxModelGlobal = 4;  // the driver's global reverb (I3DL2 form)
inline constexpr ULONG kFxModelEax2 = 8;

// The engine's listener environment block, as the graph uses it.
class IFxListenerBlock {
 public:
  virtual ~IFxListenerBlock() = default;
  virtual ULONG Model() const = 0;
  virtual void SetModel(ULONG model) = 0;
  // Binds the reverb; every parameter counts as changed.
  virtual void InitParams(IFxEnvironmentReverb* reverb) = 0;
  // A preset environment; while `hold` is set later writes are kept but not applied.
  virtual void SetPresetRecord(const FxI3dl2ListenerRecord& record, ULONG hold) = 0;
  virtual void SetI3dl2Listener(const FxI3dl2ListenerRecord& record) = 0;
  // The listener's copy of its current I3DL2-form record, which a rebuilt graph gives back to it.
  virtual FxI3dl2ListenerRecord CurrentI3dl2Listener() const = 0;
  virtual void ResetEax1() = 0;
  virtual void ResetEax2() = 0;
  virtual void ResetModel4() = 0;
  virtual void Apply() = 0;
};

struct FxEnvironmentMakers {
  // An EAX 2.0 capable listener block for the engine, or null.
  IFxListenerBlock* (*makeListener)(CFxEngine* engine);
  IFxEnvironmentReverb* (*makeReverb)(CFxEngine* engine);
};
// The renderer registers its makers once; null unregisters them.
void SetFxEnvironmentMakers(const FxEnvironmentMakers* makers);
const FxEnvironmentMakers* GetFxEnvironmentMakers();

class CFxEnvironmentNode final : public CFxUnknown,
                                 public CFxForwardingInterface<CFxEnvironmentNode, IFxNode>,
                                 public CFxForwardingInterface<CFxEnvironmentNode, IFxPull> {
 public:
  CFxEnvironmentNode() : CFxUnknown(nullptr) {}
  ~CFxEnvironmentNode() override;

  // Connects the node to the main mix at `rate` (class flags 1, 1), makes its lines, initialises the
  // reverb for blocks of B = rate x 128 / 44100 frames and becomes the environment mix's consumer.
  // E_OUTOFMEMORY, E_FAIL when the reverb cannot be initialised, or the connection's code.
  HRESULT Setup(CFxEngine* engine, IFxEnvironmentReverb* reverb, CFxMixNode* environmentMix,
                CFxMixNode* mainMix, ULONG rate);

  // Node interface: start and stop mark the node and pass on to its consumer.
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Process() override { return S_OK; }

  // Pull interface.
  NTSTATUS Connect(IFxNode* consumer) override;
  NTSTATUS PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft, float* backRight,
                    ULONG* backFlag, ULONG frames, ULONG firstPass) override;
  // The centre and LFE and the side pairs are left untouched.
  NTSTATUS PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                   ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, ULONG frames,
                   ULONG firstPass) override;
  NTSTATUS PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                     ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, float* sideLeft,
                     float* sideRight, ULONG* sideFlag, ULONG frames, ULONG firstPass) override;

  ULONG BlockFrames() const { return block_; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  CFxEngine* engine_ = nullptr;
  float frontGain_ = 1.0f;
  float backGain_ = 1.0f;
  CFxMixNode* environmentMix_ = nullptr;  // not referenced: the environment mix holds this node
  IFxNode* consumer_ = nullptr;
  float* lines_ = nullptr;  // input left, input right, four outputs; 1.5 B each
  ULONG lineLength_ = 0;
  ULONG block_ = 0;
  ULONG fill_ = 0;
  ULONG available_ = 0;
  ULONG started_ = 0;
  BOOL audible_ = 0;
  IFxEnvironmentReverb* reverb_ = nullptr;  // owned by the graph

  float* Line(int index) const { return lines_ + size_t(index) * lineLength_; }
};
