// The surround sensation pages: the virtualiser's switch, its output (speakers or headphones), content
// type, sound-stage expansion, physical speaker angle, LFE mix and voice clarity with its gain. Stereo
// endpoints only; any other channel count shows the warning content with the way to the channel settings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

// Setters answer the driver's result (0 on success); getters the value read, 0 when the read fails.
class IDTSSSHandler {
 public:
  virtual int ToggleEnable() = 0;
  virtual int32_t GetEnable() = 0;
  virtual int SetUseHP(int32_t value) = 0;
  virtual int32_t GetUseHP() = 0;
  virtual int SetContentType(int32_t value) = 0;
  virtual int32_t GetContentType() = 0;
  virtual int SetExpansionFactor(int32_t value) = 0;
  virtual int32_t GetExpansionFactor() = 0;
  virtual int SetSpeakerAngle(int32_t value) = 0;
  virtual int32_t GetSpeakerAngle() = 0;
  virtual int SetMixLFE(BOOL on) = 0;
  virtual int32_t GetMixLFE() = 0;
  virtual int SetDialogClarity(BOOL on) = 0;
  virtual int32_t GetDialogClarity() = 0;
  virtual int SetDialogClarityGain(int32_t value) = 0;
  virtual int32_t GetDialogClarityGain() = 0;

 protected:
  ~IDTSSSHandler() = default;
};

class CDTSSSHandler : public CBaseHandler, public IDTSSSHandler {
 public:
  // ---- IDTSSSHandler ----
  int ToggleEnable() override;
  int32_t GetEnable() override;
  int SetUseHP(int32_t value) override;
  int32_t GetUseHP() override;
  int SetContentType(int32_t value) override;
  int32_t GetContentType() override;
  int SetExpansionFactor(int32_t value) override;
  int32_t GetExpansionFactor() override;
  int SetSpeakerAngle(int32_t value) override;
  int32_t GetSpeakerAngle() override;
  int SetMixLFE(BOOL on) override;
  int32_t GetMixLFE() override;
  int SetDialogClarity(BOOL on) override;
  int32_t GetDialogClarity() override;
  int SetDialogClarityGain(int32_t value) override;
  int32_t GetDialogClarityGain() override;

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  // The output pictures and the two speaker-only canvases after the output key.
  void UpdateModeDiagrams(BOOL bRedraw);
  static void EnsureEndpointDefaults(int code);

 protected:
  explicit CDTSSSHandler(std::u16string name) : CBaseHandler(u"DTSSSHandler") { m_strName = std::move(name); }

 private:
  int32_t Read(LPCWSTR key);
  int Write(LPCWSTR key, int32_t value);
  // The write, reported whatever it answered; the driver's result.
  int WriteAndReport(LPCWSTR key, int32_t value);
  void Report(LPCWSTR key, BOOL bStatus);
  void SetCheck(const std::u16string& name, BOOL checked);
  void SetEnabled(const std::u16string& name, BOOL enabled, BOOL redraw);
  void SelectRadio(const std::u16string& name);
  void RedrawPage();
};

class CSpeakerDTSSSHandler : public CDTSSSHandler {
 public:
  CSpeakerDTSSSHandler() : CDTSSSHandler(u"SpeakerDTSSSHandler") {}
};

class CHeadPhoneDTSSSHandler : public CDTSSSHandler {
 public:
  CHeadPhoneDTSSSHandler() : CDTSSSHandler(u"HeadPhoneDTSSSHandler") {}
};
