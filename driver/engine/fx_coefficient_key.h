// The scrambling of the coefficient file's records, shared by the driver's reader and the tool that
// writes the file. The key only hides constant filter data from casual viewing; it protects nothing and
// is no secret, so it stays built in.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kFxCoefficientKey[] = "Rv-HeadphoneRooms.Coefficient";
inline constexpr uint32_t kFxCoefficientKeyLength = sizeof kFxCoefficientKey - 1;
static_assert(kFxCoefficientKeyLength == 29);

// Bytes before the first record, never read.
inline constexpr uint32_t kFxCoefficientFileLead = 24752;
inline constexpr uint32_t kFxCoefficientRecords = 13;
inline constexpr uint32_t kFxCoefficientHeaderBytes = 11;

// Keystream byte at stream position `position` (0 is the first header byte of the first record).
inline constexpr uint8_t FxCoefficientKeyByte(uint32_t position) {
  return uint8_t(uint8_t(kFxCoefficientKey[position % kFxCoefficientKeyLength]) +
                 position / kFxCoefficientKeyLength);
}

// XORs `count` bytes with the keystream from `position` on (scrambling and descrambling alike).
inline void FxCoefficientScramble(uint8_t* bytes, size_t count, uint32_t position) {
  for (size_t i = 0; i < count; ++i) bytes[i] ^= FxCoefficientKeyByte(position + uint32_t(i));
}

// Stream positions a record of length `length` takes: its header, then `length` more of which the body
// uses the first length - 11.
inline constexpr uint32_t FxCoefficientRecordSpan(uint32_t length) {
  return kFxCoefficientHeaderBytes + length;
}
