// The interfaces between a mixer voice and its voice node beyond the pull and node interfaces. Slots are
// numbered from 0 (the three IFxUnknown operations); the methods stand in slot order and placeholders keep
// the numbering.
#pragma once

#include "driver/engine/fx_node.h"
#include "driver/engine/fx_unknown.h"
#include "driver/engine/fx_voice_pull.h"
#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/base/wave_format.h"

class CFxVoiceNode;

// {B9FF62A3-C1BC-11D2-8E38-00A0C99CFEB4}: the node's pan interface.
inline constexpr IID IID_IFxVoicePan = {
    0xB9FF62A3, 0xC1BC, 0x11D2, {0x8E, 0x38, 0x00, 0xA0, 0xC9, 0x9C, 0xFE, 0xB4}};
// {F289CF21-C5D5-11D3-AF00-0050044F07BE}: the voice's format interface.
inline constexpr IID IID_IFxVoiceFormat = {
    0xF289CF21, 0xC5D5, 0x11D3, {0xAF, 0x00, 0x00, 0x50, 0x04, 0x4F, 0x07, 0xBE}};

// The node's pan interface: angles in whole degrees, delays in samples (0 to 64), gains 16.16.
class IFxVoicePan : public IFxUnknown {
 public:
  virtual HRESULT SetPan(LONG azimuth, LONG elevation, ULONG delayLeft, ULONG delayRight, ULONG gainLeft,
                         ULONG gainRight, ULONG frontWeight, ULONG rearWeight) = 0;

 protected:
  ~IFxVoicePan() = default;
};

// The mixer voice's operations, as its creator drives it. Volumes are 16.16, 0xFFFF unity.
class IFxMixerVoice : public IFxUnknown {
 public:
  virtual HRESULT Run() = 0;                                      // slot 3
  virtual HRESULT Stop() = 0;                                     // slot 4
  virtual HRESULT ForwardToNode(ULONG a, ULONG b, ULONG c) = 0;   // slot 5
  virtual HRESULT SetFrequency(ULONG rate) = 0;                   // slot 6
  virtual HRESULT SetVolumes(const LONG volumes[2]) = 0;          // slot 7
  // Slot 8: the play position in source bytes.
  virtual HRESULT GetPosition(ULONG* position) = 0;
  virtual HRESULT Reserved9() { return E_NOTIMPL; }
  virtual HRESULT Reserved10() { return E_NOTIMPL; }
  virtual HRESULT Reserved11() { return E_NOTIMPL; }
  virtual ULONG IsConnected() = 0;                                // slot 12
  // Slot 13: one source channel, or every one with index -1.
  virtual HRESULT SetChannelVolume(LONG index, ULONG volume) = 0;
  virtual HRESULT UpdateRouting(ULONG force) = 0;                 // slot 14

 protected:
  ~IFxMixerVoice() = default;
};

// The voice's format interface.
class IFxVoiceFormat : public IFxUnknown {
 public:
  // Slot 3: the first 24 bytes of a new format; refused while the voice runs.
  virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;

 protected:
  ~IFxVoiceFormat() = default;
};

// SetFormat on a running voice.
inline constexpr HRESULT FX_E_VOICE_RUNNING = (HRESULT)0x88780032;

// The voice's environment send node, as the voice drives it. The send node keeps a filtered send copy of
// each block for the environment mix and gives the voice its direct copy back.
class IFxVoiceSend {
 public:
  virtual void Reset() = 0;
  // 1, or 0 when its buffers cannot be had.
  virtual ULONG Setup(ULONG rate, ULONG blockFrames, ULONG channelMode) = 0;
  // `direct` receives the direct copy of `input` (they may be the same line).
  virtual void Render(float* direct, float* input, ULONG count) = 0;
  virtual void SetPending() = 0;
  virtual void ClearPending() = 0;
  // What the environment mix links.
  virtual IFxPull* PullInterface() = 0;
  // The node the voice's environment block sets gains and filters on; null when it takes none.
  virtual CFxVoiceNode* VoiceNode() { return nullptr; }
  virtual void Destroy() = 0;

 protected:
  ~IFxVoiceSend() = default;
};

// The 3D renderer registers the maker of its send node; without one voices do not send.
using FxVoiceSendMaker = IFxVoiceSend* (*)();
void SetFxVoiceSendMaker(FxVoiceSendMaker maker);
FxVoiceSendMaker GetFxVoiceSendMaker();
