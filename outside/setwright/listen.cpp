/*
 * Passes captured audio straight on to a render stream. Start opens a capture and a render client
 * with the same 16-bit stereo format and gives both the one ring, which the first fills through
 * Write and the second drains through Read, under the ring's lock. A failure at either stream
 * undoes both through Stop.
 */
#include "outside/setwright/listen.h"

#include <algorithm>
#include <cstring>

namespace setwright {
namespace {
constexpr ULONG kRate = 48000;
constexpr USHORT kChannels = 2;
// A fifth of a second is 9600 frames of 4 bytes, so 38400 bytes.
constexpr size_t kKeptBytes = kRate / 5 * kChannels * 2;
}  // namespace

void Monitor::Ring::Write(const sim::hw::PcmFormat& format, const BYTE* data, size_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  bytes_.insert(bytes_.end(), data, data + bytes);
  // When playing falls behind, the oldest bytes go, which bounds the delay.
  if (bytes_.size() > kKeptBytes) bytes_.erase(bytes_.begin(), bytes_.begin() + (bytes_.size() - kKeptBytes));
}

void Monitor::Ring::Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) {
  const size_t wanted = frames * format.BlockAlign();
  std::lock_guard<std::mutex> hold(lock_);
  // Only whole frames leave: with 4-byte frames and 10 bytes held, 8 go out and 2 wait. The max
  // avoids a division by zero.
  const size_t have = std::min(wanted, bytes_.size() - bytes_.size() % std::max<ULONG>(format.BlockAlign(), 1));
  std::copy(bytes_.begin(), bytes_.begin() + have, data);
  bytes_.erase(bytes_.begin(), bytes_.begin() + have);
  // Silence fills whatever the ring could not supply.
  std::memset(data + have, 0, wanted - have);
}

bool Monitor::Start(const std::u16string& captureReference, const std::u16string& renderReference) {
  Stop();
  sim::AudioClientOptions capture;
  capture.capture = true;
  capture.referenceString = captureReference;
  capture.format = sim::MakeAudioFormat(sim::FormatRecord::WaveFormatEx, WAVE_FORMAT_PCM, kRate, 16, kChannels);
  sim::AudioClientOptions render;
  render.referenceString = renderReference;
  render.format = capture.format;
  if (sim::AudioClient::Open(capture, &capture_) != STATUS_SUCCESS || !capture_ ||
      sim::AudioClient::Open(render, &render_) != STATUS_SUCCESS || !render_ ||
      capture_->StartCapture(&ring_) != STATUS_SUCCESS || render_->StartRender(&ring_) != STATUS_SUCCESS) {
    Stop();
    return false;
  }
  return true;
}

void Monitor::Stop() {
  if (render_) render_->Stop();
  if (capture_) capture_->Stop();
  render_.reset();
  capture_.reset();
}

}  // namespace setwright
