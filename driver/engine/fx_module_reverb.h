// The echo reverb of the engine's two effect modules, as the modules drive it: each 128-frame stereo block
// goes down to mono, through a voice's environment send into the environment reverb, and comes back as the
// reverberation alone or mixed with the dry signal. The reverb belongs to the voice renderer, which
// registers its maker; without one a module's reverb cannot be initialised.
#pragma once

#include "driver/engine/fx_eax_blocks.h"
#include "driver/engine/fx_interfaces.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

class CFxEngine;

inline constexpr ULONG kFxModuleBlockFrames = 128;
// A module level (Q14) of unity.
inline constexpr ULONG kFxModuleUnityLevel = 16384;

class IFxModuleReverb {
 public:
  virtual ~IFxModuleReverb() = default;

  // S_OK, or E_OUTOFMEMORY when any part of the chain cannot be made.
  virtual HRESULT Init(CFxEngine* engine) = 0;
  // One block of kFxModuleBlockFrames samples per side, in place. With `mix` the output is 7/8 of dry plus
  // wet, without it the wet signal alone. Floats are in 16-bit scale.
  virtual void Process16(SHORT* left, SHORT* right, ULONG mix) = 0;
  virtual void ProcessFloat(float* left, float* right, ULONG mix) = 0;
  // A preset environment for the listener, taken at the next block.
  virtual void ApplyPreset(const FxI3dl2ListenerRecord& record) = 0;
  // The send level of the voice (0x7FFF the environment default); E_FAIL before Init.
  virtual HRESULT SetLevel(LONG level) = 0;

  // The listener block's EAX 2.0 writers by listener property id (1 all parameters, 2 room ... 11
  // environment ... 15 flags); `value` holds the property's 32-bit value or, for id 1, the 56-byte record.
  virtual void WriteListener(ULONG property, const void* value) = 0;
  virtual void CommitListener() = 0;
  virtual void ApplyListener() = 0;
  // Drops what the listener block has pending (the environment form starts over).
  virtual void ClearListenerPending() = 0;

  virtual void Destroy() = 0;
};

// EAX 2.0 listener property ids the modules pass on.
inline constexpr ULONG kFxEax2ListenerAll = 1;
inline constexpr ULONG kFxEax2ListenerEnvironment = 11;
inline constexpr ULONG kFxEax2ListenerFlags = 15;

using FxModuleReverbMaker = IFxModuleReverb* (*)();
// The renderer registers its maker once; null unregisters it.
void SetFxModuleReverbMaker(FxModuleReverbMaker maker);
FxModuleReverbMaker GetFxModuleReverbMaker();

// A decibel level (16.16) as a module level: the engine's Q10 gain x 16, 65535 above a Q10 gain of 4095.
ULONG FxModuleLevel(LONG decibels16_16);

// The modules' reverb rows (I3DL2 form); rows past the last count as the last.
inline constexpr ULONG kFxModuleReverbRows = 4;
const FxI3dl2ListenerRecord& FxModuleReverbRow(ULONG row);

// Semitones of the modules' five pitch presets.
inline constexpr ULONG kFxModulePitchPresets = 5;
inline constexpr LONG kFxModulePitchPreset[kFxModulePitchPresets] = {0, -6, 10, -3, 5};
