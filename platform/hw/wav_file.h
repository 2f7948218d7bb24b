// Little-endian PCM WAV files: the RIFF header is written and read here, without a library.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/hw/stream_format.h"

namespace sim::hw {

struct WavData {
  PcmFormat format;  // containerBits is the file's (24 means packed three-byte samples)
  std::vector<BYTE> samples;
};

// What a RIFF WAVE header declares that its samples cannot be read by: `refusal` names the fault (a fmt
// chunk missing, doubled, after the data or cut short; bits per sample the encoding cannot have, valid bits
// above the container, a block align or byte rate that does not match the channels and bits), `cut` says
// when the data chunk declares more bytes than the file holds. Both empty for a sound header, and for a file
// that is no RIFF WAVE or has an encoding other than PCM, float, A-law or mu-law (its reader judges those).
struct WavHeaderProblems {
  std::string refusal;
  std::string cut;
  // Of a RIFF WAVE file without refusal: where its fmt and data chunks lie (header included, to the end of
  // the file when the data chunk runs past it), so that a reader can be shown those two alone. Length 0
  // when there is no such chunk.
  struct Span {
    long long at = 0, bytes = 0;
  };
  Span format, data;
};
WavHeaderProblems InspectWavHeader(const std::string& path);

// Reads a PCM file of 8 (unsigned), 16, 24 or 32 bits (plain or extensible header with the PCM
// subformat); false with the reason in *error otherwise (another encoding is named).
bool ReadWavFile(const std::string& path, WavData* out, std::string* error);

// Writes samples as they come; the sizes in the header are patched by Close.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool Open(const std::string& path, const PcmFormat& format);
  bool IsOpen() const { return file_ != nullptr; }
  void Append(const BYTE* data, size_t bytes);
  // False when any write of the file failed.
  bool Close();
  size_t DataBytes() const { return dataBytes_; }

 private:
  std::FILE* file_ = nullptr;
  size_t dataBytes_ = 0;
  bool failed_ = false;
};

}  // namespace sim::hw
