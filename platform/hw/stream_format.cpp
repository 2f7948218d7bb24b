/*
 * Translates between PCM parameters and the packed HD Audio format word. Encoding searches for a
 * base rate, multiplier and divisor that give the rate exactly, while decoding computes the rate
 * from those fields and may round. A rounded rate such as 6857 Hz therefore cannot be encoded
 * again.
 */
#include "platform/hw/stream_format.h"

namespace sim::hw {
namespace {

// The index of a size is its code in the format word, so the order must not change.
constexpr USHORT kSizes[] = {8, 16, 20, 24, 32};
constexpr ULONG kMaxMultiplier = 4;
constexpr ULONG kMaxDivisor = 8;

}  // namespace

USHORT ContainerBitsFor(USHORT validBits) {
  switch (validBits) {
    case 8: return 8;
    case 16: return 16;
    case 20:
    case 24:
    case 32: return 32;
    default: return 0;
  }
}

std::optional<USHORT> EncodeStreamFormat(ULONG sampleRate, USHORT validBits, USHORT channels) {
  if (channels < 1 || channels > 16 || sampleRate == 0) return std::nullopt;
  int sizeCode = -1;
  for (int i = 0; i < 5; ++i)
    if (kSizes[i] == validBits) sizeCode = i;
  if (sizeCode < 0) return std::nullopt;
  for (ULONG base : {48000u, 44100u}) {
    for (ULONG multiplier = 1; multiplier <= kMaxMultiplier; ++multiplier) {
      for (ULONG divisor = 1; divisor <= kMaxDivisor; ++divisor) {
        // Multiplying across avoids a rounded division. 32000 Hz matches at 48000 * 2 = 32000 * 3,
        // and with 16-bit stereo gives the word 0x0A11.
        if (base * multiplier != sampleRate * divisor) continue;
        USHORT word =
            static_cast<USHORT>((base == 44100 ? 1u << 14 : 0u) | (multiplier - 1) << 11 |
                                (divisor - 1) << 8 | static_cast<ULONG>(sizeCode) << 4 | (channels - 1u));
        return word;
      }
    }
  }
  return std::nullopt;
}

std::optional<PcmFormat> DecodeStreamFormat(USHORT word) {
  const ULONG sizeCode = (word >> 4) & 0x7;
  const ULONG multiplier = ((word >> 11) & 0x7) + 1;
  const ULONG divisor = ((word >> 8) & 0x7) + 1;
  // Bit 7 belongs to no field and must be zero.
  if (sizeCode > 4 || multiplier > kMaxMultiplier || (word & 0x80)) return std::nullopt;
  const ULONG base = (word & (1u << 14)) ? 44100 : 48000;
  PcmFormat format;
  format.sampleRate = base * multiplier / divisor;
  format.validBits = kSizes[sizeCode];
  format.containerBits = ContainerBitsFor(format.validBits);
  format.channels = static_cast<USHORT>((word & 0xF) + 1);
  return format;
}

}  // namespace sim::hw
