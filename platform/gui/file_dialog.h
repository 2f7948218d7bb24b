// The open-file dialog. Without a screen every call is recorded with its title, filter pairs, default
// extension and flags, and answers at once: the path a test scripted for it, or a cancel when none was.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/user_types.h"

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;

inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of text and pattern, each NUL-terminated, the list ended by another NUL
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based
  LPWSTR lpstrFile;    // in: the initial name; out: the chosen path
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;

// TRUE with the path in lpstrFile (the default extension added to a name without one); FALSE for a
// cancel (CommDlgExtendedError 0) or a buffer too small for the path (FNERR_BUFFERTOOSMALL, the length
// needed in the buffer's first WCHAR).
BOOL GetOpenFileNameW(LPOPENFILENAMEW dialog);
DWORD CommDlgExtendedError();

namespace sim::gui {

struct FileDialogRecord {
  std::u16string title;
  std::vector<std::pair<std::u16string, std::u16string>> filters;  // text and pattern
  std::u16string defaultExtension;
  std::u16string initialFile;
  DWORD flags = 0;
  bool accepted = false;
  std::u16string path;
};

// Dialogs shown since the start or the last clear, oldest first.
std::vector<FileDialogRecord> FileDialogs();
void ClearFileDialogs();
// The next dialog answers `path` (answers are taken in order); nullopt scripts a cancel.
void ScriptFileDialogAnswer(std::optional<std::u16string> path);

}  // namespace sim::gui
