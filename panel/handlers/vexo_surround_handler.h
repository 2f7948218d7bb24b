// The virtual surround pages: the headphone/speaker virtualiser switched on in its headphone mode (room
// size) or in its speaker mode (sound field expansion and the speaker angle, enabled with the switch),
// channel copy, and the speaker test of all eight virtual channels. Both work on two-channel endpoints only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

class CSpeakerTestPlayer;

// What both virtual surround families share: driver reads and writes on the current endpoint, reports to
// the main handler, and the speaker test with the page as the player's listener.
class CVexoSurroundPage : public CBaseHandler {
 public:
  void OnDestroy() override;
  void OnSoundPlayStarted(int channel) override;
  void OnSoundPlayStopped(int channel) override;

 protected:
  explicit CVexoSurroundPage(std::u16string name) : CBaseHandler(std::move(name)) {}

  CSpeakerTestPlayer* Player();
  // The test controls shared by both families: "BtnSpeakerTest", the pictures and "ChannelsSetting".
  // FALSE when the name is none of them.
  BOOL OnTestButton(const std::u16string& name);
  // The switch's common path after its flip: write, then the off or on side, refresh and the reports.
  BOOL ApplySwitch(int32_t enabled, int32_t modeWhenOn);
  BOOL ReadInt(LPCWSTR key, int32_t* value, int remember);
  BOOL WriteInt(LPCWSTR key, int32_t value);
  // The channel count as a 16-bit value; 0 when the read fails.
  int ReadChannelCount();
  void Report(LPCWSTR key, BOOL bStatus);
  void SetCheck(const std::u16string& name, BOOL checked, BOOL redraw);
  void SetVisible(const std::u16string& name, BOOL visible);
  void SetEnabled(const std::u16string& name, BOOL enabled);
  void RedrawPage();
  // The difference test shared by both families, over the mode keys after the switch.
  BOOL DiffersFromCache(std::initializer_list<LPCWSTR> keys);
};

class IVexoSurroundHeadPhoneHandler {
 public:
  virtual BOOL ToggleEnable() = 0;
  virtual BOOL SetRoomSize(int size) = 0;

 protected:
  ~IVexoSurroundHeadPhoneHandler() = default;
};

class CVexoSurroundHeadPhoneHandler : public CVexoSurroundPage, public IVexoSurroundHeadPhoneHandler {
 public:
  // ---- IVexoSurroundHeadPhoneHandler ----
  BOOL ToggleEnable() override;
  BOOL SetRoomSize(int size) override;
  BOOL ToggleChannelCopy();

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL IsControlVisible(const std::u16string& name) override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  BOOL OnButtonClick(const std::u16string& name) override;

  void Refresh();
  static void EnsureEndpointDefaults(int code);

  int32_t IsEnabled() const { return m_nEnabled; }

 protected:
  explicit CVexoSurroundHeadPhoneHandler(std::u16string name) : CVexoSurroundPage(std::move(name)) {}

 private:
  void SelectRoom(int32_t size, BOOL redraw);

  int32_t m_nEnabled = 1;
  int32_t m_nChannelCopy = 1;
};

class CHeadPhoneVexoSurroundHeadPhoneHandler : public CVexoSurroundHeadPhoneHandler {
 public:
  CHeadPhoneVexoSurroundHeadPhoneHandler() : CVexoSurroundHeadPhoneHandler(u"HeadPhoneVexoSurroundHeadPhoneHandler") {}
};

class CSpeakerVexoSurroundHeadPhoneHandler : public CVexoSurroundHeadPhoneHandler {
 public:
  CSpeakerVexoSurroundHeadPhoneHandler() : CVexoSurroundHeadPhoneHandler(u"SpeakerVexoSurroundHeadPhoneHandler") {}
};

class IVexoSurroundSpeakersHandler {
 public:
  virtual BOOL ToggleEnable() = 0;
  virtual BOOL ToggleChannelCopy() = 0;
  virtual BOOL SetSoundFieldExpansion(float position) = 0;
  virtual BOOL SetSpeakerAngle(float degrees) = 0;

 protected:
  ~IVexoSurroundSpeakersHandler() = default;
};

// The speaker angle key from the slider's degrees, and back.
int32_t SpeakerAngleKeyFromDegrees(float degrees);
float SpeakerAngleDegreesFromKey(int32_t value);

// The elements whose enabled state follows the speaker page's switch.
inline constexpr int kVexoSurroundSpeakersElementCount = 19;
extern const char16_t* const VexoSurroundSpeakersElementNames[kVexoSurroundSpeakersElementCount];

class CVexoSurroundSpeakersHandler : public CVexoSurroundPage, public IVexoSurroundSpeakersHandler {
 public:
  // ---- IVexoSurroundSpeakersHandler ----
  BOOL ToggleEnable() override;
  BOOL ToggleChannelCopy() override;
  BOOL SetSoundFieldExpansion(float position) override;
  BOOL SetSpeakerAngle(float degrees) override;

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  void ReadFromDriver();
  static void EnsureEndpointDefaults(int code);

  int32_t IsEnabled() const { return m_nEnabled; }
  float GetSoundFieldExpansion() const { return m_fSoundField; }
  float GetSpeakerAngle() const { return m_fSpeakerAngle; }

 protected:
  explicit CVexoSurroundSpeakersHandler(std::u16string name) : CVexoSurroundPage(u"VexoSurroundSpeakersHandler") {
    m_strName = std::move(name);
  }

 private:
  int32_t m_nEnabled = 0;
  int32_t m_nChannelCopy = 0;
  float m_fSoundField = 0;
  float m_fSpeakerAngle = 0;
};

class CSpeakerVexoSurroundSpeakersHandler : public CVexoSurroundSpeakersHandler {
 public:
  CSpeakerVexoSurroundSpeakersHandler() : CVexoSurroundSpeakersHandler(u"SpeakerVexoSurroundSpeakersHandler") {}
};

class CHeadPhoneVexoSurroundSpeakersHandler : public CVexoSurroundSpeakersHandler {
 public:
  CHeadPhoneVexoSurroundSpeakersHandler() : CVexoSurroundSpeakersHandler(u"HeadPhoneVexoSurroundSpeakers") {}
};
