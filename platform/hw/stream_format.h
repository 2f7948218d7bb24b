// The 16-bit HD Audio stream format word and the PCM layout it stands for on the link and in DMA memory.
//   bits 3..0 channels - 1, 6..4 sample size (8, 16, 20, 24, 32 bits), 10..8 divisor - 1,
//   13..11 multiplier - 1, 14 base rate 44.1 kHz (else 48 kHz), 15 non-PCM.
#pragma once

#include <optional>

#include "platform/base/types.h"

namespace sim::hw {

struct PcmFormat {
  ULONG sampleRate = 0;
  USHORT validBits = 0;
  USHORT containerBits = 0;  // 8, 16 or 32 in DMA memory
  USHORT channels = 0;

  ULONG BlockAlign() const { return static_cast<ULONG>(channels) * containerBits / 8; }
  ULONG BytesPerSecond() const { return sampleRate * BlockAlign(); }
  bool operator==(const PcmFormat&) const = default;
};

// Memory container of a sample of `validBits`: 8 and 16 bits are packed, 20, 24 and 32 take 32 bits.
// 0 for a size the link does not carry.
USHORT ContainerBitsFor(USHORT validBits);

// nullopt when the rate is no base x multiplier / divisor of the link, or the size or channel count has no
// code.
std::optional<USHORT> EncodeStreamFormat(ULONG sampleRate, USHORT validBits, USHORT channels);

// The layout of a format word (the non-PCM bit does not change it); nullopt for reserved codes. Rates that
// are not whole (48 kHz / 7) are rounded down.
std::optional<PcmFormat> DecodeStreamFormat(USHORT word);

}  // namespace sim::hw
