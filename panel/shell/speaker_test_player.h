// The speaker test: one channel's test sound at a time through the configuration DLL, or a list of
// channels in turn, with one listener told when a channel starts and stops sounding.
#pragma once

#include <string>
#include <vector>

#include "panel/ui/handler_interface.h"
#include "platform/base/types.h"

class CSpeakerTestPlayer {
 public:
  CSpeakerTestPlayer();
  ~CSpeakerTestPlayer();

  // 1 when the channel started; 0 when it is the current one or cannot be started.
  int SelectChannel(int channel);
  // 1 when the list started; 0 while a list plays or for an empty list.
  int PlaySequence(std::vector<int> channels);
  // With wait non-zero, pauses 200 ms afterwards.
  int Stop(int wait);
  // The DLL reported that the test sound ended.
  void OnPlayDone();

  // "<module folder>sound\<file of the channel>"; empty outside 0..7 or for a missing file.
  std::u16string GetWavePath(int channel);

  ISoundPlayListener* m_listener = nullptr;
  BOOL IsPlaying() const { return m_playing; }
  BOOL IsSequence() const { return m_sequence; }
  int CurrentChannel() const { return m_currentChannel; }

 private:
  int PlayChannel(int channel);
  int PlayCurrent();
  void Reset();

  BOOL m_playing = FALSE;
  BOOL m_sequence = FALSE;
  std::vector<int> m_channels;
  size_t m_index = 0;
  int m_currentChannel = -1;
  int m_channelToPlay = -1;
  int m_previousChannel = -1;
};
