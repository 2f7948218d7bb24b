#include "platform/hw/wav_file.h"

#include <cstring>
#include <utility>

namespace sim::hw {
namespace {

constexpr USHORT kFormatPcm = 1;
constexpr USHORT kFormatExtensible = 0xFFFE;
constexpr size_t kHeaderBytes = 44;

// The encoding a WAV format tag names, for the reason a file is refused.
std::string EncodingName(USHORT tag, USHORT bits) {
  switch (tag) {
    case 3: return std::to_string(bits) + "-bit float samples";
    case 2: return "ADPCM";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x55: return "MPEG layer 3";
    default: return "encoding " + std::to_string(tag);
  }
}

ULONG ReadLe32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24; }
USHORT ReadLe16(const BYTE* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
void PutLe32(BYTE* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void PutLe16(BYTE* p, USHORT v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

}  // namespace

bool ReadWavFile(const std::string& path, WavData* out, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = path + ": cannot open";
    return false;
  }
  std::vector<BYTE> bytes;
  BYTE block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  std::fclose(file);

  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = path + ": not a RIFF WAVE file";
    return false;
  }
  bool haveFormat = false, haveData = false;
  WavData result;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const BYTE* chunk = bytes.data() + at;
    const size_t size = ReadLe32(chunk + 4);
    const size_t body = at + 8;
    const size_t available = std::min(size, bytes.size() - body);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (available < 16) break;
      const BYTE* f = chunk + 8;
      USHORT tag = ReadLe16(f);
      if (tag == kFormatExtensible && available >= 40) tag = ReadLe16(f + 24);  // subformat's first word
      if (tag != kFormatPcm) {
        *error = path + ": " + EncodingName(tag, ReadLe16(f + 14)) + ", not PCM";
        return false;
      }
      result.format.channels = ReadLe16(f + 2);
      result.format.sampleRate = ReadLe32(f + 4);
      result.format.containerBits = ReadLe16(f + 14);
      result.format.validBits = result.format.containerBits;
      if (ReadLe16(f) == kFormatExtensible && available >= 40) result.format.validBits = ReadLe16(f + 18);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      result.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                            bytes.begin() + static_cast<std::ptrdiff_t>(body + available));
      haveData = true;
    }
    at = body + size + (size & 1);
  }
  if (!haveFormat || !haveData) {
    *error = path + ": no format or no data chunk";
    return false;
  }
  const USHORT bits = result.format.containerBits;
  if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || result.format.channels == 0) {
    *error = path + ": only 8, 16, 24 and 32-bit PCM with at least one channel is read";
    return false;
  }
  result.samples.resize(result.samples.size() / result.format.BlockAlign() * result.format.BlockAlign());
  *out = std::move(result);
  return true;
}

WavWriter::~WavWriter() { Close(); }

bool WavWriter::Open(const std::string& path, const PcmFormat& format) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  BYTE header[kHeaderBytes] = {};
  std::memcpy(header, "RIFF", 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe32(header + 16, 16);
  PutLe16(header + 20, kFormatPcm);
  PutLe16(header + 22, format.channels);
  PutLe32(header + 24, format.sampleRate);
  PutLe32(header + 28, format.BytesPerSecond());
  PutLe16(header + 32, static_cast<USHORT>(format.BlockAlign()));
  PutLe16(header + 34, format.containerBits);
  std::memcpy(header + 36, "data", 4);
  std::fwrite(header, 1, sizeof header, file_);
  dataBytes_ = 0;
  return true;
}

void WavWriter::Append(const BYTE* data, size_t bytes) {
  if (!file_) return;
  if (std::fwrite(data, 1, bytes, file_) != bytes) failed_ = true;
  dataBytes_ += bytes;
}

bool WavWriter::Close() {
  if (!file_) return !std::exchange(failed_, false);
  if (dataBytes_ & 1) std::fputc(0, file_);  // chunks are padded to an even size
  BYTE size[4];
  PutLe32(size, static_cast<ULONG>(kHeaderBytes - 8 + dataBytes_ + (dataBytes_ & 1)));
  std::fseek(file_, 4, SEEK_SET);
  std::fwrite(size, 1, 4, file_);
  PutLe32(size, static_cast<ULONG>(dataBytes_));
  std::fseek(file_, 40, SEEK_SET);
  std::fwrite(size, 1, 4, file_);
  const bool written = !std::ferror(file_);
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return written && closed && !std::exchange(failed_, false);
}

}  // namespace sim::hw
