// The speaker setting pages: how many speakers the endpoint drives, channel copy and the two swaps, the
// headphone amplifier, and the speaker test from the pictures and "BtnSpeakerTest".
#pragma once

#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

class CSpeakerTestPlayer;

class ISettingHandler {
 public:
  virtual void SetChannels(int channels) = 0;
  virtual void ToggleChannelCopy() = 0;
  virtual void ToggleCenterLfeSwap() = 0;
  virtual void ToggleSideBackSwap() = 0;

 protected:
  ~ISettingHandler() = default;
};

// A test click is taken only this long after the last one taken.
inline constexpr DWORD kSpeakerTestThrottleMs = 500;

class CSettingHandler : public CBaseHandler, public ISettingHandler {
 public:
  ~CSettingHandler() override = default;
  virtual void StartSpeakerTest() = 0;

  // ---- ISettingHandler ----
  void SetChannels(int channels) override {}
  void ToggleChannelCopy() override;
  void ToggleCenterLfeSwap() override;
  void ToggleSideBackSwap() override;

  // ---- IHandler and listeners ----
  void OnDestroy() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  void OnSoundPlayStarted(int channel) override;
  void OnSoundPlayStopped(int channel) override;

  BOOL PassTestThrottle();
  void ArmSpeakerImages(BOOL armed);
  int GetChannelCount() const { return m_nChannels; }

 protected:
  explicit CSettingHandler(std::u16string name) : CBaseHandler(std::move(name)) {}

  CSpeakerTestPlayer* Player();
  void BecomeListener();
  // Reads a 32-bit switch; FALSE when the read fails.
  BOOL ReadSwitch(LPCWSTR key, int32_t* value, int remember);
  // The channel count as a 16-bit value; 0 when the read fails.
  int ReadChannelCount();
  int WriteChannelCount(int channels);
  void Report(LPCWSTR key, BOOL bStatus);
  void SetCheck(const std::u16string& name, BOOL checked, BOOL redraw);
  // Step 5 of the speaker page's refresh: the copy check, offered where the surround up-mix is.
  void RefreshChannelCopy(BOOL withLabel);
  void RedrawPage();
  // The check button shows the switch as the driver reads it.
  void ShowSwitch(LPCWSTR key, const char16_t* button);
  void SelectChannelRadio(int channels, BOOL redraw);
  // The key read live and from the property cache differ.
  BOOL DiffersFromCache(LPCWSTR key);
  // Each leaf's own channel change: write, store and report.
  void WriteChannelsAndReport(int channels);

  int m_nChannels = 2;
  DWORD m_dwLastTestClick = 0;

 private:
  void ToggleSwitch(LPCWSTR key, const char16_t* button, BOOL disableDecoders);
};

class CSpeakerSettingHandler : public CSettingHandler {
 public:
  CSpeakerSettingHandler() : CSettingHandler(u"SpeakerSettingHandler") {}
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL IsControlVisible(const std::u16string& name) override;
  void SetChannels(int channels) override;
  void StartSpeakerTest() override;
  void UpdateSpeakerVisibility(BOOL bRedraw);
};

class CHeadPhoneSettingHandler : public CSettingHandler {
 public:
  CHeadPhoneSettingHandler() : CSettingHandler(u"HeadPhoneSettingHandler") {}
  void OnInitialize() override;
  BOOL IsStale() override;
  void SetChannels(int channels) override { WriteChannelsAndReport(channels); }
  void StartSpeakerTest() override;
  void OnComboBoxSelChange(const std::u16string& name, int index) override;
};

class CSPDIFOutSettingHandler : public CSettingHandler {
 public:
  CSPDIFOutSettingHandler() : CSettingHandler(u"SPDIFOutSettingHandler") {}
  void OnInitialize() override;
  BOOL IsStale() override { return FALSE; }
  void SetChannels(int channels) override { WriteChannelsAndReport(channels); }
  void StartSpeakerTest() override;
};
