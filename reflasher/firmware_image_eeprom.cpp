// The card's image read back from its EEPROM.
#include "reflasher/firmware_image.h"

#include <cstring>
#include <new>

int FWOperator::ReadImageFromEeprom(FirmwareImageHeader* header, FirmwareImage* image, CProgressCtrl* progress) {
  if (!header || !image) return 0;
  BYTE scratch[kFirmwareHeaderBytes] = {};
  TransferEeprom(nullptr, 0, kFirmwareHeaderBytes, scratch);
  std::memcpy(header, scratch, kFirmwareHeaderBytes);
  if (!ParseImage(nullptr, header)) return 0;
  const ULONG end = static_cast<ULONG>(header->dataOffset) + header->dataLength;
  if (header->dataLength < kIdentityRecordBytes || end > kFirmwareImageMaxBytes) return 0;
  image->Empty();
  image->header = header;
  image->count = static_cast<USHORT>(end);
  image->buffer.reset(new (std::nothrow) BYTE[end]());
  if (!image->buffer) {
    image->Empty();
    return 0;
  }
  // The transfer's own answer is not consulted: a failed page leaves zeros or old bytes for the checksum.
  TransferEeprom(progress, 0, image->count, image->buffer.get());
  return ParseImage(image->buffer.get(), header);
}

