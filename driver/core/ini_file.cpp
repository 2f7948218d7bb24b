/*
 * Reads one small settings file at device start and decides whether its version number may replace
 * the one stored for the device. ApplyIniFile drives the sequence: it builds a record, gives it
 * the hardware id and a path, reads the version, and runs the hardware-id check only for a newer
 * version. Both steps open the file themselves and scan forward through FindSection and ReadLine,
 * which share one line buffer and one read position. Each ReadLine overwrites the previous line,
 * so a line must be parsed or compared before the next call.
 */
#include "driver/core/ini_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/core/settings_store.h"
#include "platform/base/wstring.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl_string.h"
#include "platform/portcls/portcls.h"

namespace {

constexpr ULONG kRecordTag = sim::PoolTagFromString("PINI");
constexpr ULONG kLineTag = sim::PoolTagFromString(" INI");
// Room for the brackets, the terminator and a name of up to 77 characters; a longer name would be
// cut before the comparison.
constexpr ULONG kSectionNameBytes = 80;
constexpr ULONG kHardwareIdBytes = 1000;

bool IsBlank(CHAR c) { return c == ' ' || c == '\t'; }
// The line feed is absent because callers test for the line's end separately; a semicolon starts a
// trailing comment.
bool EndsValue(CHAR c) { return c == '\r' || c == ' ' || c == '\t' || c == ';' || c == ','; }
bool IsHexPrefix(const CHAR* text) { return text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

}  // namespace

IniFile* IniFile::Create(PDEVICE_OBJECT deviceObject) {
  void* block = ExAllocatePoolWithTag(NonPagedPool, sizeof(IniFile), kRecordTag);
  if (!block) return nullptr;
  auto* record = new (block) IniFile();
  record->deviceObject_ = deviceObject;
  // A failure here still returns a usable record: ReadLine then gives -1, and ApplyIniFile sees
  // the null line and sets no path.
  record->line_ = static_cast<CHAR*>(ExAllocatePoolWithTag(PagedPool, kLineBufferBytes, kLineTag));
  if (record->line_) RtlZeroMemory(record->line_, kLineBufferBytes);
  return record;
}

void IniFile::Destroy(IniFile* record) {
  if (!record) return;
  record->Close();
  if (record->line_) ExFreePoolWithTag(record->line_, kLineTag);
  // The record was built by placement new in pool memory, so its destructor is called by hand
  // before the block is freed.
  record->~IniFile();
  ExFreePoolWithTag(record, kRecordTag);
}

void IniFile::SetHardwareId(const CHAR* hardwareId, ULONG length) {
  // The limit of 99 leaves the last array element for the terminator. A null id is stored as empty
  // text, which CheckHardwareId refuses.
  const ULONG count = hardwareId ? std::min(length, kHardwareIdChars) : 0;
  for (ULONG i = 0; i < count; ++i) {
    const CHAR c = hardwareId[i];
    hardwareId_[i] = (c >= 'a' && c <= 'z') ? static_cast<CHAR>(c - 'a' + 'A') : c;
  }
  hardwareId_[count] = '\0';
}

NTSTATUS IniFile::SetFileName(PCWSTR fileName) {
  // Cleared first, so that every failure leaves an empty path, which Open rejects.
  path_[0] = u'\0';
  if (!fileName) return STATUS_INVALID_PARAMETER;
  // The name comes from the registry; it must stay a file of the system root itself.
  for (PCWSTR c = fileName; *c; ++c) {
    if (*c == u'\\' || *c == u'/' || *c == u':') return STATUS_INVALID_PARAMETER;
  }
  // The prefix takes 12 of the 49 characters, leaving 37 for the name. A name that is too long
  // leaves truncated text behind, which is cleared so that no other file is opened by mistake.
  if (RtlStringCchPrintfW(path_, kPathChars, u"\\SystemRoot\\%s", fileName) != STATUS_SUCCESS) {
    path_[0] = u'\0';
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

NTSTATUS IniFile::Open(PCWSTR path) {
  Close();
  if (!path || !path[0]) return STATUS_OBJECT_NAME_NOT_FOUND;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE file = nullptr;
  // Synchronous mode makes each later ZwReadFile finish before it returns, so ReadLine can use the
  // byte and ioStatus_ at once. This mode requires SYNCHRONIZE access.
  const NTSTATUS status = ZwCreateFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &ioStatus_, nullptr,
                                       FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                                       FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  if (!NT_SUCCESS(status)) return status;
  file_ = file;
  readPosition_ = 0;
  positionHigh_ = 0;
  // The largest positive LONG, not the file's size; the real end is found when a read returns no
  // data.
  endLimit_ = 0x7FFFFFFF;
  return STATUS_SUCCESS;
}

void IniFile::Close() {
  if (!file_) return;
  ZwClose(file_);
  file_ = nullptr;
}

// Reads one byte per pass at an explicit offset. For "A=1" with CR LF at position 0, the carriage
// return is met at count 3, the position moves from 3 to 5 and the result is 3. An empty line
// gives 0, which callers must keep apart from -1.
LONG IniFile::ReadLine() {
  if (!file_ || !line_) return -1;
  ULONG count = 0;
  for (;;) {
    bool atEnd = readPosition_ >= endLimit_;
    if (!atEnd) {
      LARGE_INTEGER offset;
      offset.u.LowPart = static_cast<ULONG>(readPosition_);
      offset.u.HighPart = static_cast<LONG>(positionHigh_);
      const NTSTATUS status =
          ZwReadFile(file_, nullptr, nullptr, nullptr, &ioStatus_, line_ + count, 1, &offset, nullptr);
      if (status == STATUS_END_OF_FILE || (NT_SUCCESS(status) && ioStatus_.Information == 0)) {
        atEnd = true;
      } else if (!NT_SUCCESS(status)) {
        return -1;
      }
    }
    if (atEnd) {
      // Text before the end of the file still counts as a line, even without a line ending; the
      // next call then returns -1.
      if (count == 0) return -1;
      // count is at most 4096 here, so the two added bytes fit in the 4098-byte buffer.
      line_[count] = '\r';
      line_[count + 1] = '\n';
      return static_cast<LONG>(count);
    }
    if (line_[count] == '\r') {
      // The byte after a carriage return is taken to be its line feed.
      readPosition_ = static_cast<LONG>(std::min<LONGLONG>(LONGLONG{readPosition_} + 2, endLimit_));
      line_[count + 1] = '\n';
      return static_cast<LONG>(count);
    }
    ++count;
    ++readPosition_;
    if (count > kMaxLine) return static_cast<LONG>(count);
  }
}

NTSTATUS IniFile::FindSection(const CHAR* name) {
  if (!file_ || !name) return STATUS_UNSUCCESSFUL;
  CHAR wanted[kSectionNameBytes];
  RtlStringCbPrintfA(wanted, sizeof wanted, "[%s]", name);
  const LONG wantedLength = static_cast<LONG>(std::strlen(wanted));
  for (LONG length = ReadLine(); length >= 0; length = ReadLine()) {
    // The length test keeps bytes left over from an earlier, longer line out of the comparison.
    // Text after the closing bracket is ignored.
    if (line_[0] == '[' && length >= wantedLength && std::memcmp(line_, wanted, wantedLength) == 0) {
      return STATUS_SUCCESS;
    }
  }
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS IniFile::ParseValueLine(LONG lineLength, PVOID values, ULONG room, PULONG byteCount) {
  if (!line_ || lineLength < 0 || !byteCount) return STATUS_UNSUCCESSFUL;
  // Every scan stops at the line's end as at a carriage return: an overlong line comes without one.
  const ULONG end = std::min<ULONG>(static_cast<ULONG>(lineLength), kMaxLine + 1);
  auto atLineEnd = [&](ULONG i) { return i >= end || line_[i] == '\r'; };

  ULONG i = 0;
  while (i < end && line_[i] == ' ') ++i;
  if (atLineEnd(i) || line_[i] == ';') return STATUS_UNSUCCESSFUL;
  while (!atLineEnd(i) && !IsBlank(line_[i]) && line_[i] != '=') ++i;  // the key
  while (!atLineEnd(i) && line_[i] != '=') ++i;
  if (atLineEnd(i)) return STATUS_UNSUCCESSFUL;
  ++i;
  while (!atLineEnd(i) && IsBlank(line_[i])) ++i;

  auto* out = static_cast<UCHAR*>(values);
  ULONG count = 0;
  *byteCount = 0;
  for (;;) {
    while (!atLineEnd(i) && (line_[i] == ',' || IsBlank(line_[i]))) ++i;
    CHAR value[kMaxValueChars + 1];
    ULONG length = 0;
    for (; !atLineEnd(i) && !EndsValue(line_[i]); ++i) {
      if (length < kMaxValueChars) value[length++] = line_[i];  // the rest of a longer value is dropped
    }
    value[length] = '\0';
    const bool lastValue = atLineEnd(i) || line_[i] == ';';

    // For "k = 0x12, 5" the first value takes one byte at offset 0 and the second four bytes at
    // offset 1, so the byte count is 5.
    const ULONG size = (length == 4 && IsHexPrefix(value)) ? 1 : 4;
    const ULONG number = ParseNumber(value);
    const ULONG offset = count;
    count += size;
    *byteCount = count;
    if (count > kMaxValueBytes) return STATUS_UNSUCCESSFUL;
    // Null values or too little room only suppresses the store; the count goes on, so a caller can
    // learn the size needed.
    if (out && offset + size <= room) {
      if (size == 1) {
        out[offset] = static_cast<UCHAR>(number);
      } else {
        // Copied bytewise because one-byte values before it can leave the offset unaligned.
        std::memcpy(out + offset, &number, sizeof number);
      }
    }
    if (lastValue) return STATUS_SUCCESS;
  }
}

ULONG IniFile::ParseNumber(const CHAR* text) {
  if (!text) return 0;
  ULONG number = 0;
  if (IsHexPrefix(text)) {
    for (const CHAR* c = text + 2; *c; ++c) {
      // The cast to an unsigned byte keeps characters above 127 from being sign-extended.
      const ULONG code = static_cast<UCHAR>(*c);
      ULONG digit;
      if (code >= '0' && code <= '9') {
        digit = code - '0';
      } else if (code >= 'a' && code <= 'f') {
        digit = code - 'a' + 10;
      } else {
        digit = code - 55;  // 'A' to 'F' are 10 to 15; other characters are not checked
      }
      number = number * 16 + digit;
    }
    return number;
  }
  if (text[0] < '0' || text[0] > '9') return 0;
  for (const CHAR* c = text; *c; ++c)
    number = number * 10 + (static_cast<ULONG>(static_cast<UCHAR>(*c)) - '0');
  return number;
}

ULONG IniFile::ReadVersion() {
  ULONG version = 0;
  if (!NT_SUCCESS(Open(path_))) return 0;
  if (NT_SUCCESS(FindSection("VERSION"))) {
    for (LONG length = ReadLine(); length >= 0 && line_[0] != '['; length = ReadLine()) {
      // Zeroed for each line, because a one-byte value such as 0x05 fills only the low byte and
      // the rest must read as zero.
      ULONG first = 0;
      ULONG bytes = 0;
      if (NT_SUCCESS(ParseValueLine(length, &first, sizeof first, &bytes))) {
        version = first;
        break;
      }
    }
  }
  Close();
  return version;
}

// Needs its own Open because ReadVersion closed the file and the scan only moves forward. After a
// match the handle is left for Destroy to close.
NTSTATUS IniFile::CheckHardwareId() {
  NTSTATUS status = Open(path_);
  if (!NT_SUCCESS(status)) return status;
  status = STATUS_UNSUCCESSFUL;
  const LONG idLength = static_cast<LONG>(std::strlen(hardwareId_));
  // An empty id would match every line, since comparing zero characters succeeds, so it is refused
  // before the search.
  if (idLength > 0 && NT_SUCCESS(FindSection("RAVONE"))) {
    for (LONG length = ReadLine(); length >= 0 && line_[0] != '['; length = ReadLine()) {
      if (length >= idLength && _strnicmp(line_, hardwareId_, static_cast<size_t>(idLength)) == 0) {
        return STATUS_SUCCESS;
      }
    }
  }
  Close();
  return status;
}

namespace {

// The first string of the device's hardware ids, upper-cased, as 8-bit text in the record.
bool StoreHardwareId(PDEVICE_OBJECT functionalDevice, IniFile* record) {
  auto* ids = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, kHardwareIdBytes, kLineTag));
  if (!ids) return false;
  ULONG length = 0;
  const NTSTATUS status =
      PcGetDeviceProperty(functionalDevice, DevicePropertyHardwareID, kHardwareIdBytes, ids, &length);
  if (NT_SUCCESS(status)) {
    // The property's length is in bytes; it is limited to the buffer and then halved to count wide
    // characters.
    const ULONG chars = std::min<ULONG>(length, kHardwareIdBytes) / sizeof(WCHAR);
    CHAR first[IniFile::kHardwareIdChars + 1];
    ULONG count = 0;
    // The ids are a list of null-terminated strings, so the first null ends the first one.
    while (count < chars && count < IniFile::kHardwareIdChars && ids[count]) {
      first[count] = sim::AnsiFromWide(RtlUpcaseUnicodeChar(ids[count]));
      ++count;
    }
    record->SetHardwareId(first, count);
  }
  ExFreePoolWithTag(ids, kLineTag);
  return NT_SUCCESS(status);
}

}  // namespace

NTSTATUS ApplyIniFile(PDEVICE_OBJECT functionalDevice) {
  PAGED_CODE();
  IniFile* record = IniFile::Create(functionalDevice);
  if (!record) return STATUS_INSUFFICIENT_RESOURCES;

  // If either condition fails the path stays empty, ReadVersion gives 0 and the device start
  // carries on without the file.
  if (record->Line() && StoreHardwareId(functionalDevice, record)) {
    WCHAR fileName[IniFile::kPathChars] = u"RVUAC.INI";
    SettingsReadWrite(functionalDevice, kSettingsRead, u"ModuleName", fileName, sizeof fileName);
    fileName[IniFile::kPathChars - 1] = u'\0';  // a stored name of the full 100 bytes has no terminator
    record->SetFileName(fileName);
  }

  NTSTATUS status = STATUS_SUCCESS;
  const ULONG version = record->ReadVersion();
  ULONG stored = 0;
  SettingsReadWrite(functionalDevice, kSettingsRead, u"IniVersion", &stored, sizeof stored);
  // Version 0 can never pass this test, and an equal version skips the hardware-id check too: with
  // 3 stored, only 4 or higher goes on.
  if (version > stored) {
    status = record->CheckHardwareId();
    if (NT_SUCCESS(status)) {
      ULONG newVersion = version;
      // Written only after the hardware id matched, so a refused file is checked again at the next
      // start.
      SettingsReadWrite(functionalDevice, kSettingsWrite, u"IniVersion", &newVersion, sizeof newVersion);
    }
  }
  IniFile::Destroy(record);
  return status;
}
