/*
 * Plays one wave file per speaker channel through the driver instance, either singly or as a list
 * that moves on when a sound ends. SelectChannel and PlaySequence set the current channel and
 * start it through PlayChannel, which finds the file, starts the tone and tells the listener.
 * OnPlayDone has to be called at the end of a sound, because it starts the next channel of a list
 * and clears the state after the last. The state has no lock of its own, so calls must not
 * overlap.
 */
#include "panel/shell/speaker_test_player.h"

#include "panel/shell/driver_instance.h"
#include "platform/win32/files.h"
#include "platform/win32/sync.h"

namespace {

constexpr const char16_t* kWaveFiles[8] = {
    u"L-Front.wav",  u"R-Front.wav",     u"L-BackSurround.wav", u"R-BackSurround.wav",
    u"Center.wav",   u"Subwoofer.wav",   u"L-Surround.wav",     u"R-Surround.wav",
};
constexpr DWORD kPauseAfterStopMs = 200;

IDriverInstance* Driver() { return CDriverInstance::PeekInstance(); }

}  // namespace

CSpeakerTestPlayer::CSpeakerTestPlayer() = default;

CSpeakerTestPlayer::~CSpeakerTestPlayer() {
  // A sound still playing is reported to the listener as stopped, so the listener must still exist
  // here or have been set to null.
  Stop(0);
  if (IDriverInstance* driver = Driver()) driver->CloseTestTone();
}

std::u16string CSpeakerTestPlayer::GetWavePath(int channel) {
  if (channel < 0 || channel > 7) return {};
  const std::u16string path = PanelModuleFolder() + u"sound\\" + kWaveFiles[channel];
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  return path;
}

int CSpeakerTestPlayer::PlayChannel(int channel) {
  m_channelToPlay = channel;
  return PlayCurrent();
}

int CSpeakerTestPlayer::PlayCurrent() {
  const std::u16string path = GetWavePath(m_channelToPlay);
  if (path.empty()) return 0;
  IDriverInstance* driver = Driver();
  if (driver) driver->CloseTestTone();
  // Set before the driver is asked and left set when the start fails. The callers then either
  // reset the state or try the next channel.
  m_playing = TRUE;
  if (!driver || !driver->PlayTestTone(path.c_str(), m_channelToPlay)) return 0;
  if (m_listener) m_listener->OnSoundPlayStarted(m_channelToPlay);
  return 1;
}

void CSpeakerTestPlayer::Reset() {
  m_currentChannel = -1;
  m_playing = FALSE;
  m_sequence = FALSE;
  m_index = 0;
}

int CSpeakerTestPlayer::Stop(int wait) {
  if (!m_playing) return 0;
  // The channel is saved because Reset sets it to -1. Resetting before the driver is stopped means
  // that an end report arriving during that call finds nothing playing and is ignored.
  const int stopped = m_currentChannel;
  m_sequence = FALSE;
  Reset();
  if (IDriverInstance* driver = Driver()) driver->StopTestTone();
  if (m_listener) m_listener->OnSoundPlayStopped(stopped);
  if (wait) Sleep(kPauseAfterStopMs);
  return 0;
}

int CSpeakerTestPlayer::SelectChannel(int channel) {
  if (channel == m_currentChannel) return 0;
  if (m_playing) {
    // Going from channel 2 to 5 leaves 2 here and 5 as current. OnPlayDone tells a replaced sound
    // from a finished one by that difference.
    m_previousChannel = m_currentChannel;
    Stop(1);
  } else {
    m_previousChannel = channel;
  }
  m_currentChannel = channel;
  const int result = PlayChannel(channel);
  if (result == 0) Reset();
  return result;
}

int CSpeakerTestPlayer::PlaySequence(std::vector<int> channels) {
  if (m_sequence) return 0;
  if (m_playing) Stop(1);
  if (channels.empty()) return 0;
  m_channels = std::move(channels);
  m_index = 0;
  m_currentChannel = m_channels.front();
  if (PlayChannel(m_currentChannel)) {
    m_sequence = TRUE;
    return 1;
  }
  Reset();
  return 0;
}

void CSpeakerTestPlayer::OnPlayDone() {
  if (!m_playing) return;
  if (m_sequence) {
    const size_t last = m_channels.empty() ? 0 : m_channels.size() - 1;
    // For three channels the last index is 2. At that index the flags are cleared before the
    // listener is told, so it already sees IsPlaying as false.
    if (m_index >= last) {
      m_playing = FALSE;
      m_sequence = FALSE;
    }
    if (m_listener) m_listener->OnSoundPlayStopped(m_currentChannel);
    if (m_playing) {
      bool started = false;
      // Channels that cannot start are skipped, so one missing file does not end the list.
      while (!started && m_index < last) {
        ++m_index;
        m_currentChannel = m_channels[m_index];
        started = PlayChannel(m_currentChannel) != 0;
      }
      if (!started) {
        m_playing = FALSE;
        m_sequence = FALSE;
        if (m_listener) m_listener->OnSoundPlayStopped(m_currentChannel);
      }
    }
  } else if (m_previousChannel == m_currentChannel) {
    m_playing = FALSE;
    if (m_listener) m_listener->OnSoundPlayStopped(m_currentChannel);
  } else {
    // The end of a sound that SelectChannel replaced.
    if (m_listener) m_listener->OnSoundPlayStopped(m_currentChannel);
    m_previousChannel = m_currentChannel;
  }
  if (!m_playing) Reset();
}
