// What the engine needs of a mixer voice. The voice renderer supplies the concrete voice (its PCM voice)
// through a maker; until one is registered, the engine's voice makers cannot make a voice.
#pragma once

#include "driver/engine/fx_interfaces.h"
#include "driver/engine/fx_unknown.h"
#include "platform/base/wave_format.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxEngine;
class CFxMixNode;
// The voice's pull interface, through which its node reads it (defined by the voice renderer).
class IFxVoicePull;

// {5A0C6E31-2F4B-4C8E-9D27-61B3E0A4C715}: the stream source a voice reads. The object handed to the
// engine's voice makers answers it through its query.
inline constexpr IID IID_IFxStreamSource = {
    0x5A0C6E31, 0x2F4B, 0x4C8E, {0x9D, 0x27, 0x61, 0xB3, 0xE0, 0xA4, 0xC7, 0x15}};

class IFxStreamSource : public IFxUnknown {
 public:
  // Slot 3: exactly `frames` frames of the stream's format at `buffer`, silence where it has no data.
  virtual void Read(void* buffer, ULONG frames) = 0;
  // Slot 4: the voice that reads the source (null when it goes).
  virtual HRESULT SetVoice(IFxUnknown* voice) = 0;

 protected:
  ~IFxStreamSource() = default;
};

// Run states of a voice as the slot tables see them.
inline constexpr ULONG kFxVoiceNew = 0;
inline constexpr ULONG kFxVoiceRunning = 1;
inline constexpr ULONG kFxVoiceStopped = 2;

// Kinds the engine's makers give a voice.
inline constexpr ULONG kFxVoiceKindOther = 0;
inline constexpr ULONG kFxVoiceKindMultichannel = 1;
inline constexpr ULONG kFxVoiceKindStereo = 2;

class CFxVoice : public CFxUnknown {
 public:
  // The voice is bound to `engine`; `outer` null makes it its own outer unknown.
  CFxVoice(CFxEngine* engine, IFxUnknown* outer) : CFxUnknown(outer), engine_(engine) {}

  // Clears *result; keeps the source, the flags and the kind; copies the format; joins the engine's voice
  // list and takes a voice slot (FX_E_UNSUPPORTED when refused); then stores the voice's main interface in
  // *result with a reference and answers the result of connecting to the source. On failure the caller
  // destroys the voice.
  virtual HRESULT Init(void** result, IFxPull* source, const WAVEFORMATEX* format, ULONG flags3D,
                       ULONG secondFlag, ULONGLONG value64, ULONG value32, ULONG kind) = 0;
  // Deletes the voice's per-voice environment block.
  virtual void ReleaseSource() = 0;

  // Takes the voice's node on the right mix (0), or answers why not.
  virtual HRESULT UpdateRouting(ULONG force) { return FX_E_UNSUPPORTED; }
  // Gives up the node and its slot.
  virtual void ReleaseOutput() {}
  // The engine takes the voice's slot: it stops as if the application had stopped it.
  virtual void Suspend() {}
  // The weight by which a slot policy picks the voice to give up (smaller goes first).
  virtual ULONG GetPriority() { return 0; }

  CFxEngine* Engine() const { return engine_; }

  ULONG is3D = 0;
  ULONG runState = kFxVoiceNew;
  // Slot use counted in the engine's tables; the voice sits in its kind's table while it is non-zero.
  ULONG slotUse = 0;
  // Written by the voice manager; a larger value is given up first.
  ULONG managerPriority = 0;
  // The voice manager's state word, which its requests read.
  ULONG managerState = 0;

  // The engine's voice list runs through every voice.
  CFxVoice* nextVoice = nullptr;
  CFxVoice* previousVoice = nullptr;

 protected:
  CFxEngine* engine_;
};

// Makes a voice bound to `engine` in an FxAlloc block, or answers null when the block cannot be had.
using FxVoiceMaker = CFxVoice* (*)(CFxEngine* engine, IFxUnknown* outer);

// The voice renderer registers its maker once; null unregisters it.
void SetFxVoiceMaker(FxVoiceMaker maker);
FxVoiceMaker GetFxVoiceMaker();

// Makes a voice's node on `mix` for a checked format and answers it connected to the voice (the voice's
// pull interface receives it); the voice renderer registers it.
using FxVoiceNodeMaker = HRESULT (*)(CFxMixNode* mix, IFxVoicePull* source, const WAVEFORMATEX* format,
                                     ULONG spatial, ULONG outputChannels);
void SetFxVoiceNodeMaker(FxVoiceNodeMaker maker);
FxVoiceNodeMaker GetFxVoiceNodeMaker();
