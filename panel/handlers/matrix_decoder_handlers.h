// The pages of the speaker's two matrix decoders, which spread a stereo source over the surround
// speakers: the switch, the Music or Movie mode and the Music-mode sliders, with a fan picture that follows
// the centre slider and a shape whose gradient follows the dimension. Either needs more than two channels.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

class ISpeakerDolbyPLIIxHandler {
 public:
  virtual BOOL ToggleEnable() = 0;
  virtual BOOL TogglePanorama() = 0;
  virtual BOOL SetMusicMode() = 0;
  virtual BOOL SetMovieMode() = 0;
  // FALSE when the write fails; bReport: tell the main handler after a successful write.
  virtual BOOL SetCenterWidth(int value, BOOL bReport) = 0;
  virtual BOOL SetDimension(int value, BOOL bReport) = 0;
  virtual BOOL Reset() = 0;

 protected:
  ~ISpeakerDolbyPLIIxHandler() = default;
};

class ISpeakerDTSNeoPCHandler {
 public:
  virtual BOOL ToggleEnable() = 0;
  virtual BOOL SetCenterGain(int value, BOOL bReport) = 0;
  virtual BOOL SetDimension(int value, BOOL bReport) = 0;
  virtual BOOL Reset() = 0;

 protected:
  ~ISpeakerDTSNeoPCHandler() = default;
};

// The fan's opening in degrees for a slider position of 0 to `maximum`: 10 to 90, or 90 to 10 when the
// fan narrows as the slider grows. The caller skips a maximum of 0 or below.
int FanAngle(float position, int maximum, bool narrowing);
// The gradient centre of the shape: 1 at position 0, 0 at the maximum.
double GradientCentre(float position, int maximum);

class CSpeakerDolbyPLIIxHandler : public CBaseHandler, public ISpeakerDolbyPLIIxHandler {
 public:
  CSpeakerDolbyPLIIxHandler() : CBaseHandler(u"SpeakerDolbyPLIIx") {}

  // ---- ISpeakerDolbyPLIIxHandler ----
  BOOL ToggleEnable() override;
  BOOL TogglePanorama() override;
  BOOL SetMusicMode() override;
  BOOL SetMovieMode() override;
  BOOL SetCenterWidth(int value, BOOL bReport) override;
  BOOL SetDimension(int value, BOOL bReport) override;
  BOOL Reset() override;

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  void SetPanorama(int value, BOOL bRedraw);
  void Refresh(BOOL bSwitch, BOOL bRedraw);
  void UpdateSoundFieldPictures(BOOL bRedraw);
  // Writes the page's defaults on the endpoint when its switch cannot be read.
  static void EnsureEndpointDefaults(int code);

 private:
  void SetMode(int music);
};

class CSpeakerDTSNeoPCHandler : public CBaseHandler, public ISpeakerDTSNeoPCHandler {
 public:
  CSpeakerDTSNeoPCHandler() : CBaseHandler(u"SpeakerDTSNeoPC") {}

  // ---- ISpeakerDTSNeoPCHandler ----
  BOOL ToggleEnable() override;
  BOOL SetCenterGain(int value, BOOL bReport) override;
  BOOL SetDimension(int value, BOOL bReport) override;
  BOOL Reset() override;

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  void SetMusicMode();
  void SetMovieMode();
  void Refresh(BOOL bSwitch, BOOL bRedraw);
  void UpdateSoundFieldPictures(BOOL bRedraw);
  static void EnsureEndpointDefaults(int code);

 private:
  void SetMode(int music);
};
