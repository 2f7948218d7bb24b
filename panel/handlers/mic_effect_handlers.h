// The microphone's effect pages: echo cancellation, beamforming with the microphone array, two-microphone
// noise cancellation (which excludes the other two) and the microphone boost. Each page is its own class
// on the driver instance's current endpoint.
#pragma once

#include <cstdint>
#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

// The keys of the microphone's effect pages, for the pages and their start-up defaults.
namespace mic_effect_keys {
inline constexpr char16_t kAecKey[] = u"Enable_AEC_LFX";
inline constexpr char16_t kEncKey[] = u"Enable_ENC_LFX";
inline constexpr char16_t kBeamKey[] = u"Enable_MICARRAY_LFX";
inline constexpr char16_t kBoostKey[] = u"BoostControl";
}  // namespace mic_effect_keys

class IMicInAECHandler {
 public:
  // Writes the switch; on success, switching on turns noise cancellation off. The name is not used.
  virtual BOOL SetAEC(const std::u16string& name, BOOL on) = 0;

 protected:
  ~IMicInAECHandler() = default;
};

class IMicInENCHandler {
 public:
  // Writes the switch; on success, switching on turns echo cancellation and beamforming off.
  virtual BOOL SetENC(const std::u16string& name, BOOL on) = 0;

 protected:
  ~IMicInENCHandler() = default;
};

class IMicInBeamFormingHandler {
 public:
  // Does nothing; answers 0.
  virtual int BeamFormingCommand() = 0;

 protected:
  ~IMicInBeamFormingHandler() = default;
};

class IMicInBoostHandler {
 public:
  virtual BOOL SetBoost(float pos) = 0;

 protected:
  ~IMicInBoostHandler() = default;
};

class CMicInAECHandler : public CBaseHandler, public IMicInAECHandler {
 public:
  CMicInAECHandler() : CBaseHandler(u"MicInAECHandler") {}

  BOOL SetAEC(const std::u16string& name, BOOL on) override;
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  static void EnsureEndpointDefaults(int code);

  // The switch state every echo-cancellation page shares.
  static BOOL IsOn();
};

class CMicInENCHandler : public CBaseHandler, public IMicInENCHandler {
 public:
  CMicInENCHandler() : CBaseHandler(u"MicInENCHandler") {}

  BOOL SetENC(const std::u16string& name, BOOL on) override;
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  static void EnsureEndpointDefaults(int code);

  // The switch state every noise-cancellation page shares.
  static BOOL IsOn();
};

class CMicInBeamFormingHandler : public CBaseHandler, public IMicInBeamFormingHandler {
 public:
  CMicInBeamFormingHandler() : CBaseHandler(u"MicInBeamForming") {}

  int BeamFormingCommand() override { return 0; }
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  static void EnsureEndpointDefaults(int code);

  int32_t IsBeamFormingOn() const { return beamFormingOn; }

 private:
  int32_t beamFormingOn = 0;
};

class CMicInBoostHandler : public CBaseHandler, public IMicInBoostHandler {
 public:
  CMicInBoostHandler() : CBaseHandler(u"MicInBoostHandler") {}

  BOOL SetBoost(float pos) override;
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;
  static void EnsureEndpointDefaults(int code);

  int32_t BoostValue() const { return boostValue; }

 private:
  // Decibel mode from Vista on, the plain switch before.
  static BOOL IsDecibelMode();

  int32_t boostValue = 0;
  int32_t boostMax = 20;
  int32_t boostMin = 0;
  int32_t boostStep = 20;
};
