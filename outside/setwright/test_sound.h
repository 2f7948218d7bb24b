// The stand-in's speaker test sound: a WAV file played on one channel of an endpoint's current layout
// through the system's audio, its end reported once it has played or was stopped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/types.h"
#include "platform/portcls/audio_client.h"

namespace setwright {

class TestSound {
 public:
  TestSound() = default;
  ~TestSound();
  TestSound(const TestSound&) = delete;
  TestSound& operator=(const TestSound&) = delete;

  // Plays the mono or multi-channel file's first channel on the speaker `mask` of a layout of `channels`
  // with `layoutMask` through the wave filter `reference`; every other channel is silent. `onEnd` runs on
  // the player's own thread once the sound has played or was stopped. False when the file cannot be read or
  // the stream does not start.
  bool Play(const std::u16string& path, DWORD mask, const std::u16string& reference, USHORT channels,
            DWORD layoutMask, std::function<void()> onEnd);
  // Ends the sound early; its end is still reported.
  void Stop();
  // Stops and frees the sound.
  void Close();

 private:
  static DWORD Main(LPVOID self);

  std::unique_ptr<sim::AudioClient> client_;
  std::unique_ptr<sim::BufferSource> source_;
  std::function<void()> onEnd_;
  DWORD durationMs_ = 0;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};

}  // namespace setwright
