/*
 * Codes room records into bytes and puts the coefficient file on disk. EncodeRecord picks one
 * scale for the whole record, fills a 71-byte header and appends the filters as a packed bit
 * stream, where each group of sixteen taps has its own width. ScrambleFile then joins the coded
 * records behind the lead, carrying one stream position from record to record. DirectHalves and
 * ReverbPartitions prepare the filters beforehand by cutting long responses into 512-tap pieces.
 */
#include "outside/rvifltr/rvifltr_writer.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "driver/engine/fx_coefficient_key.h"

namespace rvifltr {

namespace {

constexpr int kLargestWidth = 16;
constexpr int kGroupValues = 16;
// Five bits hold the widths 0 to 16.
constexpr int kWidthBits = 5;

// Packs fields lowest bit first, with no gaps. Writing 5 in 3 bits and then 1 in 5 bits gives the
// byte 0x0D. It works on the vector's last byte, so nothing else may append to that vector between
// writes; unused bits of the final byte stay 0.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  void Write(uint32_t value, int bits) {
    for (int b = 0; b < bits; ++b, ++bit_) {
      if (bit_ % 8 == 0) bytes_.push_back(0);
      if ((value >> b) & 1) bytes_.back() |= uint8_t(1 << (bit_ % 8));
    }
  }

 private:
  std::vector<uint8_t>& bytes_;
  uint64_t bit_ = 0;
};

// Low byte first; a negative value is stored as two's complement. Both bytes must already exist in
// the vector.
void PutU16(std::vector<uint8_t>& bytes, size_t offset, int value) {
  bytes[offset] = uint8_t(value & 0xFF);
  bytes[offset + 1] = uint8_t((value >> 8) & 0xFF);
}

// 1.0 becomes 16384 and 0.7071 becomes 11585; 2.0 no longer fits and is held at 32767.
int Q14(double value) { return std::clamp<int>(int(std::lround(value * 16384.0)), -32768, 32767); }

// Bits that hold `value` as a signed field.
int SignedWidth(int64_t value) {
  // One bit holds -1 and 0. The value 5 needs 4 bits (-8..7), -4 needs 3.
  int width = 1;
  while (value < -(int64_t(1) << (width - 1)) || value >= (int64_t(1) << (width - 1))) ++width;
  return width;
}

void EncodeFilter(BitWriter& bits, const std::vector<double>& taps, double unit) {
  for (int g = 0; g < kFilterTaps / kGroupValues; ++g) {
    int64_t values[kGroupValues];
    int width = 0;
    for (int v = 0; v < kGroupValues; ++v) {
      const size_t i = size_t(g * kGroupValues + v);
      // Taps past the end count as zero, so an empty filter still codes as 32 groups of width 0,
      // 20 bytes in all.
      values[v] = i < taps.size() ? std::llround(taps[i] / unit) : 0;
      values[v] = std::clamp<int64_t>(values[v], -32768, 32767);
      // Zeros are skipped because SignedWidth(0) is 1; a group of zeros then costs just its width
      // field.
      if (values[v]) width = std::max(width, SignedWidth(values[v]));
    }
    bits.Write(uint32_t(width), kWidthBits);
    // The mask keeps the low bits of the two's complement. If 3 is the group's largest value, the
    // width is 3 and -2 is written as binary 110.
    if (width)
      for (int64_t value : values) bits.Write(uint32_t(value) & ((1u << width) - 1), width);
  }
}

double LargestTap(const RoomRecord& record) {
  double largest = 0;
  auto scan = [&](const std::vector<double>& taps) {
    for (double t : taps) largest = std::max(largest, std::fabs(t));
  };
  for (const auto& ear : record.reverb)
    for (const auto& partition : ear) scan(partition);
  for (const auto& channel : record.direct)
    for (const auto& ear : channel)
      for (const auto& half : ear) scan(half);
  return largest;
}

// A filter full of zeros counts as empty, just like a vector without elements.
bool HasTaps(const std::vector<double>& taps) {
  return std::any_of(taps.begin(), taps.end(), [](double t) { return t != 0; });
}

}  // namespace

uint8_t RateCode(uint32_t rate) {
  switch (rate) {
    case 48000: return 0;
    case 44100: return 1;
    case 32000: return 2;
    case 22050: return 3;
    case 192000: return 16;
    case 96000: return 17;
    default: return kAnyRate;
  }
}

