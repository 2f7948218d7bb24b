// The open-file dialog, recorded and scripted.
#include "platform/gui/file_dialog.h"

#include <deque>
#include <mutex>

#include "platform/base/wstring.h"
#include "platform/gui/control_support.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/find.h"
#include "platform/win32/paths.h"
#include "platform/win32/error.h"

namespace {

// Answers open-file requests: GetOpenFileNameW checks the caller's structure, asks an installed
// presenter or else takes the next scripted answer, then completes the path, writes it to the
// caller's buffers and appends a record of the call. Presenter, scripted answers and records share
// one process-wide state, and while a presenter is installed the scripted answers stay unconsumed.
// The extended error is kept per thread instead, so CommDlgExtendedError tells of the calling
// thread's own latest dialog.
struct FileDialogState {
  std::mutex lock;
  sim::gui::detail::FilePresenter presenter = nullptr;
  std::vector<sim::gui::FileDialogRecord> records;
  // An element holding nullopt is a scripted cancel, which is not the same as an empty queue,
  // though both end in FALSE.
  std::deque<std::optional<std::u16string>> answers;
};
// The state is built on first use, so callers running during static initialization find it ready.
FileDialogState& State() {
  static FileDialogState state;
  return state;
}
thread_local DWORD t_lastError = 0;

// "Text\0*.txt\0All\0*.*\0\0" gives the pairs (Text, *.txt) and (All, *.*). A null filter, or one
// that starts with its final NUL, gives no pairs.
std::vector<std::pair<std::u16string, std::u16string>> FilterPairs(LPCWSTR filter) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  if (!filter) return pairs;
  for (LPCWSTR at = filter; *at;) {
    std::u16string text(at);
    at += text.size() + 1;
    if (!*at) break;  // a text without its pattern
    std::u16string pattern(at);
    at += pattern.size() + 1;
    pairs.emplace_back(std::move(text), std::move(pattern));
  }
  return pairs;
}

// Where the file name starts and where its extension does (its end when it has none).
std::pair<size_t, size_t> NameParts(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  const size_t name = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind(u'.');
  // "C:\x\n.txt" gives 5 and 7. In "C:\a.b\file" the last dot (4) lies before the name (7), so it
  // belongs to a folder and the extension index is the length, 11.
  return {name, dot == std::u16string::npos || dot < name ? path.size() : dot + 1};
}

// The folder (the initial one, else the current) with the first file matching the first filter's pattern.
std::u16string InitialPath(const OPENFILENAMEW& dialog,
                           const std::vector<std::pair<std::u16string, std::u16string>>& filters) {
  if (dialog.lpstrFile && dialog.lpstrFile[0]) return dialog.lpstrFile;
  std::u16string folder;
  if (dialog.lpstrInitialDir && dialog.lpstrInitialDir[0]) {
    folder = dialog.lpstrInitialDir;
  } else {
    WCHAR current[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
    // GetCurrentDirectoryW returns the size it needs when the buffer is too small, so a length of
    // MAX_PATH or more means there is no usable text and the folder stays empty.
    folder.assign(current, length < MAX_PATH ? length : 0);
  }
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  if (filters.empty()) return folder;
  // The first pattern of a "*.a;*.b" list.
  std::u16string pattern = filters.front().second;
  // Without a semicolon find gives npos, and substr then keeps the whole pattern.
  pattern = pattern.substr(0, pattern.find(u';'));
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + pattern).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return folder;
  std::u16string match;
  do {
    // A wildcard such as *.* matches folders too, and those cannot be the initial file.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      match = found.cFileName;
      break;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return folder + match;
}

}  // namespace

namespace sim::gui::detail {
void SetFilePresenter(FilePresenter presenter) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().presenter = presenter;
}
}  // namespace sim::gui::detail

BOOL GetOpenFileNameW(LPOPENFILENAMEW dialog) {
  // Cleared before anything else, so that a cancel reads as 0 and not as the error of an earlier
  // dialog.
  t_lastError = 0;
  if (!dialog || dialog->lStructSize != sizeof(OPENFILENAMEW) || !dialog->lpstrFile || dialog->nMaxFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sim::gui::FileDialogRecord record;
  record.title = dialog->lpstrTitle ? dialog->lpstrTitle : u"";
  record.filters = FilterPairs(dialog->lpstrFilter);
  record.defaultExtension = dialog->lpstrDefExt ? dialog->lpstrDefExt : u"";
  record.initialFile = dialog->lpstrFile;
  record.flags = dialog->Flags;
  std::optional<std::u16string> answer;
  sim::gui::detail::FilePresenter presenter;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    // The pointer is copied out and called after the lock is released: the mutex is not recursive,
    // and a presenter that called FileDialogs, for instance, would block itself.
    presenter = State().presenter;
  }
  if (presenter) {
    answer = presenter(dialog->hwndOwner, record.title, InitialPath(*dialog, record.filters));
  } else {
    if (!State().answers.empty()) {
      answer = std::move(State().answers.front());
      State().answers.pop_front();
    }
  }
  if (answer) {
    std::u16string path = *answer;
    auto [name, extension] = NameParts(path);
    // A path ending in a slash has no name and gets no extension. With the default "txt", "C:\x\n"
    // becomes "C:\x\n.txt" and the extension index is 10 - 3 = 7.
    if (extension == path.size() && !record.defaultExtension.empty() && name < path.size()) {
      path += u'.';
      path += record.defaultExtension;
      extension = path.size() - record.defaultExtension.size();
    }
    // The extra one is the terminating NUL: a path of 10 characters needs nMaxFile of at least 11.
    // On this branch the record stays unaccepted and without a path.
    if (path.size() + 1 > dialog->nMaxFile) {
      t_lastError = FNERR_BUFFERTOOSMALL;
      if (dialog->nMaxFile >= 1) dialog->lpstrFile[0] = static_cast<WCHAR>(std::min<size_t>(path.size() + 1, 0xFFFF));
    } else {
      sim::WideCopy(dialog->lpstrFile, dialog->nMaxFile, path);
      dialog->nFileOffset = static_cast<WORD>(name);
      dialog->nFileExtension = static_cast<WORD>(extension);
      if (dialog->lpstrFileTitle && dialog->nMaxFileTitle)
        sim::WideCopy(dialog->lpstrFileTitle, dialog->nMaxFileTitle, std::u16string_view(path).substr(name));
      record.accepted = true;
      record.path = path;
    }
  }
  // Cancels and too-small buffers are recorded as well; calls turned down by the parameter check
  // above are not.
  std::lock_guard<std::mutex> hold(State().lock);
  State().records.push_back(record);
  return record.accepted ? TRUE : FALSE;
}

DWORD CommDlgExtendedError() { return t_lastError; }

namespace sim::gui {

std::vector<FileDialogRecord> FileDialogs() {
  std::lock_guard<std::mutex> hold(State().lock);
  return State().records;
}

void ClearFileDialogs() {
  std::lock_guard<std::mutex> hold(State().lock);
  // The presenter stays installed; only records and unused answers go.
  State().records.clear();
  State().answers.clear();
}

void ScriptFileDialogAnswer(std::optional<std::u16string> path) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().answers.push_back(std::move(path));
}

}  // namespace sim::gui
