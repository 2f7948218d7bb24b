// The reader of the driver's INI file ("RVUAC.INI" under the system root): an 8-bit text read one byte at a
// time, lines ending in carriage return and line feed. Section "VERSION" carries the file's version, section
// "RAVONE" the hardware ids the file is meant for. One record lives for one device start.
#pragma once

#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/file.h"
#include "platform/kernel/io.h"

// The INI step of a device start: reads the version of the INI file named by the "ModuleName" setting
// (default "RVUAC.INI") and, when it is newer than the stored "IniVersion", lets the file apply only when
// its section "RAVONE" lists the device's hardware id; then "IniVersion" takes the new version. A missing,
// unreadable or malformed file counts as version 0 and is ignored. Fails only with
// STATUS_INSUFFICIENT_RESOURCES (no record) or with the hardware-id gate's status. Passive level.
NTSTATUS ApplyIniFile(PDEVICE_OBJECT functionalDevice);

class IniFile {
 public:
  static constexpr ULONG kMaxLine = 4096;
  static constexpr ULONG kLineBufferBytes = kMaxLine + 2;
  static constexpr ULONG kMaxValueBytes = 1024;
  static constexpr ULONG kMaxValueChars = 23;
  static constexpr ULONG kHardwareIdChars = 99;
  static constexpr ULONG kPathChars = 50;  // 100 bytes: at most 49 characters and the terminator

  // The record (non-paged, "PINI") and its zeroed line buffer (paged, " INI"). Null when the record cannot
  // be allocated; without a line buffer every read ends at once.
  static IniFile* Create(PDEVICE_OBJECT deviceObject);
  // Closes the file and frees the buffers and the record.
  static void Destroy(IniFile* record);

  // Stores the first `length` characters of `hardwareId` (at most 99), upper-cased.
  void SetHardwareId(const CHAR* hardwareId, ULONG length);
  // Path "\SystemRoot\" + `fileName`. A name that does not fit in 49 characters in all, or that holds a
  // path separator, leaves the path empty (so the file cannot be opened) and gives STATUS_INVALID_PARAMETER.
  NTSTATUS SetFileName(PCWSTR fileName);
  PCWSTR Path() const { return path_; }

  // Opens the file for reading (shared read, existing, synchronous, case-insensitive name) and starts
  // reading at its beginning; an open file is closed first.
  NTSTATUS Open(PCWSTR path);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

  // Reads the next line into the line buffer: its length, or -1 at the end of the file or on a read error.
  // A line that ends at a carriage return or at the end of the file is followed in the buffer by CR LF; a
  // line of more than 4096 bytes comes back as its first 4097 bytes without them, and the rest is the next
  // line.
  LONG ReadLine();
  const CHAR* Line() const { return line_; }

  // Reads on to the first line that opens section `name` ("[name]" at the line start, compared with regard
  // to case); 0 when found, STATUS_UNSUCCESSFUL otherwise.
  NTSTATUS FindSection(const CHAR* name);

  // Parses the value list of the current line of `lineLength` bytes ("key = v1, v2 ..."): a value of four
  // characters "0x.." takes one byte, any other value four. Values beyond `room` bytes are counted, not
  // stored. STATUS_UNSUCCESSFUL for a blank or comment line, a line without "=", or more than 1024 bytes.
  NTSTATUS ParseValueLine(LONG lineLength, PVOID values, ULONG room, PULONG byteCount);

  // "0x..." hexadecimal, a leading digit decimal, anything else 0; characters are not checked and the
  // arithmetic wraps at 32 bits.
  static ULONG ParseNumber(const CHAR* text);

  // The version of the file: the first value of the first line of section "VERSION" that parses; 0 when
  // the file, the section or such a line is missing. The file is closed afterwards.
  ULONG ReadVersion();

  // The hardware-id gate: success when a line of section "RAVONE" begins with the stored hardware id
  // (compared without regard to case). The file is opened again; it stays open after a success and is
  // closed after a failure.
  NTSTATUS CheckHardwareId();

 private:
  IniFile() = default;
  ~IniFile() = default;

  HANDLE file_ = nullptr;
  IO_STATUS_BLOCK ioStatus_{};
  CHAR* line_ = nullptr;
  CHAR hardwareId_[kHardwareIdChars + 1] = {};
  LONG readPosition_ = 0;
  ULONG positionHigh_ = 0;
  LONG endLimit_ = 0x7FFFFFFF;
  PDEVICE_OBJECT deviceObject_ = nullptr;
  WCHAR path_[kPathChars] = {};
};
