// The microphone's singing pages: the echo (on/off and its level) and the voice morph (on/off and one of
// four voices), which exclude each other. The karaoke page adds the echo's reset button and its logo.
#pragma once

#include <cstdint>
#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

class IMicInKaraokeHandler {
 public:
  virtual BOOL ToggleEcho() = 0;
  virtual BOOL SetEchoLevel(float level) = 0;
  virtual BOOL ToggleMagicVoice() = 0;
  virtual BOOL SetMagicVoiceSelection(int index) = 0;

 protected:
  ~IMicInKaraokeHandler() = default;
};

// The voice radios; a button's position is its value of the selection key.
inline constexpr int kMagicVoiceButtons = 4;
extern const char16_t* const MagicVoiceButtonTable[kMagicVoiceButtons];
// The echo section's five labels, then the voice-morph section's two.
inline constexpr int kMicEffectLabels = 7;
inline constexpr int kMicEchoLabels = 5;
extern const char16_t* const MicEffectLabelTable[kMicEffectLabels];

// What both pages keep and do; each page owns one and lends it itself.
class CMicSingingPage {
 public:
  CMicSingingPage(CBaseHandler* page, BOOL karaokePage) : page_(page), karaokePage_(karaokePage) {}

  BOOL ToggleEcho();
  BOOL SetEchoLevel(float level);
  BOOL ToggleMagicVoice();
  BOOL SetMagicVoiceSelection(int index);
  void Refresh();
  BOOL IsStale();
  BOOL OnButtonClick(const std::u16string& name);
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code);

 private:
  void ReadMicEffectState();
  void UpdateMicControls(BOOL doEcho, BOOL doMagicVoice);
  BOOL ResetEcho();
  void ReportBothSwitches();
  void Redraw();

  CBaseHandler* page_;
  BOOL karaokePage_;
  int32_t echoOn = 0;
  int32_t magicVoiceOn = 0;
  float echoLevel = 0;
  int32_t magicVoiceSelection = 0;
  int32_t echoSupported = 0;
  int32_t magicVoiceSupported = 0;
};

class CMicInKaraokeHandler : public CBaseHandler, public IMicInKaraokeHandler {
 public:
  CMicInKaraokeHandler() : CBaseHandler(u"MicInKaraokeHandler"), page_(this, TRUE) {}

  BOOL ToggleEcho() override { return page_.ToggleEcho(); }
  BOOL SetEchoLevel(float level) override { return page_.SetEchoLevel(level); }
  BOOL ToggleMagicVoice() override { return page_.ToggleMagicVoice(); }
  BOOL SetMagicVoiceSelection(int index) override { return page_.SetMagicVoiceSelection(index); }

  void OnInitialize() override { page_.Refresh(); }
  BOOL IsStale() override { return page_.IsStale(); }
  BOOL OnButtonClick(const std::u16string& name) override { return page_.OnButtonClick(name); }
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override {
    return page_.OnSliderPosChanged(name, pos, code);
  }

  // Writes the defaults of each effect the endpoint offers when its switch cannot be read.
  static void EnsureEndpointDefaults(int code, int echo, int magicVoice);

 private:
  CMicSingingPage page_;
};

class CMicInVexoMagicVoiceHandler : public CBaseHandler, public IMicInKaraokeHandler {
 public:
  CMicInVexoMagicVoiceHandler() : CBaseHandler(u"MicInVexoMagicVoiceHandler"), page_(this, FALSE) {}

  BOOL ToggleEcho() override { return page_.ToggleEcho(); }
  BOOL SetEchoLevel(float level) override { return page_.SetEchoLevel(level); }
  BOOL ToggleMagicVoice() override { return page_.ToggleMagicVoice(); }
  BOOL SetMagicVoiceSelection(int index) override { return page_.SetMagicVoiceSelection(index); }

  void OnInitialize() override { page_.Refresh(); }
  BOOL IsStale() override { return page_.IsStale(); }
  BOOL OnButtonClick(const std::u16string& name) override { return page_.OnButtonClick(name); }
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override {
    return page_.OnSliderPosChanged(name, pos, code);
  }

 private:
  CMicSingingPage page_;
};
