// The stereo module: a second stereo stream into the render node. Kind 1 sits before the effects (16-bit
// stereo at 44.1 or 48 kHz, added into the work buffers); kind 0 after them (at the output rate, written
// with left and right gains into the lines the render node adds to what it wrote out). Each pull asks the
// source for one block of interleaved stereo first.
#pragma once

#include "driver/engine/fx_node.h"
#include "driver/engine/fx_unknown.h"
#include "platform/base/types.h"
#include "platform/base/wave_format.h"

class CFxEngine;
class CFxParams;

inline constexpr ULONG kFxStereoOutputKind = 0;
inline constexpr ULONG kFxStereoInputKind = 1;

class CFxStereoModule final : public CFxUnknown,
                              public CFxForwardingInterface<CFxStereoModule, IFxNode>,
                              public CFxForwardingInterface<CFxStereoModule, IFxPull> {
 public:
  // Frames per source block by the stream rate: 128 up to 48 kHz, 256 at 96 kHz, 512 otherwise.
  static ULONG BlockFramesFor(ULONG rate);

  CFxStereoModule();
  ~CFxStereoModule() override;

  // E_INVALIDARG without an engine or a source, E_OUTOFMEMORY without its block; registers in the engine's slot of
  // its kind and answers its node interface (with a reference) and the source's Connect with it.
  HRESULT Init(IFxNode** node, IFxPull* source, CFxEngine* engine, ULONG kind, const WAVEFORMATEX& format);
  // Channel 1 left, 2 right; level 0..65535 of unity.
  void SetGain(ULONG channel, ULONG level);

  // Pull interface.
  NTSTATUS Connect(IFxNode* consumer) override;
  NTSTATUS PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float* backLeft, float* backRight,
                    ULONG* backFlag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                   ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, ULONG frames,
                   ULONG firstPass) override;
  NTSTATUS PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float* centre, float* lfe,
                     ULONG* centreFlag, float* backLeft, float* backRight, ULONG* backFlag, float* sideLeft,
                     float* sideRight, ULONG* sideFlag, ULONG frames, ULONG firstPass) override;

  // The engine goes before a module its callers still hold.
  void ForgetEngine() {
    engine_ = nullptr;
    params_ = nullptr;
  }
  ULONG Kind() const { return kind_; }
  double LeftGain() const { return leftGain_; }
  double RightGain() const { return rightGain_; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  // Where one output pair goes: its lines (null: absent) and the weight of the stereo signal in it.
  struct Pair {
    float* left;
    float* right;
    float weight;
  };
  // Kind 1: the stereo signal added into each pair, and the mean into the centre when there is one.
  NTSTATUS AddInto(const Pair* pairs, ULONG pairCount, float* centre, ULONG frames);
  // Runs perFrame(frame, left, right) over `frames` source frames, fetched block by block.
  template <class PerFrame>
  NTSTATUS ForEachFrame(ULONG frames, PerFrame perFrame);
  // Fetches `frames` (at most a block) from the source into the block.
  bool Fetch(ULONG frames);
  LONG Sample(ULONG frame, ULONG channel) const;

  CFxEngine* engine_ = nullptr;
  CFxParams* params_ = nullptr;
  IFxPull* source_ = nullptr;
  IFxNode* consumer_ = nullptr;  // not referenced
  BYTE* blockStorage_ = nullptr;
  BYTE* block_ = nullptr;  // 8-byte aligned
  ULONG blockFrames_ = 0;
  ULONG sampleBits_ = 16;
  ULONG kind_ = kFxStereoOutputKind;
  double leftGain_ = 1.0;
  double rightGain_ = 1.0;
};