std::vector<uint8_t> EncodeRecord(const RoomRecord& record) {
  // Front left and front right share 0x02, so taps in either one cause both to be stored.
  constexpr int kChannelFlag[kChannels] = {0x02, 0x04, 0x02, 0x08, 0x10};
  uint8_t flags = 0;
  for (const auto& ear : record.reverb)
    for (const auto& partition : ear)
      if (HasTaps(partition)) flags |= 0x01;
  for (int ch = 0; ch < kChannels; ++ch)
    for (const auto& ear : record.direct[size_t(ch)])
      for (const auto& half : ear)
        if (HasTaps(half)) flags |= uint8_t(kChannelFlag[ch]);

  // Scale exponent e: a coded value v stands for v / 2^(e - 1), with the largest tap near full width.
  const double largest = LargestTap(record);
  // Each step doubles the scale while the largest tap still fits. For 0.9 the loop ends at 16: the
  // unit is 2^-15 and the tap is coded as 29491. A record without taps runs to the limit of 40.
  int exponent = 1;
  while (exponent < 40 && largest * std::ldexp(1.0, exponent) < 32767.0) ++exponent;
  const double unit = std::ldexp(1.0, 1 - exponent);

  // Bytes that are not set below stay 0; the length in bytes 1 to 4 waits until the filters are
  // coded.
  std::vector<uint8_t> bytes(71, 0);
  bytes[0] = 2;
  PutU16(bytes, 5, record.identifier);
  bytes[9] = record.room;
  bytes[10] = record.rateCode;
  bytes[11] = flags;
  bytes[12] = kLargestWidth;
  bytes[13] = uint8_t(exponent);
  for (int ch = 0; ch < kChannels; ++ch) {
    // The header fields adjoin: send gains at 14..23, partition bins at 24..47, matrix at 48..67.
    PutU16(bytes, size_t(14 + 2 * ch), Q14(record.sendGain[size_t(ch)]));
    PutU16(bytes, size_t(48 + 4 * ch), Q14(record.matrix[size_t(ch)][0]));
    PutU16(bytes, size_t(50 + 4 * ch), Q14(record.matrix[size_t(ch)][1]));
  }
  for (int p = 0; p < kPartitions; ++p) PutU16(bytes, size_t(24 + 2 * p), record.partitionBins[size_t(p)]);
  bytes[69] = 0;  // no spare bytes behind the count

  std::vector<uint8_t> coded;
  // One writer serves all filters, so a filter need not start on a byte of its own.
  BitWriter bits(coded);
  // The flag covers the reverb as a whole: once set, all 24 partitions are written, including
  // empty ones, left ear first.
  if (flags & 0x01)
    for (const auto& ear : record.reverb)
      for (const auto& partition : ear) EncodeFilter(bits, partition, unit);
  for (int ch = 0; ch < kChannels; ++ch) {
    if (!(flags & kChannelFlag[ch])) continue;
    const auto& d = record.direct[size_t(ch)];
    // Left current, left previous, right current, right previous.
    for (const auto* taps : {&d[0][0], &d[0][1], &d[1][0], &d[1][1]}) EncodeFilter(bits, *taps, unit);
  }
  bytes.insert(bytes.end(), coded.begin(), coded.end());
  const uint32_t length = uint32_t(bytes.size());
  // The length counts header and filters, low byte first.
  for (int b = 0; b < 4; ++b) bytes[size_t(1 + b)] = uint8_t(length >> (8 * b));
  return bytes;
}

std::vector<uint8_t> ScrambleFile(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> file(kFxCoefficientFileLead, 0);
  // Position in the scramble stream. It starts at 0 with the first record, so the lead is not
  // counted.
  uint32_t stream = 0;
  for (const auto& record : records) {
    std::vector<uint8_t> scrambled = record;
    const uint32_t length = uint32_t(record.size());
    // Keeps the first call within a record shorter than the header.
    const size_t header = std::min<size_t>(kFxCoefficientHeaderBytes, scrambled.size());
    FxCoefficientScramble(scrambled.data(), header, stream);
    if (scrambled.size() > header)
      FxCoefficientScramble(scrambled.data() + header, scrambled.size() - header,
                            stream + kFxCoefficientHeaderBytes);
    // Advances by the record's span as the shared key code defines it, not by the plain length.
    stream += FxCoefficientRecordSpan(length);
    file.insert(file.end(), scrambled.begin(), scrambled.end());
  }
  return file;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  // Written under another name first, so that `path` is replaced by the rename alone.
  const std::filesystem::path partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return false;
  }
  // Overwrites the error left by create_directories; a missing folder shows up earlier, when the
  // stream fails.
  std::filesystem::rename(partial, path, error);
  return !error;
}

// Both halves come out with 512 taps: a short response is padded with zeros, and taps from 1024 on
// are dropped. Tap 600 lands at place 88 of half 1.
std::array<std::vector<double>, 2> DirectHalves(const std::vector<double>& response) {
  std::array<std::vector<double>, 2> halves;
  for (int half = 0; half < 2; ++half) {
    halves[size_t(half)].assign(kFilterTaps, 0.0);
    for (int n = 0; n < kFilterTaps; ++n) {
      const size_t i = size_t(half * kFilterTaps + n);
      if (i < response.size()) halves[size_t(half)][size_t(n)] = response[i];
    }
  }
  return halves;
}

// Index 0 of `tail` is the first tap of partition 0, so 1300 falls at place 276 of partition 2.
// Short tails are padded with zeros here too.
std::array<std::vector<double>, kPartitions> ReverbPartitions(const std::vector<double>& tail) {
  std::array<std::vector<double>, kPartitions> partitions;
  for (int p = 0; p < kPartitions; ++p) {
    partitions[size_t(p)].assign(kFilterTaps, 0.0);
    for (int n = 0; n < kFilterTaps; ++n) {
      const size_t i = size_t(p * kFilterTaps + n);
      if (i < tail.size()) partitions[size_t(p)][size_t(n)] = tail[i];
    }
  }
  return partitions;
}

}  // namespace rvifltr
