// Accessible objects over windows: a window's object (its frame's parts and its client at child 3), a
// client's object (its child windows' objects in their order, or, for the taskbar's toolbar, one element
// per notification-area button named by the icon's tip), with names, roles and screen locations; and the
// strings and variants they pass.
#pragma once

#include "platform/base/guid.h"
#include "platform/gui/user_types.h"
#include "platform/win32/com.h"

// ---- strings and variants ----

using BSTR = WCHAR*;
// The length (in characters) sits before the characters; the string is terminated. Null for null.
BSTR SysAllocString(const WCHAR* text);
BSTR SysAllocStringLen(const WCHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Only what accessible objects are handed over as; no automation calls.
struct IDispatch : IUnknown {
 protected:
  ~IDispatch() = default;
};

using VARTYPE = unsigned short;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_UNKNOWN = 13;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    LONGLONG llVal;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
  };
};
void VariantInit(VARIANT* variant);
// Frees a string, releases an object, and leaves VT_EMPTY.
HRESULT VariantClear(VARIANT* variant);

// ---- accessible objects ----

// {618736E0-3C3D-11CF-810C-00AA00389B71}
inline constexpr IID IID_IAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

inline constexpr LONG CHILDID_SELF = 0;
inline constexpr DWORD OBJID_WINDOW = 0x00000000;
inline constexpr DWORD OBJID_CLIENT = 0xFFFFFFFC;

inline constexpr LONG ROLE_SYSTEM_TITLEBAR = 0x01;
inline constexpr LONG ROLE_SYSTEM_MENUBAR = 0x02;
inline constexpr LONG ROLE_SYSTEM_SCROLLBAR = 0x03;
inline constexpr LONG ROLE_SYSTEM_GRIP = 0x04;
inline constexpr LONG ROLE_SYSTEM_WINDOW = 0x09;
inline constexpr LONG ROLE_SYSTEM_CLIENT = 0x0A;
inline constexpr LONG ROLE_SYSTEM_PUSHBUTTON = 0x2B;

// Children are numbered from 1; an element child (no object of its own) answers S_FALSE from
// get_accChild. A child id that is not VT_I4 or out of range gives E_INVALIDARG; an object whose window
// went gives E_FAIL.
struct IAccessible : IDispatch {
  virtual HRESULT get_accParent(IDispatch** parent) = 0;
  virtual HRESULT get_accChildCount(LONG* count) = 0;
  virtual HRESULT get_accChild(VARIANT child, IDispatch** object) = 0;
  // S_FALSE with a null string when the object has no name.
  virtual HRESULT get_accName(VARIANT child, BSTR* name) = 0;
  virtual HRESULT get_accRole(VARIANT child, VARIANT* role) = 0;
  // Screen coordinates.
  virtual HRESULT accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) = 0;

 protected:
  ~IAccessible() = default;
};

// OBJID_WINDOW or OBJID_CLIENT of the window; E_INVALIDARG for another object id or no out pointer,
// E_FAIL for no window, E_NOINTERFACE for an interface other than IAccessible, IDispatch and IUnknown.
HRESULT AccessibleObjectFromWindow(HWND window, DWORD objectId, REFIID iid, void** object);
// Children `start` (from 0) on, at most `count`: VT_DISPATCH (referenced) for an object, VT_I4 with the
// child id for an element. S_OK when `count` were obtained, S_FALSE when fewer, E_INVALIDARG for null
// arguments or a negative start or count.
HRESULT AccessibleChildren(IAccessible* container, LONG start, LONG count, VARIANT* children, LONG* obtained);
