/*
 * Carries PCM frames to sinks and from sources, laid out as the caller's PcmFormat says. Output
 * reaches a sink through Write, or through WriteStreamChannels, which packs spread-out frames with
 * CopyFrames and then calls Write. In the other direction Read fills the caller's buffer, and a
 * source with a position keeps it between calls, so successive reads join up. Sinks guard their
 * state with a mutex; sources take no lock, so calls to one source must not overlap.
 */
#include "platform/hw/audio_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sim::hw {

namespace {

// A frame size the compiler knows moves in one or two loads and stores.
template <size_t FrameBytes>
void CopySizedFrames(const BYTE* from, size_t fromStride, BYTE* to, size_t toStride, size_t frames) {
  for (size_t f = 0; f < frames; ++f) std::memcpy(to + f * toStride, from + f * fromStride, FrameBytes);
}

}  // namespace

// Bytes between the destination frames stay untouched. With frameBytes 4, fromStride 16 and
// toStride 4, frames are read at 0, 16, 32 and land at 0, 4, 8. The two ranges must not overlap,
// since every path uses memcpy.
void CopyFrames(const BYTE* from, size_t fromStride, BYTE* to, size_t toStride, size_t frameBytes, size_t frames) {
  if (frames == 0) return;
  if (fromStride == frameBytes && toStride == frameBytes) {
    std::memcpy(to, from, frames * frameBytes);
    return;
  }
  switch (frameBytes) {
    case 2: CopySizedFrames<2>(from, fromStride, to, toStride, frames); break;
    case 4: CopySizedFrames<4>(from, fromStride, to, toStride, frames); break;
    case 8: CopySizedFrames<8>(from, fromStride, to, toStride, frames); break;
    case 12: CopySizedFrames<12>(from, fromStride, to, toStride, frames); break;
    case 16: CopySizedFrames<16>(from, fromStride, to, toStride, frames); break;
    default:
      for (size_t f = 0; f < frames; ++f) std::memcpy(to + f * toStride, from + f * fromStride, frameBytes);
      break;
  }
}

void AudioSink::WriteStreamChannels(const PcmFormat& format, const BYTE* data, size_t frames, size_t stride, int) {
  const size_t frameBytes = format.BlockAlign();
  if (stride == frameBytes) {
    Write(format, data, frames * frameBytes);
    return;
  }
  // Held across Write because Write reads gathered_, which a second caller would otherwise resize
  // or overwrite. It is taken before the sink's own mutex, so a Write override must not come back
  // here with spread-out frames.
  std::lock_guard<std::mutex> lock(gatherMu_);
  gathered_.resize(frames * frameBytes);
  CopyFrames(data, stride, gathered_.data(), frameBytes, frameBytes, frames);
  Write(format, gathered_.data(), gathered_.size());
}

void NullSink::Write(const PcmFormat&, const BYTE*, size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  bytes_ += bytes;
}

size_t NullSink::Bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

void MemoryRecorder::Write(const PcmFormat& format, const BYTE* data, size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  format_ = format;
  data_.insert(data_.end(), data, data + bytes);
}

std::vector<BYTE> MemoryRecorder::Data() const {
  std::lock_guard<std::mutex> lock(mu_);
  return data_;
}

PcmFormat MemoryRecorder::Format() const {
  std::lock_guard<std::mutex> lock(mu_);
  return format_;
}

size_t MemoryRecorder::Frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return format_.BlockAlign() ? data_.size() / format_.BlockAlign() : 0;
}

void MemoryRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // format_ stays, so Format still answers with the last write's format after a clear.
  data_.clear();
}

WavFileSink::WavFileSink(std::string path) : path_(std::move(path)) {}

WavFileSink::~WavFileSink() { Close(); }

void WavFileSink::Write(const PcmFormat& format, const BYTE* data, size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_ || failed_ || (started_ && !(format == format_))) {
    dropped_ += bytes;
    return;
  }
  if (!started_) {
    // Set before the file is opened, so a failed open is not tried again: failed_ then sends all
    // later writes to the dropped count.
    started_ = true;
    format_ = format;
    if (!writer_.Open(path_, format)) {
      failed_ = true;
      dropped_ += bytes;
      return;
    }
  }
  writer_.Append(data, bytes);
}

