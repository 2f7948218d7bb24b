// The Ultra PC II pages: a master switch, the surround stage's output mode, six effect switches with their
// level sliders, the Game, Music and Movie defaults the configuration DLL supplies, a reset, an information
// dialog and an exit. The handler keeps its own copy of every setting and refreshes the whole page after
// every click and slider move.
#pragma once

#include <cstdint>
#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

// The defaults record the configuration DLL answers for a profile.
inline constexpr int kUltraPCIIDefaultsBytes = 628;

// Profile indices of the defaults query.
enum UltraPCIIProfile : int32_t {
  kUltraMovieSpeakers = 0,
  kUltraMovieHeadphones = 1,
  kUltraMusicSpeakers = 2,
  kUltraMusicHeadphones = 3,
  kUltraGameSpeakers = 4,
  kUltraGameHeadphones = 5,
};

// The settings copy, in the driver's order of members.
struct UltraPCIISettings {
  int32_t enable = 0;
  int32_t leq = 0;
  int32_t boost = 0;
  int32_t symmetry = 0;
  int32_t s2 = 0;
  int32_t bass = 0;
  int32_t ade = 0;
  float leqLow = 0;
  float leqHigh = 0;
  int32_t boostLevel = 0;
  float voiceGain = 0;
  float stageExpansion = 0;
  float bassLevel = 0;
  int32_t s2Mode = 0;
};

class CDTSUltraPCIIHandler : public CBaseHandler {
 public:
  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  // ---- The family's own operations ----
  virtual BOOL ToggleEnable();
  virtual BOOL SetS2Mode(int mode);
  virtual BOOL ToggleLEQ();
  virtual BOOL SetLEQLowLevel(float level);
  virtual BOOL SetLEQHighLevel(float level);
  virtual BOOL ToggleSymmetry();
  virtual BOOL ToggleBoost();
  virtual BOOL SetBoostLevel(float level);
  virtual BOOL ToggleADE();
  virtual BOOL ToggleS2();
  virtual BOOL SetS2VoiceGain(float level);
  virtual BOOL SetS2StageExpansion(float level);
  virtual BOOL ToggleBass();
  virtual BOOL SetBassLevel(float level);
  virtual void Reset();
  virtual void ShowAbout();
  virtual void SelectGame();
  virtual void SelectMusic();
  virtual void SelectMovie();
  virtual void LoadDefaults(int32_t profile);
  virtual void Exit();

  void LoadFromDriver();
  const UltraPCIISettings& Settings() const { return m_settings; }

 protected:
  explicit CDTSUltraPCIIHandler(std::u16string name) : CBaseHandler(u"DTSUltraPCIIHandler") {
    m_strName = std::move(name);
  }

 private:
  // Flips the member, writes it as a switch and reports it on success.
  BOOL Toggle(int32_t* member, LPCWSTR key);
  // Writes a float level and keeps it only when the write went through.
  BOOL SetLevel(float* member, LPCWSTR key, float level);
  // The defaults profile of the endpoint for the speaker and headphone variant; -1 where none applies.
  int32_t ProfileFor(int32_t speakers, int32_t headphones);
  void Report(LPCWSTR key, BOOL status);

  UltraPCIISettings m_settings;
};

class CSpeakerDTSUltraPCIIHandler : public CDTSUltraPCIIHandler {
 public:
  CSpeakerDTSUltraPCIIHandler() : CDTSUltraPCIIHandler(u"SpeakerDTSUltraPCIIHandler") {}
};

class CHeadPhoneDTSUltraPCIIHandler : public CDTSUltraPCIIHandler {
 public:
  CHeadPhoneDTSUltraPCIIHandler() : CDTSUltraPCIIHandler(u"HeadPhoneDTSUltraPCIIHandler") {}
};

class CSPDIFOutDTSUltraPCIIHandler : public CDTSUltraPCIIHandler {
 public:
  CSPDIFOutDTSUltraPCIIHandler() : CDTSUltraPCIIHandler(u"SPDIFOutDTSUltraPCIIHandler") {}
};
