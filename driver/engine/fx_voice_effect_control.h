// The control interface of the voice-effect module that a capture filter's engine makes with
// IFxEngine::CreateVoiceEffect: pitch change and echo over 16-bit stereo, outside the render graph.
#pragma once

#include "driver/engine/fx_interfaces.h"

// {2B3F7187-9DD3-485A-90D3-5E54351BE5D1}
inline constexpr IID IID_IFxVoiceEffectControl = {
    0x2B3F7187, 0x9DD3, 0x485A, {0x90, 0xD3, 0x5E, 0x54, 0x35, 0x1B, 0xE5, 0xD1}};

class IFxVoiceEffectControl : public IFxUnknown {
 public:
  virtual HRESULT Enable(ULONG on) = 0;
  virtual HRESULT SetEchoSwitch(ULONG on) = 0;
  virtual HRESULT SetEchoLevel(LONG decibels16_16) = 0;
  virtual HRESULT SetEchoRecord(const FxI3dl2ListenerRecord* record) = 0;
  virtual HRESULT SetPitchSwitch(ULONG on) = 0;
  virtual HRESULT SetPitch(LONG semitones) = 0;
  virtual HRESULT ProcessPlanar16(SHORT* left, SHORT* right, ULONG reverb) = 0;
  virtual HRESULT ProcessInterleaved32(LONG* samples, ULONG frames, ULONG reverb) = 0;
  virtual HRESULT ProcessInterleaved16(SHORT* samples, ULONG frames, ULONG reverb) = 0;
  virtual HRESULT SetMode(ULONG mode) = 0;
  virtual HRESULT SelectPreset(ULONG preset) = 0;

 protected:
  ~IFxVoiceEffectControl() = default;
};
