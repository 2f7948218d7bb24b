/*
 * Lists a folder by taking a snapshot when a search starts and handing it out one entry at a time.
 * FindFirstFileW resolves the path, reads the folder, keeps the names that match, sorts them and
 * stores the list in a FindState, an object behind a handle. FindNextFileW moves that object's
 * index on, so files made or deleted after the first call do not change the listing. FindClose
 * closes the handle, and the state goes with its last reference.
 */
#include "platform/win32/find.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/win32/error.h"

namespace {

OBJECT_TYPE g_findType{"Find"};

struct FindState {
  std::mutex lock;
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

// Runs the destructor alone: FindFirstFileW built the state with placement new inside the object's
// body, so the memory is not for this function to free.
void DeleteFindState(PVOID body) { static_cast<FindState*>(body)->~FindState(); }

WIN32_FIND_DATAW EntryOf(const std::filesystem::path& host, std::u16string_view name) {
  WIN32_FIND_DATAW data{};
  data.dwFileAttributes = sim::StoredFileAttributes(host);
  std::error_code error;
  const FILETIME written = sim::FileTimeOf(std::filesystem::last_write_time(host, error));
  // One host time, the last write, serves for all three.
  data.ftCreationTime = data.ftLastAccessTime = data.ftLastWriteTime = written;
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const ULONGLONG size = std::filesystem::file_size(host, error);
    // A size that cannot be read stays 0. It is split over two fields: 0x100000005 bytes give high
    // 1 and low 5.
    if (!error) {
      data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
      data.nFileSizeLow = static_cast<DWORD>(size);
    }
  }
  sim::WideCopy(data.cFileName, MAX_PATH, name);
  return data;
}

}  // namespace

namespace sim {

bool MatchesWildcard(std::u16string_view name, std::u16string_view pattern) {
  // Greedy matching with one remembered star.
  size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || UpcaseWide(pattern[p]) == UpcaseWide(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      // The last star takes one more character and matching starts again behind it. Name "abcb"
      // with "a*b": the star first takes nothing and "b" fits, but "cb" is left over; it then
      // takes "b", at last "bc", and the final "b" fits.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // "name.*" also matches a name without an extension, as Windows does.
  if (p + 2 == pattern.size() && pattern[p] == u'.' && pattern[p + 1] == u'*') return true;
  return p == pattern.size();
}

}  // namespace sim

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData) {
  if (!fileName || !findFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  sim::ResolvedPath resolved = sim::ResolveWindowsPath(fileName, true);
  if (resolved.error) {
    SetLastError(resolved.error);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string& full = resolved.full;
  const size_t separator = full.find_last_of(u'\\');
  const std::u16string pattern = full.substr(separator + 1);
  if (resolved.target != sim::PathTarget::File || pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::filesystem::path folder = resolved.host.parent_path();
  // "C:\*.ini" has its last separator at index 2, so its folder is the drive's root.
  const bool atRoot = separator == 2;
  std::vector<WIN32_FIND_DATAW> entries;
  auto consider = [&](const std::filesystem::path& host, const std::u16string& name) {
    if (sim::MatchesWildcard(name, pattern)) entries.push_back(EntryOf(host, name));
  };
  if (!atRoot) {
    // directory_iterator leaves out "." and "..", so they are added here; they must match the
    // pattern like any other name.
    consider(folder, u".");
    consider(folder.parent_path(), u"..");
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    consider(entry.path(), sim::Utf8ToUtf16(entry.path().filename().string()));
  if (entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::stable_sort(entries.begin(), entries.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    return sim::CompareWideNoCase(a.cFileName, b.cFileName) < 0;
  });
  PVOID body = sim::ObCreateObject(&g_findType, sizeof(FindState), DeleteFindState);
  if (!body) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  auto* state = new (body) FindState();
  state->entries = std::move(entries);
  *findFileData = state->entries[0];
  state->next = 1;
  HANDLE handle = nullptr;
  NTSTATUS status = sim::ObInsertHandle(nullptr, state, 0, false, &handle);
  // Gives up the reference from creation. From here the handle alone keeps the state alive, and if
  // no handle could be made the state goes now.
  ObDereferenceObject(state);
  if (!NT_SUCCESS(status)) {
    sim::SetLastErrorFromStatus(status);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData) {
  PVOID object = nullptr;
  if (!findFileData ||
      !NT_SUCCESS(ObReferenceObjectByHandle(findFile, 0, &g_findType, UserMode, &object, nullptr))) {
    SetLastError(findFileData ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* state = static_cast<FindState*>(object);
  BOOL found = FALSE;
  {
    // Threads may share a search handle; under the lock each call takes a different entry.
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->next < state->entries.size()) {
      *findFileData = state->entries[state->next++];
      found = TRUE;
    }
  }
  // After the guard's scope, since this may be the last reference and the state must not be
  // destroyed with its own mutex held.
  ObDereferenceObject(state);
  SetLastError(found ? ERROR_SUCCESS : ERROR_NO_MORE_FILES);
  return found;
}

BOOL FindClose(HANDLE findFile) {
  PVOID object = nullptr;
  // Looked up by type first, so that a handle of another kind is refused and not closed.
  if (!NT_SUCCESS(ObReferenceObjectByHandle(findFile, 0, &g_findType, UserMode, &object, nullptr))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ObDereferenceObject(object);
  return NT_SUCCESS(ObCloseHandle(findFile, UserMode)) ? TRUE : FALSE;
}
