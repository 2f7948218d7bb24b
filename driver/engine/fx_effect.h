// Block effects of the engine's surround path and the handles through which effects own one another.
//
// Audio reaches an effect as an array of channel pointers (32-bit float, not interleaved) and a frame
// count; six-channel arrays are front left, front right, centre, LFE, surround left, surround right.
// Effects allocate only when created or configured; a failed allocation sets the error state for good.
// Setters only store a value and set a change-flag bit; `UpdateParams` re-derives from them, and a leaf
// effect runs it at the start of its processing call. One effect tree is driven by one caller at a time.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/wave_format.h"
#include "platform/base/types.h"

// The nine operations every effect has, with the format and frame-count state they keep.
class CFxEffectBase {
 public:
  FX_ALLOCATED_CLASS

  static constexpr ULONG kDefaultFrames = 128;
  static constexpr LONG kDefaultEnable = 2;

  CFxEffectBase();
  virtual ~CFxEffectBase() = default;
  CFxEffectBase(const CFxEffectBase&) = delete;
  CFxEffectBase& operator=(const CFxEffectBase&) = delete;

  virtual void SetMaxFrames(ULONG frames);
  virtual ULONG GetMaxFrames();
  // Takes the record as both the input and the output format; 0, or -1 when a derived class refuses it.
  virtual LONG SetFormat(const WAVEFORMATEXTENSIBLE* format);
  virtual const WAVEFORMATEXTENSIBLE* GetOutputFormat();
  virtual const WAVEFORMATEXTENSIBLE* GetInputFormat();
  virtual void SetEnable(LONG enable);
  virtual LONG GetEnable();
  // 1 when coefficients were re-derived, else 0; clears the change flags.
  virtual LONG UpdateParams();

  ULONG ChangeFlags() const { return changeFlags_; }
  // -1 until a format has been accepted and after a refused one, else 0.
  LONG FormatState() const { return formatState_; }

 protected:
  ULONG maxFrames_ = kDefaultFrames;
  ULONG blockFrames_ = kDefaultFrames;
  WAVEFORMATEXTENSIBLE inputFormat_;
  WAVEFORMATEXTENSIBLE outputFormat_;
  ULONG changeFlags_ = 0;
  LONG enable_ = kDefaultEnable;  // stored and returned only
  LONG formatState_ = -1;
};

class CFxEffect : public CFxEffectBase {
 public:
  // Class hooks: 11 and 12 run one block of a block effect (own buffers, caller's buffers); 13 and 14 are
  // the band filter's filtering and the toolkit's in-place transform. 9 and 10 have no use.
  virtual LONG Hook9();
  virtual LONG Hook10();
  virtual LONG Hook11(float* const* inputBlocks, float* const* outputBlocks);
  virtual LONG Hook12(float* const* blocks);
  virtual LONG Hook13(float* first, float* second, LONG count);
  virtual LONG Hook14(float* data, LONG count);

  // Frames processed. Every effect answers 0 without touching the buffers while its error or format state
  // is set; the base processes nothing.
  virtual ULONG Process(float* const* input, float* const* output, ULONG frames);
  virtual ULONG ProcessInPlace(float* const* channels, ULONG frames);
  // Own UpdateParams first, plus UpdateAll of every sub-effect in use: how many effects of the tree
  // re-derived something.
  virtual LONG UpdateAll();
  // Six channels to two: L = (0.707 C + FL + 0.707 LFE + SL) x 1.414 / 2.707, R likewise with FR and SR.
  // All six inputs of a frame are read before it is written, so the output may be the input.
  virtual ULONG DownmixSixToStereo(float* const* input, float* const* output, ULONG frames);
  virtual ULONG DownmixSixToStereoInPlace(float* const* channels, ULONG frames);
  // Copies input channel i to output channel i for the channels both formats have and zeroes the further
  // output channels.
  virtual ULONG PassThrough(float* const* input, float* const* output, ULONG frames);

  // 0, or -1 for good once an allocation of the effect failed.
  LONG ErrorState() const { return errorState_; }

 protected:
  LONG errorState_ = 0;
};

// A two-word handle that forwards to an effect (its implementation) and answers harmlessly without one:
// 0 from every forwarder, null from the format getters, -1 from SetFormat. Destroying this handle leaves
// the implementation alone.
class CFxEffectHandle {
 public:
  FX_ALLOCATED_CLASS

  explicit CFxEffectHandle(CFxEffect* implementation = nullptr) : implementation_(implementation) {}
  virtual ~CFxEffectHandle() = default;
  CFxEffectHandle(const CFxEffectHandle&) = delete;
  CFxEffectHandle& operator=(const CFxEffectHandle&) = delete;

  LONG Hook13(float* first, float* second, LONG count);
  LONG Hook14(float* data, LONG count);
  ULONG Process(float* const* input, float* const* output, ULONG frames);
  ULONG ProcessInPlace(float* const* channels, ULONG frames);
  // 0 when the implementation took the format, else -1.
  LONG SetFormat(const WAVEFORMATEXTENSIBLE* format);
  LONG UpdateAll();
  const WAVEFORMATEXTENSIBLE* GetOutputFormat();
  const WAVEFORMATEXTENSIBLE* GetInputFormat();

  CFxEffect* Implementation() const { return implementation_; }

 protected:
  CFxEffect* implementation_;
};

// The base of the typed handles: the handle owns its implementation, which its constructor made (null when
// that failed), and destroys it first.
class CFxOwningEffectHandle : public CFxEffectHandle {
 public:
  explicit CFxOwningEffectHandle(CFxEffect* implementation) : CFxEffectHandle(implementation) {}
  ~CFxOwningEffectHandle() override { delete implementation_; }
};
