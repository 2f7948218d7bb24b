/*
 * Turns a text description into the bytes of a firmware image, with a chosen fault if asked. The
 * parser fills an ImageDescription line by line, and the builder lays out header, seeded payload
 * and identity, takes the checksum and only then applies the fault. No state outlives a call, so
 * the same description gives the same bytes.
 */
#include "outside/fwimage/firmware_image_builder.h"

#include <charconv>
#include <map>
#include <sstream>

#include "platform/hw/codec_ids.h"

namespace fwimage {
namespace {

constexpr size_t kHeaderBytes = 24;

const std::map<std::string, ImageFault, std::less<>> kFaults = {
    {"none", ImageFault::None},
    {"wrong_checksum", ImageFault::WrongChecksum},
    {"flipped_data_byte", ImageFault::FlippedDataByte},
    {"bad_magic", ImageFault::BadMagic},
    {"no_length_flag", ImageFault::NoLengthFlag},
    {"zero_sum", ImageFault::ZeroSum},
    {"cut_short", ImageFault::CutShort},
    {"under_24", ImageFault::Under24},
    {"over_65535", ImageFault::Over65535},
};

// The whole word must be a number: from_chars takes no sign for unsigned types and no "0x", which
// is cut off here. "0x10" gives 16, "010" gives 10, and a bare "0x" fails at its x.
bool ParseNumber(std::string_view word, unsigned long long limit, unsigned long long* value) {
  int base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    word.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *value, base);
  return ec == std::errc() && end == word.data() + word.size() && *value <= limit;
}

ULONG NextRandom(ULONG* state) {
  // A state of 0 would stay 0 through every shift and xor, so it is replaced; a nonzero state
  // never becomes 0.
  ULONG x = *state ? *state : 0x9E3779B9u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}

void Put16(std::vector<BYTE>& image, size_t at, USHORT value) {
  // Low byte first: 0x5256 is stored as 0x56, 0x52.
  image[at] = static_cast<BYTE>(value);
  image[at + 1] = static_cast<BYTE>(value >> 8);
}

BYTE DataSum(const std::vector<BYTE>& image, size_t offset, size_t length) {
  BYTE sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<BYTE>(sum + image[offset + i]);
  return sum;
}

}  // namespace

ImageDescription CardIdentity() {
  ImageDescription description;
  description.deviceId = product_ids::kControllerDeviceId;
  description.vendorId = product_ids::kControllerVendorId;
  description.subsystemId = product_ids::kReferenceRangeA + 2;
  return description;
}

// A later line overrides an earlier one. On failure the description keeps what the lines before
// the bad one set, and *error is written only then.
bool ParseImageDescription(std::string_view text, ImageDescription* description, std::string* error) {
  *description = ImageDescription();
  std::istringstream lines{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string key, value, extra;
    // Blank and comment-only lines are skipped but still counted, so the number in an error
    // matches the text file.
    if (!(words >> key)) continue;
    auto fail = [&](const std::string& what) {
      *error = std::to_string(number) + ": " + what;
      return false;
    };
    if (!(words >> value) || (words >> extra)) return fail("\"" + key + "\" takes one value");
    unsigned long long n = 0;
    auto number_of = [&](unsigned long long limit) {
      if (!ParseNumber(value, limit, &n)) return fail("\"" + value + "\" is no number up to " + std::to_string(limit));
      return true;
    };
    if (key == "identity") {
      if (value != "card") return fail("the only named identity is \"card\"");
      // Only the three identity fields are copied, so a revision, length or seed from an earlier
      // line survives.
      const ImageDescription card = CardIdentity();
      description->deviceId = card.deviceId;
      description->vendorId = card.vendorId;
      description->subsystemId = card.subsystemId;
    } else if (key == "device_id") {
      if (!number_of(0xFFFF)) return false;
      description->deviceId = static_cast<USHORT>(n);
    } else if (key == "vendor_id") {
      if (!number_of(0xFFFF)) return false;
      description->vendorId = static_cast<USHORT>(n);
    } else if (key == "subsystem_id") {
      if (!number_of(0xFFFFFFFF)) return false;
      description->subsystemId = static_cast<ULONG>(n);
    } else if (key == "revision") {
      if (!number_of(0xFF)) return false;
      description->revision = static_cast<BYTE>(n);
    } else if (key == "length_code") {
      if (!number_of(0xFFF)) return false;
      description->lengthCode = static_cast<USHORT>(n);
    } else if (key == "data_offset") {
      if (!number_of(0xFF)) return false;
      description->dataOffset = static_cast<BYTE>(n);
    } else if (key == "seed") {
      if (!number_of(0xFFFFFFFF)) return false;
      description->seed = static_cast<ULONG>(n);
    } else if (key == "file_bytes") {
      if (!number_of(0x100000)) return false;
      description->fileBytes = static_cast<long>(n);
    } else if (key == "fault") {
      auto fault = kFaults.find(value);
      if (fault == kFaults.end()) return fail("unknown fault \"" + value + "\"");
      description->fault = fault->second;
    } else {
      return fail("unknown key \"" + key + "\"");
    }
  }
  return true;
}

