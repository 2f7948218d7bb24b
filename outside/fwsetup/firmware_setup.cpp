/*
 * Starts the firmware program in hidden passes and judges each by the files it leaves, since its
 * exit code is not read. RunFirmwareSetup compares the image's ids with the configuration, runs
 * the check, then the write, and returns at the first step that settles the outcome. Each pass
 * goes through RunHidden, which starts the program with StartReflasher and waits for its end; only
 * then are the status INI and the log read. The status values pick the outcome, and the log's last
 * lines become the detail of a failure.
 */
#include "outside/fwsetup/firmware_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/wstring.h"
#include "platform/win32/crt_stdio.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/ini.h"
#include "platform/win32/paths.h"
#include "platform/win32/process_images.h"
#include "platform/win32/sync.h"
#include "reflasher/firmware_image.h"

namespace {

// 1,800,000 ms, counted for each pass: a check and a write may together take twice that.
constexpr DWORD kRunLimitMs = 30 * 60 * 1000;  // machine time a hidden run may take

std::u16string TempFolder() {
  // A buffer that is too small makes the call return the needed size, 260 or more, with no usable
  // path; the folder part is then left empty.
  WCHAR windows[260];
  const UINT length = GetWindowsDirectoryW(windows, 260);
  return std::u16string(windows, length < 260 ? length : 0) + u"\\Temp\\";
}

// Runs a hidden pass and waits for its end; false when it could not start or did not end.
bool RunHidden(const std::u16string& folder, const std::u16string& arguments, std::string* why) {
  HANDLE process = StartReflasher(folder, arguments);
  if (!process) {
    *why = GetLastError() == ERROR_CANCELLED ? "administrator rights were declined"
                                             : "the program did not start (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  const DWORD waited = WaitForSingleObject(process, kRunLimitMs);
  // Closed before the wait is judged, so a timeout releases the handle too; closing it does not
  // end the program.
  CloseHandle(process);
  if (waited != WAIT_OBJECT_0) {
    *why = "the program did not end";
    return false;
  }
  return true;
}

// The last lines of the log, joined.
std::string LogTail() {
  const std::vector<std::string> lines = LogLines();
  std::string tail;
  const size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  for (size_t i = first; i < lines.size(); ++i) tail += (tail.empty() ? "" : " | ") + lines[i];
  return tail.empty() ? "no log" : tail;
}

// `detail` is used by the two failures only. Each outcome sets its own exit code, replacing the
// default 3.
SetupReport Report(SetupOutcome outcome, const std::string& detail = {}) {
  SetupReport report;
  report.outcome = outcome;
  switch (outcome) {
    case SetupOutcome::UpToDate:
      report.line = "firmware up to date";
      report.exitCode = 0;
      break;
    case SetupOutcome::Updated:
      report.line = "firmware updated";
      report.exitCode = 0;
      break;
    case SetupOutcome::UpdateFailed:
      report.line = "firmware update failed: " + detail;
      report.exitCode = 1;
      break;
    case SetupOutcome::CouldNotRun:
      report.line = "firmware program could not run: " + detail;
      report.exitCode = 2;
      break;
  }
  return report;
}

}  // namespace

std::string ForeignImageProblem(const std::u16string& folder) {
  const std::u16string config = folder + u"Reflasher.ini";
  auto value = [&](const char16_t* key) {
    WCHAR text[260] = {};
    GetPrivateProfileStringW(u"Config", key, u"", text, 260, config.c_str());
    return std::u16string(text);
  };
  const std::u16string name = value(u"FileName");
  FWOperator image;
  FirmwareImageHeader header{};
  FirmwareImage bytes;
  // An image the program cannot read is left to the program, which reports it.
  if (!image.LoadImageFile((folder + name).c_str(), &header, &bytes)) return {};
  // The ids are read as hexadecimal, so "1A2B" gives 6699; a missing key reads as empty text and
  // gives 0.
  const unsigned long vendor = std::strtoul(sim::Utf16ToUtf8(value(u"VID")).c_str(), nullptr, 16);
  const unsigned long device = std::strtoul(sim::Utf16ToUtf8(value(u"DID")).c_str(), nullptr, 16);
  if (header.vendorId == vendor && header.deviceId == device) return {};
  char line[200];
  std::snprintf(line, sizeof line, "%s is made for another device (%04X:%04X), not this card's controller (%04lX:%04lX)",
                sim::Utf16ToUtf8(name).c_str(), header.vendorId, header.deviceId, vendor, device);
  return line;
}

HANDLE StartReflasher(const std::u16string& folder, const std::u16string& arguments) {
  const std::u16string image = folder + u"Reflasher.exe";
  // The quotes keep a folder with spaces, such as "Program Files", in one argument. CreateProcessW
  // may write into the command line, hence the mutable string.
  std::u16string line = u"\"" + image + u"\"" + (arguments.empty() ? u"" : u" " + arguments);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), nullptr,
                      &info))
    return nullptr;
  // Only the process is waited for; its handle passes to the caller, who must close it.
  CloseHandle(info.hThread);
  return info.hProcess;
}

std::u16string StatusFilePath() { return TempFolder() + u"ReflasherStatus.ini"; }
std::u16string LogFilePath() { return TempFolder() + u"Reflasher.log"; }

std::u16string StatusValue(const char16_t* section, const char16_t* key) {
  WCHAR value[64] = {};
  GetPrivateProfileStringW(section, key, u"", value, 64, StatusFilePath().c_str());
  return value;
}

std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  ucrt::FILE* log = ucrt::_wfopen(LogFilePath().c_str(), u"r");
  if (!log) return lines;
  char buffer[1024];
  // A line longer than 1023 characters arrives in pieces, each stored as a line of its own.
  while (ucrt::fgets(buffer, sizeof buffer, log)) {
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  ucrt::fclose(log);
  return lines;
}

SetupReport RunFirmwareSetup(const std::u16string& folder, const std::function<void()>& beforeWrite) {
  std::string why = ForeignImageProblem(folder);
  if (!why.empty()) return Report(SetupOutcome::UpdateFailed, why);
  if (!RunHidden(folder, u"/HIDE /CHECK", &why)) return Report(SetupOutcome::CouldNotRun, why);
  if (StatusValue(u"Status", u"Done") != u"1") return Report(SetupOutcome::CouldNotRun, LogTail());
  // Without "UpdateRequired" the card's image could not be read: it needs writing.
  if (StatusValue(u"Result", u"UpdateRequired") == u"0") return Report(SetupOutcome::UpToDate);
  // Calling an empty std::function would throw, so the default argument is skipped here.
  if (beforeWrite) beforeWrite();
  if (!RunHidden(folder, u"/HIDE /WRITE", &why)) return Report(SetupOutcome::CouldNotRun, why);
  if (StatusValue(u"Status", u"Done") != u"1") return Report(SetupOutcome::CouldNotRun, LogTail());
  // A missing value reads as empty and counts as a failed verification too.
  if (StatusValue(u"Result", u"Verify") != u"1") return Report(SetupOutcome::UpdateFailed, LogTail());
  return Report(SetupOutcome::Updated);
}
