// Accessible objects of windows, built on each question from the window tree, so they follow changes.
#include "platform/gui/shell/accessibility.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/shell/taskbar_state.h"
#include "platform/gui/user.h"

// Describes windows to accessibility clients and provides the strings and variants that carry the
// answers. AccessibleObjectFromWindow makes an Accessible for a window or its client area, and
// AccessibleChildren walks its children by id. An Accessible keeps only a handle, a kind and a
// role; Gather and Describe read the live windows on each call, so a child id holds only while the
// window tree stays as it was. A string shares one malloc block with the length before it and must
// go back through SysFreeString; objects handed out carry a reference the caller releases.
BSTR SysAllocStringLen(const WCHAR* text, UINT length) {
  // Room for the length, the characters and the terminator: "abc" takes 4 + 4 * 2 = 12 bytes.
  // Widening before adding 1 keeps the largest UINT from wrapping to 0 where size_t has 64 bits.
  auto* block = static_cast<BYTE*>(std::malloc(sizeof(UINT) + (size_t(length) + 1) * sizeof(WCHAR)));
  if (!block) return nullptr;
  std::memcpy(block, &length, sizeof length);
  auto* chars = reinterpret_cast<WCHAR*>(block + sizeof(UINT));
  if (text) std::memcpy(chars, text, size_t(length) * sizeof(WCHAR));
  else std::memset(chars, 0, size_t(length) * sizeof(WCHAR));
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
  // The malloc block starts at the length, 4 bytes before the characters, so only strings from the
  // two functions above may be passed.
  if (text) std::free(reinterpret_cast<BYTE*>(text) - sizeof(UINT));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  UINT length;
  std::memcpy(&length, reinterpret_cast<BYTE*>(text) - sizeof(UINT), sizeof length);
  return length;
}

// Overwrites without freeing, so a variant that holds a string or an object goes through
// VariantClear instead.
void VariantInit(VARIANT* variant) {
  std::memset(variant, 0, sizeof *variant);
  variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) {
  if (!variant) return E_INVALIDARG;
  if (variant->vt == VT_BSTR) SysFreeString(variant->bstrVal);
  // pdispVal shares the union's storage with punkVal, so one Release serves both types.
  if ((variant->vt == VT_DISPATCH || variant->vt == VT_UNKNOWN) && variant->punkVal) variant->punkVal->Release();
  VariantInit(variant);
  return S_OK;
}

namespace {

// Window and Client objects can have children; a Part is one piece of the frame, has none and
// takes its role from the constructor.
enum class Kind { Window, Client, Part };

// The parts of a window's frame, in their child order; the client stands at 3.
constexpr LONG kFrameRoles[] = {ROLE_SYSTEM_MENUBAR, ROLE_SYSTEM_TITLEBAR, ROLE_SYSTEM_MENUBAR, ROLE_SYSTEM_CLIENT,
                                ROLE_SYSTEM_SCROLLBAR, ROLE_SYSTEM_SCROLLBAR, ROLE_SYSTEM_GRIP};
// Counted from 0, while child ids count from 1: the client is child id 4, or `start` 3 in
// AccessibleChildren.
constexpr LONG kClientIndex = 3;

std::u16string TextOf(HWND window) {
  WCHAR text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

std::vector<HWND> ChildWindows(HWND window) {
  std::vector<HWND> out;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) out.push_back(child);
  return out;
}

// Starts with one reference, which belongs to whoever called new. The destructor is private, so an
// object ends through Release.
class Accessible final : public IAccessible {
 public:
  Accessible(Kind kind, HWND window, LONG role = 0) : kind_(kind), window_(window), role_(role) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
      *object = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT get_accParent(IDispatch** parent) override {
    if (!parent) return E_POINTER;
    *parent = nullptr;
    if (!IsWindow(window_)) return E_FAIL;
    if (kind_ != Kind::Window) {
      *parent = new Accessible(Kind::Window, window_);
      return S_OK;
    }
    HWND up = GetParent(window_);
    // GetParent also answers the owner of a popup window, so WS_CHILD decides whether there is a
    // parent to report.
    if (!up || (GetWindowLongW(window_, GWL_STYLE) & WS_CHILD) == 0) return S_FALSE;
    *parent = new Accessible(Kind::Client, up);
    return S_OK;
  }

  HRESULT get_accChildCount(LONG* count) override {
    if (!count) return E_POINTER;
    if (!IsWindow(window_)) return E_FAIL;
    Children children = Gather();
    *count = children.count;
    return S_OK;
  }

  HRESULT get_accChild(VARIANT child, IDispatch** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsWindow(window_)) return E_FAIL;
    Children children = Gather();
    if (child.vt != VT_I4 || child.lVal < 1 || child.lVal > children.count) return E_INVALIDARG;
    const size_t index = static_cast<size_t>(child.lVal - 1);
    if (kind_ == Kind::Window) {
      *object = index == size_t(kClientIndex) ? new Accessible(Kind::Client, window_)
                                              : new Accessible(Kind::Part, window_, kFrameRoles[index]);
      return S_OK;
    }
    if (!children.windows.empty()) {
      *object = new Accessible(Kind::Window, children.windows[index]);
      return S_OK;
    }
    return S_FALSE;  // a button of the toolbar
  }

