// The control panel's own preferences, kept in "setting.ini" in the data folder, and the shell's launchers
// of the system's sound tools with the version test they depend on.
#pragma once

#include <string>

#include "platform/base/types.h"

class CAppSettings {
 public:
  // The defaults, then the file.
  CAppSettings();
  ~CAppSettings();

  void Load();
  // FALSE when a key could not be written (the file keeps what it held, the values stay in memory).
  BOOL Save();
  // Whether a save of this run failed; the first failure is told in one debug line.
  bool SaveFailed() const { return saveFailed_; }
  void SetSystemTray(BOOL on);

  std::u16string GetAudioDevice() const { return AudioDevice; }
  std::u16string GetMultiLanguage() const { return MultiLanguage; }
  std::u16string GetSkin() const { return Skin; }
  std::u16string GetLastApoName() const { return LastAPOName; }

  std::u16string AudioDevice;
  std::u16string AsioDriver;
  std::u16string MultiLanguage;
  std::u16string Skin = u"Sunglade";
  int UITransparent = 1;
  int SystemTray = 1;
  int WelcomeMsg = 1;
  int MicInListenToDevice = 0;
  int LineInListenToDevice = 0;
  int AuxInListenToDevice = 0;
  // The endpoints' device formats of this run; never in the file.
  int SpeakerSampleRate = 48000;
  short SpeakerBitDepth = 16;
  int HeadPhoneSampleRate = 48000;
  short HeadPhoneBitDepth = 16;
  std::u16string LastAPOName;
  int EQIndex = 0;

 private:
  std::u16string FilePath() const;
  bool saveFailed_ = false;
};

// The running system as one code: 9x 0 to 3, NT 4 (up to 4.x), 5 (5.0), 6 (5.x), 9 (6.1), 7 (other 6.x),
// 20 for anything else.
DWORD GetWindowsVersionCode();

void LaunchMediaPlayer();
void LaunchSoundRecorder();
void LaunchVolumeControl();
void LaunchMultimediaProperties();
