/*
 * Loads firmware images from files, validates them, compares them and decides whether the card
 * needs an update. LoadImageFile runs ParseImage twice: first without data, to check and convert
 * the raw header, then with the file's bytes, to copy the identity record and verify the checksum.
 * The bounds check between the two passes is what makes the second one's reads stay inside the
 * buffer.
 */
#include "reflasher/firmware_image.h"

#include <cstring>
#include <new>

#include "platform/win32/crt_stdio.h"

namespace {

bool HasImageMarks(const BYTE* raw) {
  return (raw[0] | raw[1] << 8) == kFirmwareMagic && (raw[6] & 0x10);
}

// The identity record and the data region lie within `count` bytes.
bool FitsIn(const FirmwareImageHeader& header, ULONG count) {
  // The 16-bit fields are added as 32-bit values, so the sums cannot wrap.
  const ULONG offset = header.dataOffset;
  return offset + kIdentityRecordBytes <= count && offset + header.dataLength <= count;
}

}  // namespace

int FWOperator::ParseImage(const BYTE* data, FirmwareImageHeader* header) {
  if (!header) return 0;
  BYTE* raw = reinterpret_cast<BYTE*>(header);
  if (!data) {
    if (!HasImageMarks(raw)) return 0;
    // The header is converted in place, so this must run only once on a raw header. Bytes 6 and 7
    // of 0x14 and 0x00 give (4 * 256 + 0) * 8 = 8192; the largest length, 32760, still fits 16
    // bits.
    const USHORT length = static_cast<USHORT>(((raw[6] & 0x0F) * 256 + raw[7]) * 8);
    const USHORT offset = static_cast<USHORT>(raw[10] * 256);
    header->dataLength = length;
    raw[9] = 0;
    header->dataOffset = offset;
    return 1;
  }
  const BYTE* region = data + header->dataOffset;
  std::memcpy(raw + 12, region, kIdentityRecordBytes);
  BYTE sum = 0;
  for (ULONG i = 0; i < header->dataLength; ++i) sum = static_cast<BYTE>(sum + region[i]);
  // A region sum of 0xF0, for example, needs a checksum byte of 16.
  return 256 - sum == header->checksum ? 1 : 0;  // a sum of 0 would need 256: never valid
}

int FWOperator::LoadImageFile(const WCHAR* path, FirmwareImageHeader* header, FirmwareImage* image) {
  if (!path || !path[0] || !header || !image) return 0;
  ucrt::FILE* file = ucrt::_wfopen(path, u"rb");
  if (!file) return 0;
  int result = 0;
  long size = -1;
  if (ucrt::fseek(file, 0, ucrt::kSeekEnd) == 0) size = ucrt::ftell(file);
  // These limits also keep the cast to a 16-bit count lossless and guarantee enough bytes for the
  // header copy; a failed size query leaves -1 and is refused here.
  if (size >= static_cast<long>(kFirmwareHeaderBytes) && size <= static_cast<long>(kFirmwareImageMaxBytes) &&
      ucrt::fseek(file, 0, ucrt::kSeekSet) == 0) {
    image->header = header;
    image->count = static_cast<USHORT>(size);
    image->buffer.reset(new (std::nothrow) BYTE[static_cast<size_t>(size)]);
    if (image->buffer && ucrt::fread(image->buffer.get(), 1, static_cast<size_t>(size), file) ==
                             static_cast<size_t>(size)) {
      std::memcpy(header, image->buffer.get(), kFirmwareHeaderBytes);
      if (ParseImage(nullptr, header) && FitsIn(*header, image->count))
        result = ParseImage(image->buffer.get(), header);
    }
  }
  ucrt::fclose(file);
  return result;
}

int FWOperator::CompareImages(const FirmwareImage* first, const FirmwareImage* second) {
  if (!first || !first->buffer || first->count == 0 || !second || !second->buffer) return -1;
  const ULONG common = first->count < second->count ? first->count : second->count;
  const BYTE* a = first->buffer.get();
  const BYTE* b = second->buffer.get();
  // Equal groups of four are skipped first; the byte loop then finds the difference inside the
  // group that stopped it, or checks the last one to three bytes.
  ULONG i = 0;
  while (i + 4 <= common && std::memcmp(a + i, b + i, 4) == 0) i += 4;
  for (; i < common; ++i)
    if (a[i] != b[i]) return b[i] > a[i] ? 1 : -1;
  return 0;
}

// An id of 0xFFFF in the file rules the update out, even if the card's ids are 0xFFFF too; on the
// card alone it forces one. Otherwise both ids must match and the file's revision must be strictly
// higher.
int IsUpdateRequired(const FirmwareImageHeader& file, const FirmwareImageHeader& hardware) {
  if (file.deviceId == 0xFFFF || file.vendorId == 0xFFFF) return 0;
  if (hardware.deviceId == 0xFFFF || hardware.vendorId == 0xFFFF) return 1;
  return file.deviceId == hardware.deviceId && file.vendorId == hardware.vendorId &&
                 hardware.revisionId < file.revisionId
             ? 1
             : 0;
}
