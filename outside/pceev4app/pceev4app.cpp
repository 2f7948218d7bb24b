// The stand-in of the outside PC EE v4 application. Each start adds one line to its record file,
// "C:\ProgramData\PCEEv4App\starts.txt": the machine time in milliseconds since the start of the machine,
// the image's path and the command line, separated by tabs. The file is replaced whole, so a reader sees
// the old or the new record; a start that cannot be recorded says so on the debug output and ends with 1.
#include <string>

#include "platform/win32/clock.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/device_io.h"
#include "platform/win32/files.h"
#include "platform/win32/module.h"
#include "platform/win32/process_images.h"

namespace {

constexpr char16_t kFolder[] = u"C:\\ProgramData\\PCEEv4App";
constexpr char16_t kRecord[] = u"C:\\ProgramData\\PCEEv4App\\starts.txt";
constexpr char16_t kPartial[] = u"C:\\ProgramData\\PCEEv4App\\starts.txt.new";

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The record as it stands; empty when there is none yet.
std::string ReadRecord() {
  std::string bytes;
  HANDLE file = CreateFileW(kRecord, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

bool WriteRecord(const std::string& bytes) {
  HANDLE file = CreateFileW(kPartial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
  const bool closed = CloseHandle(file) != FALSE;
  if (!whole || !closed || !MoveFileExW(kPartial, kRecord, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(kPartial);
    return false;
  }
  return true;
}

int Main(HINSTANCE, HINSTANCE, LPWSTR, int) {
  WCHAR image[520] = {};
  const DWORD chars = GetModuleFileNameW(nullptr, image, 520);
  const std::u16string path(image, chars < 520 ? chars : 0);
  const LPCWSTR line = GetCommandLineW();
  const std::string entry = std::to_string(GetTickCount64()) + "\t" + Utf8(path) + "\t" +
                            Utf8(line ? std::u16string(line) : std::u16string()) + "\n";
  SHCreateDirectoryExW(nullptr, kFolder, nullptr);
  if (!WriteRecord(ReadRecord() + entry)) {
    OutputDebugStringA("pceev4app: the start could not be recorded\n");
    return 1;
  }
  return 0;
}

}  // namespace

RV_PROGRAM_IMAGE(Main, false, false);
