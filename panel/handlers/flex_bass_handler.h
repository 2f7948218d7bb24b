// The bass management page of the speakers: the switch, the crossover frequency, the bass level and, per
// speaker pair, whether the speakers are large (full range) or small (their bass goes to the subwoofer).
#pragma once

#include <cstdint>
#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

// The keys of the bass management page, for the pages and their start-up defaults.
namespace flex_bass_keys {
inline constexpr char16_t kSwitchKey[] = u"Enable_BM_GFX";
inline constexpr char16_t kFrequencyKey[] = u"BM_Slider_Frequency";
inline constexpr char16_t kLevelKey[] = u"BM_Slider_BassLevel";
inline constexpr char16_t kLargeKey[] = u"BM_LargeSpeaker";
}  // namespace flex_bass_keys

class IFlexBassHandler {
 public:
  virtual BOOL SetEnable(int on) = 0;
  virtual BOOL SetFrequency(int value) = 0;
  virtual BOOL SetBassLevel(int level) = 0;
  virtual BOOL SetFrontLarge(int large) = 0;
  virtual BOOL SetSideLarge(int large) = 0;
  virtual BOOL SetBackLarge(int large) = 0;
  virtual BOOL SetCenterLarge(int large) = 0;

 protected:
  ~IFlexBassHandler() = default;
};

// One speaker of the page: its small and large pictures and its bit of the channel mask.
struct FlexBassSpeaker {
  const char16_t* small;
  const char16_t* large;
  uint32_t maskBit;
};
inline constexpr int kFlexBassSpeakers = 7;
extern const FlexBassSpeaker kFlexBassSpeakerTable[kFlexBassSpeakers];
// Whether the speaker of that index is there at that channel count.
bool FlexBassSpeakerPresent(int index, int channels);

class CFlexBassHandler : public CBaseHandler, public IFlexBassHandler {
 public:
  CFlexBassHandler() : CBaseHandler(u"FlexBassHandler") {}

  // ---- IFlexBassHandler ----
  BOOL SetEnable(int on) override;
  BOOL SetFrequency(int value) override;
  BOOL SetBassLevel(int level) override;
  BOOL SetFrontLarge(int large) override;
  BOOL SetSideLarge(int large) override;
  BOOL SetBackLarge(int large) override;
  BOOL SetCenterLarge(int large) override;

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  void OnComboBoxSelChange(const std::u16string& name, int index) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  void LoadFromDriver();
  BOOL SetLargeSpeaker(int index, int large);
  // Writes the defaults on the endpoint when its switch cannot be read.
  static void EnsureEndpointDefaults(int code);

 private:
  void Report(LPCWSTR key, BOOL bStatus);
  void ShowSpeaker(int index, BOOL redraw);
  void ShowValue(const char16_t* box, int value, BOOL redraw);

  int m_nFrequency = 100;
  int m_nBassLevel = 0;
  int m_nEnabled = 0;
  int m_bLarge[kFlexBassSpeakers] = {};
  int m_nChannels = 2;
};
