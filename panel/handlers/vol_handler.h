// The volume pages: one family base with the channel sliders, their decibel boxes, the mute and lock
// buttons and the listen button, and one leaf per endpoint. The input pages add the analog-mix group and
// the speaker page its master and channel groups.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

// What a volume page writes to the driver; each answers TRUE when the driver instance answered 0.
class IVolHandler {
 public:
  virtual BOOL SetMute(const std::u16string& name, BOOL mute) = 0;
  virtual BOOL SetBalanceLock(const std::u16string& lockButton, BOOL locked) = 0;
  virtual BOOL SetVolumeScalar(const std::u16string& name, int channel, float scalar) = 0;
  virtual BOOL SetVolumeDb(const std::u16string& name, int channel, float dB) = 0;

 protected:
  ~IVolHandler() = default;
};

// A slider, its decibel box, its partner slider and box, and the lock button of the pair.
struct VolChannelPair {
  std::u16string slider, box, partner, partnerBox, lockButton;
};
// A decibel box and its slider.
struct VolDbBox {
  std::u16string box, slider;
};

inline constexpr int kVolTableRows = 12;
// The rows of the speaker page's eight channels in the decibel-box table.
inline constexpr int kSpeakerFirstBoxRow = 4;
inline constexpr int kSpeakerChannelRows = 8;

extern const VolChannelPair VolChannelPairTable[kVolTableRows];
extern const VolDbBox VolDbBoxTable[kVolTableRows];

class CVolHandler : public CBaseHandler, public IVolHandler {
 public:
  // ---- IVolHandler ----
  BOOL SetMute(const std::u16string& name, BOOL mute) override;
  BOOL SetBalanceLock(const std::u16string& lockButton, BOOL locked) override;
  BOOL SetVolumeScalar(const std::u16string& name, int channel, float scalar) override;
  BOOL SetVolumeDb(const std::u16string& name, int channel, float dB) override;

  // ---- The family's own operations ----
  virtual BOOL SetSliderPos(const std::u16string& name, float pos);
  virtual BOOL SetControlText(const std::u16string& name, const std::u16string& text);
  virtual BOOL ChannelDiffersFromCache(const std::u16string& slider);
  virtual BOOL SetButtonCheck(const std::u16string& name, BOOL checked);
  virtual BOOL RefreshChannel(const std::u16string& slider);
  virtual BOOL GetMute(const std::u16string& name);
  // The first state of the listen button before the settings are read.
  virtual BOOL GetInitialListenState(const std::u16string& name) { return FALSE; }
  virtual BOOL GetBalanceLock(const std::u16string& lockButton);

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;
  BOOL OnTextBoxReturn(const std::u16string& name, const std::u16string& text) override;
  BOOL OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override;

  // Level of the element's channel: its decibel key, or its scalar key; 0 when unreadable.
  float GetVolume(const std::u16string& name, int channel, BOOL scalar);
  // Top (maximum) or bottom of the element's decibel range; 0 when unreadable.
  float GetVolumeRangeEnd(const std::u16string& name, BOOL maximum);
  float ClampVolume(const std::u16string& name, float dB);
  // "%.2f", never "-0.00".
  static std::u16string FormatDb(float dB);
  std::u16string FormatClampedDb(const std::u16string& name, float dB);
  void ShowRangeError(const std::u16string& name);
  static VolChannelPair FindChannelPair(const std::u16string& slider);
  static VolDbBox FindDbBox(const std::u16string& box);
  static float ClampUnit(float value);
  // The decibel value a typed text stands for; false for text the page refuses.
  static bool ParseDbText(const std::u16string& text, float* value);
  // The channel index in the slider's Tag; 0 without slider or number.
  int ChannelOf(const std::u16string& slider);

  // The listen states the page last read, per input.
  int GetMicListenState() const { return m_nMicListen; }
  int GetLineInListenState() const { return m_nLineInListen; }
  int GetAuxInListenState() const { return m_nAuxInListen; }

 protected:
  explicit CVolHandler(std::u16string name) : CBaseHandler(std::move(name)) {}