void WavFileSink::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  writer_.Close();
  closed_ = true;
}

size_t WavFileSink::DroppedBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

bool WavFileSink::Failed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return failed_;
}

void SilenceSource::Read(const PcmFormat& format, BYTE* data, size_t frames) {
  const size_t samples = frames * format.channels;
  const size_t bytes = format.containerBits / 8;
  // Zero goes through WriteSample because silence is not always zero bytes: an 8-bit container is
  // unsigned and gets 0x80.
  for (size_t i = 0; i < samples; ++i)
    WriteSample(data + i * bytes, format.containerBits, format.validBits, 0);
}

void CounterSource::Read(const PcmFormat& format, BYTE* data, size_t frames) {
  const size_t samples = frames * format.channels;
  const size_t bytes = format.containerBits / 8;
  // The count is stored raw, low byte first, without regard to validBits. Sample 258 is 02 01 in a
  // 16-bit container and wraps to 02 in an 8-bit one.
  for (size_t i = 0; i < samples; ++i, ++next_)
    for (size_t b = 0; b < bytes; ++b) data[i * bytes + b] = static_cast<BYTE>(next_ >> (8 * b));
}

ToneSource::ToneSource(double frequencyHz, double amplitude)
    : frequency_(frequencyHz), amplitude_(amplitude) {}

void ToneSource::Read(const PcmFormat& format, BYTE* data, size_t frames) {
  const size_t bytes = format.containerBits / 8;
  for (size_t f = 0; f < frames; ++f, ++frame_) {
    // Worked out from the frame number rather than by adding a step per frame, so rounding errors
    // do not pile up. At 1000 Hz and a rate of 48000, frame 12 is a quarter turn, the sine's peak.
    const double phase = 2 * std::numbers::pi * frequency_ * static_cast<double>(frame_) / format.sampleRate;
    // An amplitude above 1 clips flat here; unclamped, the scaled value would not fit a LONG.
    const double level = std::clamp(amplitude_ * std::sin(phase), -1.0, 1.0);
    const LONG value = static_cast<LONG>(std::lround(level * 2147483647.0));
    for (USHORT c = 0; c < format.channels; ++c)
      WriteSample(data + (f * format.channels + c) * bytes, format.containerBits, format.validBits, value);
  }
}

WavFileSource::WavFileSource(const std::string& path, bool loop) : loop_(loop) {
  ReadWavFile(path, &wav_, &error_);
}

void WavFileSource::Read(const PcmFormat& format, BYTE* data, size_t frames) {
  const size_t outBytes = format.containerBits / 8;
  const size_t inBytes = wav_.format.containerBits / 8;
  // The division leaves out an incomplete last frame, and a zero block size gives no frames, so
  // the output is silence.
  const size_t fileFrames = wav_.format.BlockAlign() ? wav_.samples.size() / wav_.format.BlockAlign() : 0;
  for (size_t f = 0; f < frames; ++f) {
    // Checked for each frame, so one read can pass the end several times: 7 frames from a looping
    // 3-frame file are 0 1 2 0 1 2 0.
    if (frame_ >= fileFrames && loop_ && fileFrames > 0) frame_ = 0;
    const bool playing = frame_ < fileFrames;
    const BYTE* in = playing ? wav_.samples.data() + frame_ * wav_.format.BlockAlign() : nullptr;
    for (USHORT c = 0; c < format.channels; ++c) {
      // Samples pass through the 32-bit full-scale form: 0x1234 from a 16-bit file becomes
      // 0x12340000, then 00 34 12 in a 24-bit container with 24 valid bits. File channels beyond
      // those asked for are skipped, not mixed in.
      const LONG value =
          (in && c < wav_.format.channels) ? ReadSample(in + c * inBytes, wav_.format.containerBits) : 0;
      WriteSample(data + (f * format.channels + c) * outBytes, format.containerBits, format.validBits, value);
    }
    if (playing) ++frame_;
  }
}

}  // namespace sim::hw
