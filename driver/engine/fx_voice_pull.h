// The interfaces between a voice's source and the node that reads it: what the engine's splitter and the
// 3D renderer's nodes both speak. Slots are numbered from 0 (the three IFxUnknown operations); the methods
// stand in slot order and placeholders keep the numbering.
#pragma once

#include "driver/engine/fx_unknown.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class IFxVoice3DNode;

// What a voice node reads: float lines in 16-bit units at the node's rate.
class IFxVoicePull : public IFxUnknown {
 public:
  // Slot 3: a mono voice fills the float line `out`; other voices fill the array of lines (float* const*)
  // `out`, one per output channel in node order.
  virtual NTSTATUS Pull(void* out, ULONG count) = 0;
  // Slot 4: the node made for the voice, or null when it goes.
  virtual NTSTATUS Connect(IFxVoice3DNode* node) = 0;
  virtual NTSTATUS Reserved5() { return STATUS_SUCCESS; }
  virtual NTSTATUS Reserved6() { return STATUS_SUCCESS; }
  virtual NTSTATUS Reserved7() { return STATUS_SUCCESS; }
  // Slot 8: a direct stereo voice fills both lines and their mean.
  virtual NTSTATUS PullStereo(float* mono, float* left, float* right, ULONG count) = 0;
  virtual NTSTATUS Reserved9() { return STATUS_SUCCESS; }

 protected:
  ~IFxVoicePull() = default;
};

// The voice's control of its node. Gains are 16.16, 0xFFFF unity.
class IFxVoice3DNode : public IFxUnknown {
 public:
  virtual HRESULT Start() = 0;                             // slot 3
  virtual HRESULT Stop() = 0;                              // slot 4
  virtual HRESULT Forward(ULONG a, ULONG b, ULONG c) = 0;  // slot 5: answers 0
  virtual HRESULT Reserved6() { return E_NOTIMPL; }
  virtual HRESULT SetVolumes(const LONG gains[2]) = 0;     // slot 7: the front pair
  // Slot 8: the play position in frames of 44.1 kHz.
  virtual HRESULT GetPosition(ULONG* position) = 0;
  virtual HRESULT Reserved9() { return E_NOTIMPL; }
  virtual HRESULT Pause() = 0;                             // slot 10
  virtual HRESULT Resume(IFxVoice3DNode* other) = 0;       // slot 11
  virtual HRESULT Reserved12() { return 1; }
  // Slot 13: one output channel, or the source's channels with index -1.
  virtual HRESULT SetChannelVolume(LONG index, ULONG gainQ16) = 0;

 protected:
  ~IFxVoice3DNode() = default;
};
