/*
 * Starts an outside program whose path the driver instance reports. A button click runs
 * LaunchApplication: the path is queried into a fixed buffer, PCEEv4StartablePath cuts and checks
 * it, and only a path that passes reaches ShellExecuteW. A refused path leaves one line in the
 * debug output and nothing on the page. The handler keeps no copy of the path, so each click asks
 * the driver again.
 */
#include "panel/handlers/dolby_pceev4_handler.h"

#include <cstdint>
#include <vector>

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/ui/window/layer_wnd.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/files.h"
#include "platform/win32/shell.h"
#include "platform/win32/show_commands.h"

namespace {

constexpr char16_t kPathQuery[] = u"GetDolbyPCEEv4ExecutionFilePath";
constexpr size_t kPathUnits = kPCEEv4PathBytes / 2;

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool EndsWithExe(const std::u16string& path) {
  // At least one character must stand before the extension: ".exe" alone has size 4 and fails,
  // "a.exe" has 5 and passes. The test also keeps size() - 4 below from wrapping round.
  if (path.size() < 5) return false;
  const std::u16string tail = path.substr(path.size() - 4);
  return tail[0] == u'.' && Lower(tail[1]) == u'e' && Lower(tail[2]) == u'x' && Lower(tail[3]) == u'e';
}

// "X:\..." only: no relative path, no share, no device or address.
bool IsDrivePath(const std::u16string& path) {
  return path.size() > 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
         path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

void Refuse(const std::u16string& why, const std::u16string& path) {
  const std::u16string line = u"PCEEv4Handler: not started (" + why + u"): " + path + u"\n";
  OutputDebugStringW(line.c_str());
}

}  // namespace

std::u16string PCEEv4StartablePath(const char16_t* answer) {
  // The DLL's answer may fill the buffer without a terminator: the path ends at unit 255 at the latest.
  size_t length = 0;
  while (length < kPathUnits - 1 && answer[length] != 0) ++length;
  const std::u16string path(answer, length);
  if (!IsDrivePath(path)) {
    Refuse(u"no absolute path", path);
    return {};
  }
  if (!EndsWithExe(path)) {
    Refuse(u"no program", path);
    return {};
  }
  // A folder can be named "x.exe" as well, so the directory bit is tested besides existence.
  // INVALID_FILE_ATTRIBUTES has all bits set and covers every failed query, not just a missing
  // file.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Refuse(u"no such file", path);
    return {};
  }
  return path;
}

void CDolbyPCEEv4Handler::LaunchApplication() {
  std::vector<char16_t> buffer(kPathUnits, 0);
  void* value = buffer.data();
  if (GetDriverInstance()->GetProperty(kPathQuery, &value, kValueText, kPCEEv4PathBytes, nullptr, 0, 0, 1, 0) !=
      kResultOk)
    return;
  const std::u16string path = PCEEv4StartablePath(buffer.data());
  if (path.empty()) return;
  ::ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CDolbyPCEEv4Handler::OnInitialize() {
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

BOOL CDolbyPCEEv4Handler::IsStale() {
  return ReadLiveAndCached<int32_t>(GetDriverInstance(), kPathQuery, kValueSwitch, 4).Differs() ? TRUE : FALSE;
}

// The click counts as handled even when the query failed or the path was refused.
BOOL CDolbyPCEEv4Handler::OnButtonClick(const std::u16string&) {
  LaunchApplication();
  OnInitialize();
  return TRUE;
}
