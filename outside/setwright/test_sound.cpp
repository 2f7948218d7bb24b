#include "outside/setwright/test_sound.h"

#include <cstring>
#include <vector>

#include "platform/hw/wav_file.h"
#include "platform/portcls/audio_client.h"
#include "platform/win32/device_io.h"
#include "platform/win32/paths.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace setwright {

TestSound::~TestSound() { Close(); }

bool TestSound::Play(const std::u16string& path, DWORD mask, const std::u16string& reference, USHORT channels,
                     DWORD layoutMask, std::function<void()> onEnd) {
  Close();
  if (channels == 0) return false;
  // A two-channel endpoint lacks the surround speakers: their sound goes out as a 5.1 stream (7.1 for the
  // side pair), so that the endpoint's own down-mix or virtualiser places it.
  if (channels == 2 && mask != 0 && !(layoutMask & mask)) {
    const bool side = (mask & 0x600u) != 0;
    channels = side ? 8 : 6;
    layoutMask = side ? 0x63Fu : 0x3Fu;
  }
  // The speaker's slot: the channels of the layout come in the order of their mask bits. A speaker the
  // layout lacks hears nothing, and the sound still takes its time.
  USHORT slot = 0;
  for (DWORD bit = 1; bit < mask; bit <<= 1) slot += (layoutMask & bit) ? 1 : 0;
  const bool audible = (layoutMask & mask) && slot < channels;

  sim::hw::WavData wav;
  std::string error;
  const sim::ResolvedPath resolved = sim::ResolveWindowsPath(path);
  if (!sim::hw::ReadWavFile(resolved.host.string(), &wav, &error) || wav.format.containerBits != 16 ||
      wav.format.channels == 0)
    return false;
  const size_t frames = wav.samples.size() / (2 * wav.format.channels);
  std::vector<BYTE> interleaved(frames * channels * 2, 0);
  for (size_t i = 0; audible && i < frames; ++i)
    std::memcpy(&interleaved[(i * channels + slot) * 2], &wav.samples[i * wav.format.channels * 2], 2);

  sim::AudioClientOptions options;
  options.referenceString = reference;
  options.format = sim::MakeAudioFormat(sim::FormatRecord::Extensible, WAVE_FORMAT_PCM, wav.format.sampleRate, 16,
                                        channels, 16, layoutMask);
  if (sim::AudioClient::Open(options, &client_) != STATUS_SUCCESS || !client_) {
    client_.reset();
    return false;
  }
  source_ = std::make_unique<sim::BufferSource>(std::move(interleaved));
  if (client_->StartRender(source_.get()) != STATUS_SUCCESS) {
    client_.reset();
    source_.reset();
    return false;
  }
  durationMs_ = static_cast<DWORD>(frames * 1000 / wav.format.sampleRate);
  onEnd_ = std::move(onEnd);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &TestSound::Main, this, 0, nullptr);
  return true;
}

DWORD TestSound::Main(LPVOID self) {
  auto* sound = static_cast<TestSound*>(self);
  WaitForSingleObject(sound->stop_, sound->durationMs_);
  sound->client_->Stop();
  if (sound->onEnd_) sound->onEnd_();
  return 0;
}

void TestSound::Stop() {
  if (stop_) SetEvent(stop_);
}

void TestSound::Close() {
  if (thread_) {
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
  client_.reset();
  source_.reset();
  onEnd_ = nullptr;
}

}  // namespace setwright
