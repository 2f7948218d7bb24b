// The 3D and environment property handler of a voice: the game-audio requests the wave filter forwards
// for a stream, as kernel-streaming node properties whose node id names the listener instance. The 3D
// listener and speaker sets are tried first; anything else goes on to the voice's own sets: 3D buffer,
// EAX 2.0 and EAX 1.0 listener and buffer, identification and voice manager. The I3DL2 and ZoomFX sets
// are not served here.
#pragma once

#include "driver/engine/fx_eax_blocks.h"
#include "driver/engine/fx_listener3d.h"
#include "driver/engine/fx_unknown.h"
#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/portcls/ks.h"

class CFxEngine;

// {F6F2E8E0-D842-11D0-8F75-00C04FC28ACA}
inline constexpr IID IID_IFxPropertyHandler = {
    0xF6F2E8E0, 0xD842, 0x11D0, {0x8F, 0x75, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};

// Support flags.
inline constexpr ULONG kFxSupportGet = 1;
inline constexpr ULONG kFxSupportSet = 2;

class IFxPropertyHandler : public IFxUnknown {
 public:
  // Slot 3: up to `outSize` bytes into `out`; *returned gets the bytes written.
  virtual HRESULT GetProperty(const KSNODEPROPERTY* request, void* out, ULONG outSize, ULONG* returned) = 0;
  // Slot 4.
  virtual HRESULT SetProperty(const KSNODEPROPERTY* request, const void* value, ULONG size) = 0;
  // Slot 5: always S_OK; *flags gets get (1) and set (2).
  virtual HRESULT GetSupport(REFGUID set, ULONG id, ULONG* flags) = 0;

 protected:
  ~IFxPropertyHandler() = default;
};

// The handler's work, on an engine and a voice's 3D state (null for a handler not bound to a voice).
class CFxPropertyHandler {
 public:
  CFxPropertyHandler(CFxEngine* engine, CFxVoice3DState* voice) : engine_(engine), voice_(voice) {}
  void Attach(CFxVoice3DState* voice) { voice_ = voice; }

  HRESULT GetProperty(const KSNODEPROPERTY* request, void* out, ULONG outSize, ULONG* returned);
  HRESULT SetProperty(const KSNODEPROPERTY* request, const void* value, ULONG size);
  HRESULT GetSupport(REFGUID set, ULONG id, ULONG* flags) const;

  // Whether the voice renderer serves the environment sets.
  static bool EnvironmentSupported();

 private:
  HRESULT ListenerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned);
  HRESULT ListenerSet(const KSNODEPROPERTY& request, const void* value, ULONG size);
  HRESULT SpeakerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned);
  HRESULT SpeakerSet(const KSNODEPROPERTY& request, const void* value, ULONG size);
  HRESULT BufferGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned);
  HRESULT BufferSet(const KSNODEPROPERTY& request, const void* value, ULONG size);
  HRESULT Eax2ListenerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned);
  HRESULT Eax2ListenerSet(const KSNODEPROPERTY& request, const void* value, ULONG size);
  HRESULT Eax2BufferGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned);
  HRESULT Eax2BufferSet(const KSNODEPROPERTY& request, const void* value, ULONG size);
  HRESULT Eax1ListenerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned);
  HRESULT Eax1ListenerSet(const KSNODEPROPERTY& request, const void* value, ULONG size);
  HRESULT Eax1BufferGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned);
  HRESULT Eax1BufferSet(const KSNODEPROPERTY& request, const void* value, ULONG size);
  HRESULT IdentificationGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned);
  HRESULT IdentificationSet(const KSNODEPROPERTY& request, const void* value, ULONG size);
  HRESULT VoiceManagerGet(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned);
  HRESULT VoiceManagerSet(const KSNODEPROPERTY& request, const void* value, ULONG size);
  // Switches the engine's environment to the EAX 2.0 (or 1.0) model and finds its listener block's EAX
  // side; E_NOTIMPL without environment support, else the switch's failure.
  HRESULT EaxListener(bool eax2, IFxEaxListener** listener);
  // The voice's environment block of at least `model`, after the switch to that model.
  HRESULT EaxVoiceBlock(bool eax2, IFxEaxVoiceBlock** block);
  // Binds the voice to the request's listener instance and re-plans it.
  void RebindVoice(ULONG node);
  // Re-plans every voice bound to listener instance `node`.
  void ReplanListenerVoices(ULONG node);
  // The voice-side sets in dispatch order; E_NOTIMPL for a set none of them serves.
  HRESULT VoiceSide(const KSNODEPROPERTY& request, void* out, ULONG outSize, ULONG* returned, const void* value,
                    ULONG size, bool set);

  CFxEngine* engine_;
  CFxVoice3DState* voice_;
};

// The standalone handler: made with its engine, bound to a voice's 3D state later. It answers IUnknown and
// IID_IFxPropertyHandler.
class CFxStandalonePropertyHandler final
    : public CFxUnknown,
      public CFxForwardingInterface<CFxStandalonePropertyHandler, IFxPropertyHandler> {
 public:
  explicit CFxStandalonePropertyHandler(CFxEngine* engine) : CFxUnknown(nullptr), handler_(engine, nullptr) {}
  void Attach(CFxVoice3DState* voice) { handler_.Attach(voice); }

  HRESULT GetProperty(const KSNODEPROPERTY* request, void* out, ULONG outSize, ULONG* returned) override {
    return handler_.GetProperty(request, out, outSize, returned);
  }
  HRESULT SetProperty(const KSNODEPROPERTY* request, const void* value, ULONG size) override {
    return handler_.SetProperty(request, value, size);
  }
  HRESULT GetSupport(REFGUID set, ULONG id, ULONG* flags) override { return handler_.GetSupport(set, id, flags); }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override {
    if (iid == IID_IFxUnknown || iid == IID_IFxPropertyHandler) return FxAnswerInterface<IFxPropertyHandler>(this, result);
    *result = nullptr;
    return E_NOINTERFACE;
  }

 private:
  CFxPropertyHandler handler_;
};
