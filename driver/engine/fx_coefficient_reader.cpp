/*
 * Reads a fixed run of scrambled records from a file into separate heap blocks, descrambled, and
 * lends out their pointers. A load first frees the earlier set, and a failure part way frees the
 * records already read, so the array is either full or empty; GetRecords relies on this by testing
 * entry 0 alone. The lent pointers die at the next load or FreeRecords.
 */
#include "driver/engine/fx_coefficient_reader.h"

#include <cstring>

#include "driver/engine/fx_file.h"

namespace {

constexpr size_t kMaxName = 200;

bool OpenBelow(FxFile* file, const char* folder, const char* fileName) {
  char path[kMaxName];
  const size_t folderLength = std::strlen(folder);
  const size_t nameLength = std::strlen(fileName);
  // Equality fails too, since the terminator needs a byte: the joined path may have at most 199
  // characters.
  if (folderLength + nameLength >= sizeof path) return false;
  std::memcpy(path, folder, folderLength);
  std::memcpy(path + folderLength, fileName, nameLength + 1);
  return FxOpenFile(file, path, TRUE, TRUE) != 0;
}

bool ReadExactly(FxFile* file, void* buffer, ULONG count) {
  ULONG got = 0;
  return FxReadFile(file, buffer, count, &got) && got == count;
}

}  // namespace

ULONG CFxCoefficientReader::RecordLength(const UCHAR* record) {
  return ULONG(record[1]) | ULONG(record[2]) << 8 | ULONG(record[3]) << 16 | ULONG(record[4]) << 24;
}

LONG CFxCoefficientReader::GetRecords(const UCHAR** records) const {
  if (!records_[0]) {
    for (ULONG r = 0; r < kFxCoefficientRecords; ++r) records[r] = nullptr;
    return 0;
  }
  for (ULONG r = 0; r < kFxCoefficientRecords; ++r) records[r] = records_[r];
  return 1;
}

void CFxCoefficientReader::FreeRecords() {
  for (UCHAR*& record : records_) {
    FxFree(record);
    record = nullptr;
  }
}

LONG CFxCoefficientReader::LoadFilterFile(const char* fileName) {
  FreeRecords();
  FxFile file;
  FxFileInit(&file);
  if (!OpenBelow(&file, "System\\", fileName) && !OpenBelow(&file, "System32\\", fileName)) return 0;

  const ULONG fileEnd = FxSeekFile(&file, 0, 2);
  ULONG position = FxSeekFile(&file, LONG(kFxCoefficientFileLead), 0);
  // The keystream position runs ahead of the file position: a 71-byte record moves the file on by
  // 71 but the stream by 82.
  uint32_t stream = 0;
  bool ok = position == kFxCoefficientFileLead && fileEnd >= position;
  for (ULONG r = 0; ok && r < kFxCoefficientRecords; ++r) {
    UCHAR header[kFxCoefficientHeaderBytes];
    ok = ReadExactly(&file, header, sizeof header);
    if (!ok) break;
    FxCoefficientScramble(header, sizeof header, stream);
    const ULONG length = RecordLength(header);
    // A length is trusted only as far as the file holds it.
    ok = length >= kFxCoefficientMinRecord && length <= fileEnd - position;
    if (!ok) break;
    auto* record = static_cast<UCHAR*>(FxAlloc(length));
    ok = record != nullptr;
    if (!ok) break;
    // Stored before the body is read, so that FreeRecords also frees a half-read record.
    records_[r] = record;
    std::memcpy(record, header, sizeof header);
    // The stored length counts the header, and the minimum checked above keeps this from wrapping.
    const ULONG body = length - kFxCoefficientHeaderBytes;
    ok = ReadExactly(&file, record + sizeof header, body);
    if (!ok) break;
    FxCoefficientScramble(record + sizeof header, body, stream + kFxCoefficientHeaderBytes);
    stream += FxCoefficientRecordSpan(length);
    position += length;
  }
  FxCloseFile(&file);
  if (!ok) FreeRecords();
  return ok ? 1 : 0;
}
