/*
 * Inspects, reads and writes RIFF WAVE files. InspectWavHeader seeks from chunk to chunk and
 * leaves the samples unread, while ReadWavFile loads the whole file and walks the same chunk
 * layout in memory. WavWriter goes the other way: Open writes a header with zero sizes, Append
 * adds samples and counts them, and Close fills in the sizes. The little-endian helpers work byte
 * by byte, so the host's byte order does not matter.
 */
#include "platform/hw/wav_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

namespace sim::hw {
namespace {

constexpr USHORT kFormatPcm = 1;
// With this tag the real encoding is the first word of the subformat, at byte 24 of the fmt body.
constexpr USHORT kFormatExtensible = 0xFFFE;
// 12 bytes of RIFF header, 8 + 16 of fmt chunk and 8 of data chunk header.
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

// The top byte is widened before the shift, since as an int a value of 0x80 or more would run into
// the sign bit. The bytes 44 AC 00 00 give 44100.
ULONG ReadLe32(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24; }
USHORT ReadLe16(const BYTE* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
void PutLe32(BYTE* p, ULONG v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
void PutLe16(BYTE* p, USHORT v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

// Why the samples of a header's format cannot be read as declared; empty when they can, or when the
// encoding is left to the reader.
std::string FormatProblem(const BYTE* f, size_t bytes) {
  if (bytes < 16) return {};
  USHORT tag = ReadLe16(f);
  const bool extensible = tag == kFormatExtensible && bytes >= 40;
  if (extensible) tag = ReadLe16(f + 24);
  const ULONG channels = ReadLe16(f + 2), rate = ReadLe32(f + 4), byteRate = ReadLe32(f + 8);
  const ULONG blockAlign = ReadLe16(f + 12), bits = ReadLe16(f + 14);
  const std::string bitsText = std::to_string(bits) + " bits per sample";
  switch (tag) {
    case kFormatPcm:
      if (bits < 8 || bits > 32) return bitsText + ": PCM takes 8 to 32";
      break;
    case 3:
      if (bits != 32 && bits != 64) return bitsText + ": float samples take 32 or 64";
      break;
    case 6:
    case 7:
      if (bits != 8) return EncodingName(tag, 0) + " with " + bitsText + ": it takes 8";
      break;
    default:
      return {};
  }
  if (extensible && ReadLe16(f + 18) > bits)
    return std::to_string(ReadLe16(f + 18)) + " valid bits in a " + std::to_string(bits) + "-bit container";
  if (channels == 0) return {};
  // Samples take whole bytes, so 12 bits count as 2; two channels of 24 bits need a block align of
  // 6.
  const ULONG wantedAlign = channels * ((bits + 7) / 8);
  if (blockAlign != wantedAlign)
    return "block align " + std::to_string(blockAlign) + " does not match " + std::to_string(channels) +
           " channels of " + std::to_string(bits) + " bits (" + std::to_string(wantedAlign) + ")";
  // The product is taken in 64 bits, so a huge declared rate cannot wrap round to a matching
  // value. 44100 Hz of 4-byte frames makes 176400.
  if (byteRate != static_cast<unsigned long long>(rate) * blockAlign)
    return "byte rate " + std::to_string(byteRate) + " does not match " + std::to_string(rate) + " Hz of " +
           std::to_string(blockAlign) + "-byte frames (" + std::to_string(static_cast<unsigned long long>(rate) * blockAlign) + ")";
  return {};
}

}  // namespace

// Walks the chunks until the first data chunk that follows a fmt chunk, a refusal or the end of
// the file. A file that cannot be opened or is no RIFF WAVE returns with nothing set.
WavHeaderProblems InspectWavHeader(const std::string& path) {
  WavHeaderProblems problems;
  // Only a file that can be read twice: a pipe's bytes are its reader's.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return problems;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return problems;
  BYTE riff[12];
  if (std::fread(riff, 1, 12, file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0 ||
      std::fseek(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    return problems;
  }
  const long long fileBytes = std::ftell(file);
  bool dataFirst = false;  // a data chunk came before any fmt chunk
  for (long long at = 12; at + 8 <= fileBytes;) {
    BYTE chunk[8];
    if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 || std::fread(chunk, 1, 8, file) != 8) break;
    const ULONG size = ReadLe32(chunk + 4);
    const long long held = fileBytes - (at + 8);
    // Chunks of odd size are followed by a pad byte: 5 bytes occupy 6. The sum is 64-bit, so a
    // size of 0xFFFFFFFF does not wrap to 0.
    const long long padded = static_cast<long long>(size) + (size & 1);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // A non-zero length doubles as the mark that a fmt chunk has been accepted.
      if (dataFirst || problems.format.bytes) {
        problems.refusal = dataFirst ? "the data chunk comes before the fmt chunk" : "a second fmt chunk";
        break;
      }
      BYTE format[40] = {};
      const size_t read = std::fread(format, 1, std::min<size_t>(size, sizeof format), file);
      const bool extensible = read >= 2 && ReadLe16(format) == kFormatExtensible;
      const size_t wanted = extensible ? 40 : 16;
      if (read < wanted) {
        problems.refusal = "the fmt chunk is cut short: it holds " + std::to_string(read) + " bytes, " +
                           (extensible ? "an extensible format takes 40" : "a format takes 16");
        break;
      }
      problems.refusal = FormatProblem(format, read);
      if (!problems.refusal.empty()) break;
      // The span includes the 8-byte chunk header, and a pad byte missing at the end of the file
      // is not counted. A 16-byte fmt body at offset 12 gives a start of 12 and a length of 24.
      problems.format = {at, 8 + std::min(padded, held)};
    } else if (std::memcmp(chunk, "data", 4) == 0 && !dataFirst) {
      // 0xFFFFFFFF is the size a writer that could not seek back leaves: the data runs to the end.
      const bool toTheEnd = size == 0xFFFFFFFFu || size > held;
      if (size != 0xFFFFFFFFu && size > held)
        problems.cut = path + " is cut short: its data chunk declares " + std::to_string(size) +
                       " bytes, the file holds " + std::to_string(held);
      if (problems.format.bytes) {
        problems.data = {at, 8 + (toTheEnd ? held : std::min(padded, held))};
        break;
      }
      // Whether a fmt chunk follows tells the two faults apart.
      dataFirst = true;
      // Data that runs to the end leaves no room for a later fmt chunk.
      if (toTheEnd) break;
    }
    at += 8 + padded;
  }
  if (dataFirst && problems.refusal.empty()) problems.refusal = "no fmt chunk";
  // A refusal overrides the rest, including a cut noted earlier for a data chunk that came before
  // the fmt chunk.
  if (!problems.refusal.empty()) {
    problems.cut.clear();
    problems.format = problems.data = {};
  }
  std::fclose(file);
  return problems;
}

// The chunks may come in either order here, because the format is judged after the walk. *out is
// assigned on success alone; the failing returns leave it as it was.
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
    // A truncated chunk yields what is there: with 1000 bytes declared and 600 left, 600 are
    // taken.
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
    // Steps by the declared size rather than the available one, so a truncated chunk puts the
    // position past the end and stops the loop.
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
  // Drops a partial frame at the end: with 6-byte frames, 1000 bytes become 996. The check above
  // has ruled out zero channels, which would make this a division by zero.
  result.samples.resize(result.samples.size() / result.format.BlockAlign() * result.format.BlockAlign());
  *out = std::move(result);
  return true;
}

WavWriter::~WavWriter() { Close(); }

// Closes a file still open from before, whose result is lost unless the caller closed it first.
// The sizes at bytes 4 and 40 stay zero until Close.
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

// Without an open file this returns a failure still held from earlier and clears it. Otherwise it
// pads, patches both sizes and closes.
bool WavWriter::Close() {
  if (!file_) return !std::exchange(failed_, false);
  if (dataBytes_ & 1) std::fputc(0, file_);  // chunks are padded to an even size
  BYTE size[4];
  // The RIFF size leaves out its own first 8 bytes but counts the pad byte, while the data size
  // does not count it. Five data bytes give 36 + 5 + 1 = 42 here and 5 at byte 40.
  PutLe32(size, static_cast<ULONG>(kHeaderBytes - 8 + dataBytes_ + (dataBytes_ & 1)));
  std::fseek(file_, 4, SEEK_SET);
  std::fwrite(size, 1, 4, file_);
  PutLe32(size, static_cast<ULONG>(dataBytes_));
  std::fseek(file_, 40, SEEK_SET);
  std::fwrite(size, 1, 4, file_);
  const bool written = !std::ferror(file_);
  // Closing flushes buffered bytes and can fail by itself, so its result counts too.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return written && closed && !std::exchange(failed_, false);
}

}  // namespace sim::hw
