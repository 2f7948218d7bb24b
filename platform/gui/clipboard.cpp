// The clipboard: one store of UTF-16 text blocks.
#include "platform/gui/clipboard.h"

#include <map>

#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

namespace {

// The whole state, read and written under S().lock. Opening records the thread and window; the
// window becomes the owner only when EmptyClipboard runs. data holds one block per format, which
// belongs to the clipboard while it is there.
struct Clipboard {
  bool open = false;
  DWORD openedBy = 0;  // thread
  HWND openWindow = nullptr;
  HWND owner = nullptr;
  bool openFails = false;
  std::map<UINT, HGLOBAL> data;
};

// Created on first use and never deleted, so it stays usable while static objects are being
// destroyed.
Clipboard& TheClipboard() {
  static Clipboard* clipboard = new Clipboard();
  return *clipboard;
}

// Call with the lock held. Being open isn't enough: another thread's opening counts as not open
// for the caller. The error is set here, so callers just return.
bool OpenedByCaller(const Clipboard& clipboard) {
  if (clipboard.open && clipboard.openedBy == sim::gui::detail::CurrentThread()->id) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

}  // namespace

using namespace sim::gui::detail;

BOOL OpenClipboard(HWND owner) {
  GuiThread* self = CurrentThread();
  Lock lock(S().lock);
  Clipboard& clipboard = TheClipboard();
  // The thread that has it open may open it again, which only replaces openWindow. Openings aren't
  // counted, so one CloseClipboard ends them.
  if (clipboard.openFails || (clipboard.open && clipboard.openedBy != self->id)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  clipboard.open = true;
  clipboard.openedBy = self->id;
  clipboard.openWindow = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  CurrentThread();
  Lock lock(S().lock);
  Clipboard& clipboard = TheClipboard();
  if (!OpenedByCaller(clipboard)) return FALSE;
  clipboard.open = false;
  clipboard.openedBy = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  CurrentThread();
  Lock lock(S().lock);
  Clipboard& clipboard = TheClipboard();
  if (!OpenedByCaller(clipboard)) return FALSE;
  for (auto& [format, memory] : clipboard.data) GlobalFree(memory);
  clipboard.data.clear();
  clipboard.owner = clipboard.openWindow;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) {
  CurrentThread();
  Lock lock(S().lock);
  Clipboard& clipboard = TheClipboard();
  if (!OpenedByCaller(clipboard)) return nullptr;
  // Checked before the slot lookup, which would otherwise leave an empty entry behind that
  // IsClipboardFormatAvailable reports as present.
  if (format != CF_UNICODETEXT || !memory || GlobalSize(static_cast<HGLOBAL>(memory)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& slot = clipboard.data[format];
  // Setting the same block again must not free it, or the slot would keep a dead handle.
  if (slot && slot != memory) GlobalFree(slot);
  slot = static_cast<HGLOBAL>(memory);
  return memory;
}

HANDLE GetClipboardData(UINT format) {
  CurrentThread();
  Lock lock(S().lock);
  Clipboard& clipboard = TheClipboard();
  if (!OpenedByCaller(clipboard)) return nullptr;
  auto it = clipboard.data.find(format);
  return it == clipboard.data.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  Lock lock(S().lock);
  return TheClipboard().data.count(format) ? TRUE : FALSE;
}

HWND GetClipboardOwner() {
  Lock lock(S().lock);
  return TheClipboard().owner;
}

namespace sim::gui {

// Affects later OpenClipboard calls only; a clipboard already open goes on working.
void SetClipboardOpenFails(bool fails) {
  Lock lock(S().lock);
  TheClipboard().openFails = fails;
}

}  // namespace sim::gui
