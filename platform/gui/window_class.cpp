// Window classes.
#include <algorithm>

#include "platform/base/wstring.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

namespace sim::gui::detail {

// A class the calling process sees: its own first, then the system's. By atom or by name.
WindowClass* FindClass(LPCWSTR name) {
  PEPROCESS process = PsGetCurrentProcess();
  WindowClass* system = nullptr;
  for (WindowClass* c : S().classes) {
    const bool match = IS_INTRESOURCE(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                                            : sim::EqualWideNoCase(c->name, name);
    if (!match) continue;
    if (c->process == process) return c;
    // A system class is only remembered, since the process's own class of that name may come later
    // in the list and must win.
    if (!c->process) system = c;
  }
  return system;
}

}  // namespace sim::gui::detail

using namespace sim::gui::detail;

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpszClassName ||
      !windowClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  PEPROCESS process = PsGetCurrentProcess();
  Lock lock(S().lock);
  // An atom in place of a name becomes an empty string, so it is refused below together with an
  // empty name.
  std::u16string name = IS_INTRESOURCE(windowClass->lpszClassName) ? std::u16string()
                                                                   : std::u16string(windowClass->lpszClassName);
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only the process's own classes count as duplicates. A system class has a null process, so a
  // program may register its name anew, and FindClass then prefers the program's class.
  for (WindowClass* c : S().classes)
    if (c->process == process && sim::EqualWideNoCase(c->name, name)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  auto* c = new WindowClass();
  c->name = name;
  c->process = process;
  c->info = *windowClass;
  // The copied struct still points at the caller's string, which may not outlive this call, so it
  // is turned to the class's own copy.
  c->info.lpszClassName = c->name.c_str();
  c->info.lpszMenuName = nullptr;
  // One atom per name, as the atom table gives.
  for (WindowClass* other : S().classes)
    if (sim::EqualWideNoCase(other->name, name)) c->atom = other->atom;
  // Zero means that no listed class shares the name. If the first registration of a name gets
  // 0xC000, a second process registering it gets 0xC000 too, and nextAtom stays at 0xC001.
  if (!c->atom) c->atom = S().nextAtom++;
  S().classes.push_back(c);
  SetLastError(ERROR_SUCCESS);
  return c->atom;
}

ATOM RegisterClassW(const WNDCLASSW* windowClass) {
  if (!windowClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Filled by position, so the values must keep the field order of WNDCLASSEXW. The last is the
  // small icon, which WNDCLASSW lacks.
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW),      windowClass->style,         windowClass->lpfnWndProc,
                 windowClass->cbClsExtra,   windowClass->cbWndExtra,    windowClass->hInstance,
                 windowClass->hIcon,        windowClass->hCursor,       windowClass->hbrBackground,
                 windowClass->lpszMenuName, windowClass->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  PEPROCESS process = PsGetCurrentProcess();
  Lock lock(S().lock);
  WindowClass* c = className ? FindClass(className) : nullptr;
  // FindClass may give a system class here; it is reported as missing, so no process can remove
  // one.
  if (!c || c->process != process) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  std::erase(S().classes, c);  // kept alive: retired windows may still point at it
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* windowClass) {
  if (!windowClass || !className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Lock lock(S().lock);
  WindowClass* c = FindClass(className);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *windowClass = c->info;
  // The atom is nonzero, so it also serves as TRUE.
  return c->atom;
}

int GetClassNameW(HWND window, LPWSTR className, int maxCount) {
  Lock lock(S().lock);
  Window* w = Find(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!className || maxCount <= 0) return 0;
  return static_cast<int>(sim::WideCopy(className, static_cast<size_t>(maxCount), w->windowClass->name));
}
