// What the engine needs of a mixer voice. The voice renderer supplies the concrete voice (its PCM voice)
// through a maker; until one is registered, the engine's voice makers cannot make a voice.
#pragma once

#include "driver/engine/fx_interfaces.h"
#include "driver/engine/fx_unknown.h"
#include "platform/base/wave_format.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxEngine;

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

  CFxEngine* Engine() const { return engine_; }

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
