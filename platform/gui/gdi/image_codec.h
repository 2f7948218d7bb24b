// Image files: PNG (read through Cairo, written through libpng), BMP (1-, 4- and 8-bit paletted, 24- and 32-bit) and ICO (PNG or DIB
// entries). Decoding checks every length against the data; a bad file gives an error, never a read
// outside the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace sim::gdi {

enum class DecodeError { None, Empty, Truncated, NotAnImage, Unsupported };

// Premultiplied ARGB, top row first.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

using Bytes = std::span<const std::uint8_t>;

// PNG or BMP, told apart by their signatures.
std::optional<DecodedImage> DecodeImage(Bytes data, DecodeError* error = nullptr);
std::optional<DecodedImage> DecodePng(Bytes data, DecodeError* error = nullptr);
// A BMP file (with its 14-byte file header).
std::optional<DecodedImage> DecodeBmp(Bytes data, DecodeError* error = nullptr);
// The entry of an ICO file nearest `size` pixels wide (0: the largest).
std::optional<DecodedImage> DecodeIco(Bytes data, int size = 0, DecodeError* error = nullptr);

// A PNG of premultiplied ARGB pixels (RGBA, straight alpha), compressed for speed: screenshots are written
// far more often than they are kept.
bool EncodePng(int width, int height, const std::uint32_t* argb, std::vector<std::uint8_t>* png);

// A whole file of the machine (a drive path); none when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadMachineFile(LPCWSTR path);

}  // namespace sim::gdi
