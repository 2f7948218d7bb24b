// What is plugged into the card's jacks: a sink at each output (memory recorder, WAV file, null) and a
// source at each input (WAV file, tone, counter pattern, silence). Data comes and goes in the link's
// layout: interleaved little-endian samples in 8, 16 or 32-bit containers, valid bits at the top.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/hw/stream_format.h"
#include "platform/hw/wav_file.h"

namespace sim::hw {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // `bytes` is a whole number of frames of `format`.
  virtual void Write(const PcmFormat& format, const BYTE* data, size_t bytes) = 0;
  // What a jack gets from a converter: `frames` frames of the converter's channels (`format`), each
  // `stride` bytes after the last, as they sit in the link's frames from channel `firstChannel` of the
  // stream on. A sink that does not care where they sit takes them gathered, as any write.
  virtual void WriteStreamChannels(const PcmFormat& format, const BYTE* data, size_t frames, size_t stride,
                                   int firstChannel);

 private:
  // The gathered frames of the default, kept so that a period allocates nothing.
  std::mutex gatherMu_;
  std::vector<BYTE> gathered_;
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Fills `frames` frames of `format`.
  virtual void Read(const PcmFormat& format, BYTE* data, size_t frames) = 0;
};

class NullSink : public AudioSink {
 public:
  void Write(const PcmFormat& format, const BYTE* data, size_t bytes) override;
  size_t Bytes() const;

 private:
  mutable std::mutex mu_;
  size_t bytes_ = 0;
};

// Keeps everything it receives; Format is the format of the last write.
class MemoryRecorder : public AudioSink {
 public:
  void Write(const PcmFormat& format, const BYTE* data, size_t bytes) override;
  std::vector<BYTE> Data() const;
  PcmFormat Format() const;
  size_t Frames() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<BYTE> data_;
  PcmFormat format_;
};

// The file takes the format of the first write; writes in another format are dropped and counted.
class WavFileSink : public AudioSink {
 public:
  explicit WavFileSink(std::string path);
  ~WavFileSink() override;
  void Write(const PcmFormat& format, const BYTE* data, size_t bytes) override;
  // Patches the header; later writes are dropped.
  void Close();
  size_t DroppedBytes() const;
  bool Failed() const;  // the file could not be created

 private:
  mutable std::mutex mu_;
  std::string path_;
  WavWriter writer_;
  PcmFormat format_;
  bool started_ = false, closed_ = false, failed_ = false;
  size_t dropped_ = 0;
};

class SilenceSource : public AudioSource {
 public:
  void Read(const PcmFormat& format, BYTE* data, size_t frames) override;
};

// Sample k (counted over all channels since the first read) is k, wrapped to the container's width.
class CounterSource : public AudioSource {
 public:
  void Read(const PcmFormat& format, BYTE* data, size_t frames) override;

 private:
  ULONGLONG next_ = 0;
};

// The same sine on every channel, phase continuous across reads.
class ToneSource : public AudioSource {
 public:
  explicit ToneSource(double frequencyHz, double amplitude = 0.5);
  void Read(const PcmFormat& format, BYTE* data, size_t frames) override;

 private:
  double frequency_, amplitude_;
  ULONGLONG frame_ = 0;
};

// Plays a PCM file in the format asked for: containers are converted and channels beyond the file's are
// silent; the rate is not converted. After the end: silence, or the file again when looping.
class WavFileSource : public AudioSource {
 public:
  WavFileSource(const std::string& path, bool loop = false);
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  const PcmFormat& FileFormat() const { return wav_.format; }
  void Read(const PcmFormat& format, BYTE* data, size_t frames) override;

 private:
  WavData wav_;
  std::string error_;
  bool loop_;
  size_t frame_ = 0;
};

// `frames` frames of `frameBytes` bytes from `from`, each `fromStride` bytes after the last, to `to`, each
// `toStride` bytes after the last: one block copy when both are packed.
void CopyFrames(const BYTE* from, size_t fromStride, BYTE* to, size_t toStride, size_t frameBytes, size_t frames);

// A sample as a full-scale 32-bit value (valid bits at the top) and back, for a container of 8 (unsigned),
// 16, 24 (packed) or 32 bits. Inline: they run once per sample in every copying loop.
inline LONG ReadSample(const BYTE* p, USHORT containerBits) {
  switch (containerBits) {
    case 8: return static_cast<LONG>(static_cast<ULONG>(p[0] ^ 0x80) << 24);
    case 16: return static_cast<LONG>(static_cast<ULONG>(p[0] | p[1] << 8) << 16);
    case 24: return static_cast<LONG>(static_cast<ULONG>(p[0] | p[1] << 8 | p[2] << 16) << 8);
    case 32: return static_cast<LONG>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24);
    default: return 0;
  }
}

inline void WriteSample(BYTE* p, USHORT containerBits, USHORT validBits, LONG value) {
  ULONG v = static_cast<ULONG>(value);
  if (validBits > 0 && validBits < 32) v &= ~0u << (32 - validBits);
  switch (containerBits) {
    case 8: p[0] = static_cast<BYTE>((v >> 24) ^ 0x80); break;
    case 16:
      p[0] = static_cast<BYTE>(v >> 16);
      p[1] = static_cast<BYTE>(v >> 24);
      break;
    case 24:
      for (int i = 0; i < 3; ++i) p[i] = static_cast<BYTE>(v >> (8 * (i + 1)));
      break;
    case 32:
      for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
      break;
    default: break;
  }
}

}  // namespace sim::hw
