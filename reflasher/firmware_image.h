// The firmware image the card's controller keeps in its serial EEPROM from address 0, and the same bytes
// in a file: the header as the program holds it, a loaded image, and the rule that decides whether the
// card needs the file's image.
//
// Layout (little-endian): magic 0x5256 at 0; byte 6 bit 4 set, bits 0-3 and byte 7 the length code;
// checksum byte at 8; data offset in units of 256 at 10; the data region of length code × 8 bytes at the
// data offset, starting with the identity record (device id at 2, vendor id at 4, subsystem id at 6,
// revision at 10). The image is valid when the checksum byte equals 256 minus the data region's 8-bit sum.
#pragma once

#include <memory>

#include "platform/base/types.h"

#pragma pack(push, 1)
// The image's first 24 bytes, converted in place: L, checksum and data offset as 16-bit values, and a
// copy of the identity record from offset 12.
struct FirmwareImageHeader {
  USHORT magic;
  BYTE notInterpreted[4];
  USHORT dataLength;  // L in bytes
  USHORT checksum;    // the checksum byte, the byte after it cleared
  USHORT dataOffset;  // in bytes
  BYTE identityStart[2];
  USHORT deviceId;
  USHORT vendorId;
  ULONG subsystemId;
  BYTE revisionId;
  BYTE last;
};
#pragma pack(pop)
static_assert(sizeof(FirmwareImageHeader) == 24);

inline constexpr USHORT kFirmwareMagic = 0x5256;
inline constexpr ULONG kFirmwareHeaderBytes = 24;
inline constexpr ULONG kIdentityRecordBytes = 11;
inline constexpr ULONG kFirmwareImageMaxBytes = 0xFFFF;  // counts and EEPROM addresses are 16 bits

// One loaded image: the header it belongs to, its byte count and its bytes.
struct FirmwareImage {
  FirmwareImageHeader* header = nullptr;
  USHORT count = 0;
  std::unique_ptr<BYTE[]> buffer;

  void Empty() {
    buffer.reset();
    header = nullptr;
    count = 0;
  }
};

class CProgressCtrl;

class FWOperator {
 public:
  virtual ~FWOperator() = default;

  // 1 when the file holds a valid image. The image keeps the file's bytes even when it is not valid; a
  // file over 65535 or under 24 bytes, or whose identity record or data region reaches past its end, is
  // refused.
  int LoadImageFile(const WCHAR* path, FirmwareImageHeader* header, FirmwareImage* image);
  // 1 when the card's EEPROM holds a valid image. The header keeps the raw first 24 bytes when they are
  // not an image's; a header whose data region passes the 16-bit address space fails before the long read
  // (a smaller part wraps round onto its start).
  int ReadImageFromEeprom(FirmwareImageHeader* header, FirmwareImage* image, CProgressCtrl* progress);
  // Without data: checks and converts a raw header. With data (the image's bytes from offset 0, which the
  // caller has checked to hold the data region): copies the identity record and checks the checksum.
  int ParseImage(const BYTE* data, FirmwareImageHeader* header);
  // 0 when the common prefix of the two images is equal; 1 when the second's byte at the first difference
  // is greater, -1 when it is smaller or an image is missing.
  int CompareImages(const FirmwareImage* first, const FirmwareImage* second);

  // Reads (write 0) or writes (write 1) `length` bytes from EEPROM address 0, eight per command. 1 when
  // every command went through; 0 when any could not, a page was given up, or for no buffer or length.
  int TransferEeprom(CProgressCtrl* progress, int write, USHORT length, BYTE* buffer);
};

// The update rule: 1 when the card (hardware header) needs the file's image.
int IsUpdateRequired(const FirmwareImageHeader& file, const FirmwareImageHeader& hardware);
