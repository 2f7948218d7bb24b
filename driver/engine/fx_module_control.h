// The interfaces of the engine's effect module (IFxEngine::CreateModule): its control interface and its
// EAX 2.0 listener interface, in slot order after the three IFxUnknown operations.
#pragma once

#include "driver/engine/fx_interfaces.h"

// {1A5B0823-EC6F-4836-B3C4-FB66C2B1C28A}
inline constexpr IID IID_IFxModuleControl = {
    0x1A5B0823, 0xEC6F, 0x4836, {0xB3, 0xC4, 0xFB, 0x66, 0xC2, 0xB1, 0xC2, 0x8A}};
// {697A90F8-D285-49B6-BF65-1944F2B39709}
inline constexpr IID IID_IFxModuleEaxListener = {
    0x697A90F8, 0xD285, 0x49B6, {0xBF, 0x65, 0x19, 0x44, 0xF2, 0xB3, 0x97, 0x09}};

// Module types: the listener's environment, a preset reverb with pitch, and two level-reverb types.
inline constexpr ULONG kFxModuleEnvironmentType = 0;
inline constexpr ULONG kFxModulePresetType = 1;
inline constexpr ULONG kFxModuleLevelType = 2;
inline constexpr ULONG kFxModuleLevelReverbType = 3;

class IFxModuleControl : public IFxUnknown {
 public:
  virtual HRESULT SetEnvironmentSwitch(ULONG on) = 0;
  virtual HRESULT SetReverbPresetSwitch(ULONG on) = 0;
  virtual HRESULT SelectReverbPreset(ULONG preset) = 0;
  virtual HRESULT SetPitchSwitch(ULONG on) = 0;
  virtual HRESULT SelectPitchPreset(ULONG preset) = 0;
  virtual HRESULT SetLevelReverbSwitch(ULONG on) = 0;
  virtual HRESULT SetLevel(LONG decibels16_16) = 0;
  virtual HRESULT SetType(ULONG type) = 0;
  // Float lines in 16-bit scale, one 128-frame block.
  virtual HRESULT ProcessPlanarFloat(float* left, float* right, ULONG frames, ULONG reverb) = 0;
  virtual HRESULT ProcessInterleaved32(LONG* samples, ULONG frames, ULONG reverb) = 0;
  virtual HRESULT ProcessInterleaved16(SHORT* samples, ULONG frames, ULONG reverb) = 0;

 protected:
  ~IFxModuleControl() = default;
};

// The published EAX 2.0 listener property order; every value is one 32-bit word.
class IFxModuleEaxListener : public IFxUnknown {
 public:
  virtual HRESULT SetAllParameters(const void* record56) = 0;
  virtual HRESULT SetRoom(LONG value) = 0;
  virtual HRESULT SetRoomHF(LONG value) = 0;
  virtual HRESULT SetRoomRolloffFactor(FLOAT value) = 0;
  virtual HRESULT SetDecayTime(FLOAT value) = 0;
  virtual HRESULT SetDecayHFRatio(FLOAT value) = 0;
  virtual HRESULT SetReflections(LONG value) = 0;
  virtual HRESULT SetReflectionsDelay(FLOAT value) = 0;
  virtual HRESULT SetReverb(LONG value) = 0;
  virtual HRESULT SetReverbDelay(FLOAT value) = 0;
  virtual HRESULT SetEnvironment(ULONG value) = 0;
  virtual HRESULT SetEnvironmentSize(FLOAT value) = 0;
  virtual HRESULT SetEnvironmentDiffusion(FLOAT value) = 0;
  virtual HRESULT SetAirAbsorptionHF(FLOAT value) = 0;
  virtual HRESULT SetFlags(ULONG value) = 0;
  virtual HRESULT CommitDeferredSettings() = 0;
  virtual HRESULT Apply() = 0;

 protected:
  ~IFxModuleEaxListener() = default;
};