std::vector<BYTE> BuildImage(const ImageDescription& d) {
  const size_t offset = static_cast<size_t>(d.dataOffset) * 256;
  const size_t length = static_cast<size_t>(d.lengthCode) * 8;
  // With data offset 1 and length code 0x200 the data takes 4096 bytes from 256 on, 4352 in all,
  // and bytes 6 and 7 become 0x12 and 0x00. Any gap between header and data stays 0xFF.
  std::vector<BYTE> image(std::max(offset + length, kHeaderBytes), 0xFF);
  std::fill(image.begin(), image.begin() + kHeaderBytes, 0);
  Put16(image, 0, 0x5256);
  image[6] = static_cast<BYTE>(0x10 | (d.lengthCode >> 8 & 0x0F));
  image[7] = static_cast<BYTE>(d.lengthCode);
  image[10] = d.dataOffset;

  ULONG state = d.seed;
  for (size_t i = 0; i < length; ++i) image[offset + i] = static_cast<BYTE>(NextRandom(&state) >> 11);
  // The identity overwrites the payload's start. Lengths are multiples of 8, so only 16 bytes or
  // more have room for it.
  if (length >= 11) {
    Put16(image, offset + 2, d.deviceId);
    Put16(image, offset + 4, d.vendorId);
    Put16(image, offset + 6, static_cast<USHORT>(d.subsystemId));
    Put16(image, offset + 8, static_cast<USHORT>(d.subsystemId >> 16));
    image[offset + 10] = d.revision;
  }
  // The last byte evens out the sum: a zero sum cannot be expressed by the checksum byte.
  if (length > 11) {
    const bool wantZero = d.fault == ImageFault::ZeroSum;
    if (DataSum(image, offset, length) == 0 && !wantZero) image[offset + length - 1] ^= 0x01;
    // Taking the sum off the last byte brings the total to 0: with sum 0x37 a last byte of 0x10
    // becomes 0xD9. More than 11 bytes are required so that the revision is not the byte changed.
    if (wantZero) image[offset + length - 1] -= DataSum(image, offset, length);
  }
  const BYTE sum = DataSum(image, offset, length);
  // Data and checksum byte add up to 0 modulo 256: sum 0x37 gives 0xC9.
  image[8] = static_cast<BYTE>(256 - sum);

  // Faults come after the checksum, so it is not recomputed to fit them. The flipped byte lies
  // past the identity, at data byte 13 of 16 for instance.
  switch (d.fault) {
    case ImageFault::WrongChecksum: image[8]++; break;
    case ImageFault::FlippedDataByte:
      if (length > 11) image[offset + 11 + (length - 11) / 2] ^= 0x10;
      break;
    case ImageFault::BadMagic: image[0] = 0x55; break;
    case ImageFault::NoLengthFlag: image[6] &= ~0x10; break;
    case ImageFault::CutShort: image.resize(offset + length - 1); break;
    case ImageFault::Under24: image.resize(20); break;
    case ImageFault::Over65535: image.resize(0x10000 + 64, 0xFF); break;
    case ImageFault::None:
    case ImageFault::ZeroSum: break;
  }
  // The size is applied last and so overrides the one a fault chose; 0 gives an empty file.
  if (d.fileBytes >= 0) image.resize(static_cast<size_t>(d.fileBytes), 0xFF);
  return image;
}

}  // namespace fwimage