  HRESULT get_accName(VARIANT child, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    std::u16string text;
    HRESULT status = Describe(child, &text, nullptr, nullptr);
    if (FAILED(status)) return status;
    if (text.empty()) return S_FALSE;
    *name = SysAllocString(text.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT get_accRole(VARIANT child, VARIANT* role) override {
    if (!role) return E_POINTER;
    // Emptied first, so the caller has a valid variant even when Describe fails.
    VariantInit(role);
    LONG value = 0;
    HRESULT status = Describe(child, nullptr, &value, nullptr);
    if (FAILED(status)) return status;
    role->vt = VT_I4;
    role->lVal = value;
    return S_OK;
  }

  HRESULT accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
    if (!left || !top || !width || !height) return E_POINTER;
    RECT r{};
    HRESULT status = Describe(child, nullptr, nullptr, &r);
    if (FAILED(status)) return status;
    *left = r.left;
    *top = r.top;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return S_OK;
  }

 private:
  ~Accessible() = default;

  struct Children {
    LONG count = 0;
    std::vector<HWND> windows;                              // a client's child windows
    std::vector<std::pair<std::u16string, RECT>> buttons;  // or the toolbar's buttons
  };

  // Frame parts are only counted, since their roles come from kFrameRoles. A client's child
  // windows are read only when TrayToolbarButtons returns false; callers then tell the two cases
  // apart by whether `windows` is empty.
  Children Gather() const {
    Children c;
    if (kind_ == Kind::Window) {
      c.count = LONG(std::size(kFrameRoles));
    } else if (kind_ == Kind::Client) {
      if (!sim::gui::detail::TrayToolbarButtons(window_, &c.buttons)) c.windows = ChildWindows(window_);
      c.count = LONG(c.windows.size() + c.buttons.size());
    }
    return c;
  }

  // The name, role and screen rectangle of the object itself or of one of its children.
  HRESULT Describe(VARIANT child, std::u16string* name, LONG* role, RECT* where) const {
    if (!IsWindow(window_)) return E_FAIL;
    if (child.vt != VT_I4) return E_INVALIDARG;
    RECT windowRect{}, client{};
    GetWindowRect(window_, &windowRect);
    GetClientRect(window_, &client);
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    // GetClientRect is relative to the client's own corner, so the rectangle is moved to the
    // screen: a 300 by 200 client at (100, 130) becomes {100, 130, 400, 330}.
    client = RECT{client.left + origin.x, client.top + origin.y, client.right + origin.x, client.bottom + origin.y};
    // Answered before Gather, as id 0 is no index into the children. A null out pointer means the
    // caller did not ask for that value.
    if (child.lVal == CHILDID_SELF) {
      // A Part leaves the name empty, which get_accName turns into S_FALSE.
      if (name && kind_ != Kind::Part) *name = TextOf(window_);
      if (role) *role = kind_ == Kind::Window ? ROLE_SYSTEM_WINDOW : kind_ == Kind::Client ? ROLE_SYSTEM_CLIENT : role_;
      if (where) *where = kind_ == Kind::Client ? client : windowRect;
      return S_OK;
    }
    Children children = Gather();
    if (child.lVal < 1 || child.lVal > children.count) return E_INVALIDARG;
    const size_t index = static_cast<size_t>(child.lVal - 1);
    if (kind_ == Kind::Window) {
      if (name && index == size_t(kClientIndex)) *name = TextOf(window_);
      if (role) *role = kFrameRoles[index];
      if (where) *where = index == size_t(kClientIndex) ? client : windowRect;
    } else if (!children.windows.empty()) {
      if (name) *name = TextOf(children.windows[index]);
      if (role) *role = ROLE_SYSTEM_WINDOW;
      if (where) GetWindowRect(children.windows[index], where);
    } else {
      if (name) *name = children.buttons[index].first;
      if (role) *role = ROLE_SYSTEM_PUSHBUTTON;
      if (where) *where = children.buttons[index].second;
    }
    return S_OK;
  }

  std::atomic<ULONG> references_{1};
  const Kind kind_;
  const HWND window_;
  const LONG role_;
};

}  // namespace

HRESULT AccessibleObjectFromWindow(HWND window, DWORD objectId, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (objectId != OBJID_WINDOW && objectId != OBJID_CLIENT) return E_INVALIDARG;
  if (!window || !IsWindow(window)) return E_FAIL;
  auto* accessible = new Accessible(objectId == OBJID_WINDOW ? Kind::Window : Kind::Client, window);
  const HRESULT status = accessible->QueryInterface(iid, object);
  // Drops the reference from new. After a successful QueryInterface the caller's remains; after a
  // failed one this deletes the object.
  accessible->Release();
  return status;
}

HRESULT AccessibleChildren(IAccessible* container, LONG start, LONG count, VARIANT* children, LONG* obtained) {
  if (!container || !children || !obtained || start < 0 || count < 0) return E_INVALIDARG;
  *obtained = 0;
  LONG total = 0;
  HRESULT status = container->get_accChildCount(&total);
  if (FAILED(status)) return status;
  // `start` counts from 0 and ids from 1: `start` 3 with `count` 2 asks for ids 4 and 5.
  for (LONG id = start + 1; id <= total && *obtained < count; ++id) {
    VARIANT which;
    VariantInit(&which);
    which.vt = VT_I4;
    which.lVal = id;
    IDispatch* object = nullptr;
    status = container->get_accChild(which, &object);
    if (FAILED(status)) {
      // The window may go while its children are read. What was gathered is released, so a failed
      // call leaves the caller nothing to free.
      for (LONG i = 0; i < *obtained; ++i) VariantClear(&children[i]);
      *obtained = 0;
      return status;
    }
    VARIANT& out = children[*obtained];
    VariantInit(&out);
    if (object) {
      out.vt = VT_DISPATCH;
      // The reference from get_accChild passes to the caller, so there is no AddRef.
      out.pdispVal = object;
    } else {
      out.vt = VT_I4;
      out.lVal = id;
    }
    ++*obtained;
  }
  // Asking for 10 of a window's 7 frame children gives 7 and S_FALSE; asking for 0 gives S_OK.
  return *obtained == count ? S_OK : S_FALSE;
}