  BOOL IsMicrophonePage() const { return m_strName == u"MicrophoneVolHandler"; }
  // The pages whose channels cannot be read before Vista.
  BOOL HasPreVistaChannels() const;
  static BOOL IsVistaOrLater();
  // Disables the channel controls of a page whose channels cannot be read before Vista.
  void DisableChannelControls();
  void UpdateMainVolumeSlider();
  void UpdateMainMuteButton();
  // The box's slider's current level, as the box shows it.
  void RestoreDbBox(const std::u16string& box);
  // The parent element of a control, redrawn.
  void RedrawParentOf(const std::u16string& name);
  void RedrawWindow();
  // The state of "ListenToDevice" from the settings.
  void RefreshListenButton();
  void ToggleListen();
  // Reads an int32 key with no arguments (type 0 or 1), remembered; false when unreadable.
  bool ReadInteger(LPCWSTR key, int type, int32_t* value);
  int32_t* ListenStateOf(int code);

  int m_nMicListen = 0;
  int m_nLineInListen = 0;
  int m_nAuxInListen = 0;
};

class CHeadPhoneVolHandler : public CVolHandler {
 public:
  CHeadPhoneVolHandler() : CVolHandler(u"HeadPhoneVolHandler") {}
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;
  BOOL OnTextBoxReturn(const std::u16string& name, const std::u16string& text) override;
};

class CSPDIFOutVolHandler : public CVolHandler {
 public:
  CSPDIFOutVolHandler() : CVolHandler(u"SPDIFOutVolHandler") {}
  void OnInitialize() override;
  BOOL OnButtonClick(const std::u16string& name) override;
};

class CHDMIVolHandler : public CVolHandler {
 public:
  CHDMIVolHandler() : CVolHandler(u"HDMIVolHandler") {}
};

class CSPDIFInVolHandler : public CVolHandler {
 public:
  CSPDIFInVolHandler() : CVolHandler(u"SPDIFInVolHandler") {}
  void OnInitialize() override;
};

class CStereoMixVolHandler : public CVolHandler {
 public:
  CStereoMixVolHandler() : CVolHandler(u"StereoMixVolHandler") {}
};

class CAuxInVolHandler : public CVolHandler {
 public:
  CAuxInVolHandler() : CVolHandler(u"AuxInVolHandler") {}
};

// The line-in page: the analog-mix group where the codec mixes the input itself, else the listen button.
class CLineInVolHandler : public CVolHandler {
 public:
  CLineInVolHandler() : CVolHandler(u"LineInVolHandler") {}
  void OnInitialize() override;
  BOOL IsStale() override;

  int GetCentringOffset() const { return m_nCentringOffset; }
  BOOL GetVisibilityChanged() const { return m_bVisibilityChanged; }

 protected:
  explicit CLineInVolHandler(std::u16string name) : CVolHandler(std::move(name)) {}
  // The analog-mix group and the channel group laid out for the device; then the page's own steps.
  void RefreshAnalogMix();

  int m_bFirstRefresh = 1;
  int m_bVisibilityChanged = 0;
  int m_nCentringOffset = 0;
  RECT m_rcChannelGroup{};
  // Whether the last refresh found the analog-mix path.
  int m_bAnalogMixAvailable = 0;
};

// The microphone page: the line-in page's analog mix, both channels written together, and the lock held
// while the device cancels noise with two microphones.
class CMicrophoneVolHandler : public CLineInVolHandler {
 public:
  CMicrophoneVolHandler() : CLineInVolHandler(u"MicrophoneVolHandler") {}
  void OnInitialize() override;
};

// The speaker page: the master level and up to eight channels in four groups.
class CSpeakerVolHandler : public CVolHandler {
 public:
  CSpeakerVolHandler() : CVolHandler(u"SpeakerVolHandler") {}

  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;
  BOOL OnTextBoxReturn(const std::u16string& name, const std::u16string& text) override;
  BOOL OnTextBoxKillFocus(const std::u16string& name, const std::u16string& text) override;

  float GetChannelVolume(int channel, BOOL scalar);
  float GetVolumeRangeEnd(BOOL maximum);
  BOOL ChannelDiffersFromCache(const std::u16string& slider, BOOL scalar);
  void CaptureGroupRects();
  void LayoutChannelGroups();
  BOOL RefreshMasterAndChannels(const std::u16string& slider);

  int GetChannelCount() const { return m_nChannelCount; }
  int GetGroupStep() const { return m_nGroupStep; }

 private:
  using CVolHandler::ChannelDiffersFromCache;
  using CVolHandler::GetVolumeRangeEnd;
  // The channel rows the current count shows, at most the tables' eight.
  int ShownChannels() const;
  void UpdateMaster();

  int m_nChannelCount = 8;
  int m_bFirstRefresh = 1;
  int m_nGroupStep = 0;
  RECT m_rcGroups[4]{};
};
