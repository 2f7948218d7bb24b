// Command targets, message maps and windows: the handle maps, creation through a hook that binds the new
// window to its object, the framework's window procedure and its exception boundary.
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/base/format.h"
#include "platform/gui/control_look.h"
#include "platform/mfc/afxwin.h"
#include "platform/win32/thread.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

// ---- Message maps ----
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The root of the chain of maps: the table holds nothing but its end mark, and the null base
  // getter is what stops FindEntry.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the object's own map first and then the maps of its bases, and the first match wins, so
// a derived class's entry hides one of its base. Commands are matched by notification code and by
// an id within nID to nLastID; OnWndMsg looks up other messages with 0 for both.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e) {
      if (e->nSig == AfxSig_registered) {
        // A registered message gets its number at run time, so the entry points to the variable
        // holding it. Such numbers start at 0xC000; the test keeps a variable that is still 0 from
        // matching message 0.
        if (e->pRegistered && *e->pRegistered == message && message >= 0xC000) return e;
        continue;
      }
      if (e->nMessage == message && e->nCode == code && id >= e->nID && id <= e->nLastID) return e;
    }
  }
  return nullptr;
}

// The handler is called without arguments, whatever signature its entry names. FALSE means that no
// map has an entry, and the caller may pass the command on.
BOOL CCmdTarget::OnCmdMsg(UINT id, int code, void*, void*) {
  const AFX_MSGMAP_ENTRY* e = FindEntry(WM_COMMAND, static_cast<UINT>(code), id);
  if (!e) return FALSE;
  (this->*e->pfn)();
  return TRUE;
}

// ---- Handle maps and the message being handled ----
struct AfxWndAccess {
  static void SetSuper(CWnd* wnd, WNDPROC proc) { wnd->m_pfnSuper = proc; }
  static WNDPROC Super(CWnd* wnd) { return wnd->m_pfnSuper; }
  static void NcDestroyed(CWnd* wnd, HWND window);
};

namespace {

// State shared by the threads, under one lock. The lock is not recursive: code holding it must not
// call Attach, Detach, FromHandle or anything else here that takes it. Permanent entries point to
// objects owned elsewhere, while temporary ones are owned by the map.
struct HandleMaps {
  std::mutex lock;
  std::map<HWND, CWnd*> permanent;
  std::map<HWND, std::unique_ptr<CWnd>> temporary;
  std::map<std::pair<HWND, BOOL>, HICON> icons;
  std::map<HWND, HDC> ownDcs;  // of windows whose class has CS_OWNDC
  // Elements of a set do not move, so the pointers AfxRegisterWndClass hands out stay valid as
  // long as nothing is erased.
  std::set<std::u16string> classNames;
};
HandleMaps& Maps() {
  static HandleMaps maps;
  return maps;
}

// The message a thread is handling right now. AfxWndProc fills it in, and Default passes it on
// unchanged.
struct CurrentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};
thread_local CurrentMessage t_current;

// The object waiting for its window. It is per thread, as is the hook, so creations on two threads
// do not mix.
thread_local CWnd* t_creating = nullptr;
thread_local HHOOK t_creationHook = nullptr;
thread_local int t_creationDepth = 0;

// Windows calls this before the new window gets WM_NCCREATE and WM_CREATE, so the object can
// already handle both.
LRESULT CreationHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && t_creating) {
    CWnd* wnd = t_creating;
    // Cleared at once so that only the first window is bound. Child windows that it creates while
    // handling WM_CREATE come through this hook too and must not take the same object.
    t_creating = nullptr;
    auto window = reinterpret_cast<HWND>(wParam);
    wnd->Attach(window);
    auto previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
    // AfxWndProc must not be stored as its own predecessor, or DefWindowProc would call it again
    // without end. Null makes DefWindowProc use the system's default.
    AfxWndAccess::SetSuper(wnd, previous != AfxWndProc ? previous : nullptr);
  }
  return CallNextHookEx(t_creationHook, code, wParam, lParam);
}

// An exception a handler let escape: the creation fails, a paint is done, anything else tells the user.
LRESULT ExceptionAnswer(CException* e, UINT message, HWND window) {
  // These are the answers by which Windows gives up a creation: -1 for WM_CREATE and FALSE for
  // WM_NCCREATE.
  if (message == WM_CREATE) return -1;
  if (message == WM_NCCREATE) return FALSE;
  if (message == WM_PAINT) {
    // A region left invalid would bring WM_PAINT back at once, and the same exception with it.
    ValidateRect(window, nullptr);
    return 0;
  }
  e->ReportError(MB_ICONSTOP, AFX_IDP_INTERNAL_FAILURE);
  return 0;
}

}  // namespace

// Creations can nest, so the object that was waiting is remembered and the hook is shared. The
// outermost takes the depth from 0 to 1 and installs it, an inner one goes to 2 and back, and the
// return to 0 removes it.
AfxBindNextWindow::AfxBindNextWindow(CWnd* wnd) : previous_(t_creating) {
  t_creating = wnd;
  if (t_creationDepth++ == 0) t_creationHook = SetWindowsHookExW(WH_CBT, CreationHook, nullptr, GetCurrentThreadId());
}

AfxBindNextWindow::~AfxBindNextWindow() {
  // Also withdraws the request when no window came into being, so that a later window is not bound
  // to this object by mistake.
  t_creating = previous_;
  if (--t_creationDepth == 0 && t_creationHook) {
    UnhookWindowsHookEx(t_creationHook);
    t_creationHook = nullptr;
  }
}

void AfxWndAccess::NcDestroyed(CWnd* wnd, HWND window) {
  // The object may have let go of the window, or taken another one, while it handled WM_NCDESTROY;
  // then there is nothing to tear down here.
  if (wnd->m_hWnd != window) return;
  wnd->Detach();
  {
    std::lock_guard<std::mutex> hold(Maps().lock);
    // Windows reuses handle values, and a later window must not inherit these icons.
    Maps().icons.erase({window, TRUE});
    Maps().icons.erase({window, FALSE});
  }
  // The DC kept by GetDC is taken out under the lock but released after it, so the lock is not
  // held during the calls.
  HDC ownDc = nullptr;
  {
    std::lock_guard<std::mutex> hold(Maps().lock);
    if (auto it = Maps().ownDcs.find(window); it != Maps().ownDcs.end()) {
      ownDc = it->second;
      Maps().ownDcs.erase(it);
    }
  }
  if (ownDc) {
    AfxForgetTemporaryDC(ownDc);
    ::ReleaseDC(window, ownDc);
  }
  if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == wnd) {
    // Losing the main window ends the thread's message loop.
    PostQuitMessage(0);
    app->m_pMainWnd = nullptr;
  }
  // Comes last because an override may delete the object; nothing after this may touch `wnd`.
  wnd->PostNcDestroy();
}

// The procedure of each window bound to an object. It finds the object, lets it handle the message
// and keeps exceptions of the framework from passing through the system code that called it.
LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = CWnd::FromHandlePermanent(window);
  if (!wnd) return DefWindowProcW(window, message, wParam, lParam);
  // Handlers send messages that come back in here before the outer one is finished. Putting the
  // old value back lets Default still see the outer message after such a call.
  const CurrentMessage saved = t_current;
  t_current = CurrentMessage{window, message, wParam, lParam};
  LRESULT result = 0;
  try {
    result = wnd->WindowProc(message, wParam, lParam);
  } catch (CException* e) {
    result = ExceptionAnswer(e, message, window);
    // An exception thrown as a pointer is deleted here. One thrown by value, caught below, is
    // destroyed by the language and must not be.
    e->Delete();
  } catch (CException& e) {
    result = ExceptionAnswer(&e, message, window);
  }
  // Runs after the handler, so that the handler still finds m_hWnd set, and also when the handler
  // threw.
  if (message == WM_NCDESTROY) AfxWndAccess::NcDestroyed(wnd, window);
  t_current = saved;
  return result;
}

// Offers a message to its target and then to each parent, up to and including `stop`, until one
// takes it. For a key typed in a dialog's edit box, the box is asked first if it has an object,
// then the dialog. Windows known only by a temporary object are passed over.
BOOL AfxWalkPreTranslate(HWND stop, MSG* message) {
  for (HWND window = message->hwnd; window; window = ::GetParent(window)) {
    if (CWnd* wnd = CWnd::FromHandlePermanent(window); wnd && wnd->PreTranslateMessage(message)) return TRUE;
    if (window == stop) break;
  }
  return FALSE;
}

// Pointers that FromHandle returned for windows without an object of their own are invalid after
// this. The map is swapped out so that the objects are destroyed without holding the lock.
void AfxDeleteTemporaryWindows() {
  std::map<HWND, std::unique_ptr<CWnd>> doomed;
  {
    std::lock_guard<std::mutex> hold(Maps().lock);
    doomed.swap(Maps().temporary);
  }
  // With a null handle, the destructor neither looks up the window nor destroys it.
  for (auto& [window, wnd] : doomed) wnd->m_hWnd = nullptr;  // a temporary never owns its window
}

LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
  // The name is built from the arguments, so equal arguments lead to the same class, which is then
  // registered once and found again by the lookup below.
  const std::u16string name =
      sim::FormatWideF(u"Afx:%p:%x:%p:%p:%p", static_cast<void*>(AfxGetInstanceHandle()), classStyle,
                       static_cast<void*>(cursor), static_cast<void*>(background), static_cast<void*>(icon));
  LPCWSTR stable;
  {
    std::lock_guard<std::mutex> hold(Maps().lock);
    stable = Maps().classNames.insert(name).first->c_str();
  }
  WNDCLASSEXW info{};
  if (GetClassInfoExW(AfxGetInstanceHandle(), stable, &info)) return stable;
  info.cbSize = sizeof info;
  info.style = classStyle;
  // The creation hook replaces this procedure in each window it binds and keeps it as the one to
  // call for messages without a handler.
  info.lpfnWndProc = DefWindowProcW;
  info.hInstance = AfxGetInstanceHandle();
  info.hCursor = cursor;
  info.hbrBackground = background;
  info.hIcon = icon;
  info.lpszClassName = stable;
  return RegisterClassExW(&info) ? stable : nullptr;
}

// ---- CWnd ----
CWnd::CWnd() { sim::gui::InstallControlLook(); }

// Only the object registered for the window destroys it. DestroyWindow normally detaches the
// object on the way, through WM_NCDESTROY; the last step covers a window that was already gone or
// did not pass through AfxWndProc.
CWnd::~CWnd() {
  if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
    HWND window = m_hWnd;
    if (::IsWindow(window)) ::DestroyWindow(window);
    if (m_hWnd == window) Detach();
  }
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
  if (!window) return nullptr;
  std::lock_guard<std::mutex> hold(Maps().lock);
  auto it = Maps().permanent.find(window);
  return it == Maps().permanent.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND window) {
  if (!window) return nullptr;
  std::lock_guard<std::mutex> hold(Maps().lock);
  if (auto it = Maps().permanent.find(window); it != Maps().permanent.end()) return it->second;
  std::unique_ptr<CWnd>& temporary = Maps().temporary[window];
  if (!temporary) {
    temporary = std::make_unique<CWnd>();
    // Set directly, because Attach would enter the object as permanent and would take the lock
    // that is already held.
    temporary->m_hWnd = window;
  }
  return temporary.get();
}

// Keeps the link one to one: it refuses a null handle, an object that already has a window, and a
// window that already has an object.
BOOL CWnd::Attach(HWND window) {
  if (!window || m_hWnd) return FALSE;
  std::lock_guard<std::mutex> hold(Maps().lock);
  if (!Maps().permanent.emplace(window, this).second) return FALSE;
  m_hWnd = window;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND window = m_hWnd;
  if (!window) return nullptr;
  std::lock_guard<std::mutex> hold(Maps().lock);
  // A temporary object carries a handle without owning the entry, so the entry is removed only if
  // it names this object.
  if (auto it = Maps().permanent.find(window); it != Maps().permanent.end() && it->second == this)
    Maps().permanent.erase(it);
  m_hWnd = nullptr;
  return window;
}

BOOL CWnd::SubclassWindow(HWND window) {
  // Attached before the procedure is switched, because AfxWndProc has to find the object from the
  // first message on. A failed switch undoes it.
  if (!Attach(window)) return FALSE;
  auto previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
  if (!previous) {
    Detach();
    return FALSE;
  }
  m_pfnSuper = previous != AfxWndProc ? previous : nullptr;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND control = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
  return control ? SubclassWindow(control) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  if (!m_hWnd) return nullptr;
  // The old procedure goes back before the object lets go. If none was stored, AfxWndProc stays in
  // place and, finding no object, uses the system's default.
  if (m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, LPVOID param) {
  if (m_hWnd) return FALSE;
  // The structure's order is height before width and y before x, the reverse of the parameters.
  CREATESTRUCT create{param, AfxGetInstanceHandle(), menu, parent, height, width, y, x,
                      static_cast<LONG>(style), windowName, className, exStyle};
  // An override may change any field or refuse the creation, so the call below takes its values
  // from `create` and not from the parameters.
  if (!PreCreateWindow(create)) return FALSE;
  HWND window;
  {
    // The block limits the binding to this one call; the destructor withdraws it before the result
    // is looked at.
    AfxBindNextWindow bind(this);
    window = ::CreateWindowExW(create.dwExStyle, create.lpszClass, create.lpszName, static_cast<DWORD>(create.style),
                               create.x, create.y, create.cx, create.cy, create.hwndParent, create.hMenu,
                               create.hInstance, create.lpCreateParams);
  }
  // The hook may have attached a window whose creation then failed. Without this the object would
  // keep a dead handle and refuse the next CreateEx.
  if (!window && m_hWnd && !::IsWindow(m_hWnd)) Detach();
  return window != nullptr;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                    UINT id, LPVOID param) {
  // For a child window the menu parameter carries the control's id.
  return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  // A new selection in list 1020 arrives as wParam 0x000103FC: the low word is the id 1020, the
  // high word the code 1, CBN_SELCHANGE.
  return OnCmdMsg(LOWORD(wParam), HIWORD(wParam), nullptr, nullptr);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  if (message == WM_COMMAND) {
    // A command without an entry counts as not handled, so WindowProc gives it to the previous
    // procedure.
    if (!OnCommand(wParam, lParam)) return FALSE;
    return TRUE;
  }
  const AFX_MSGMAP_ENTRY* e = FindEntry(message, 0, 0);
  if (!e) return FALSE;
  const AFX_PMSG pfn = e->pfn;
  // Both halves are unsigned here. Cases that carry coordinates or sizes convert them to SHORT
  // first, so that 0xFFF6 arrives as -10 and not as 65526.
  const auto low = static_cast<UINT>(LOWORD(static_cast<ULONG_PTR>(lParam)));
  const auto high = static_cast<UINT>(HIWORD(static_cast<ULONG_PTR>(lParam)));
  // The signature in the entry decides which type the stored pointer is cast back to and how the
  // parameters are unpacked. It must fit the handler's real type, since the cast cannot check it.
  switch (e->nSig) {
    case AfxSig_vv: (this->*AfxFromPmsg<void (CWnd::*)()>(pfn))(); break;
    case AfxSig_is:
      *result = (this->*AfxFromPmsg<int (CWnd::*)(LPCREATESTRUCT)>(pfn))(reinterpret_cast<LPCREATESTRUCT>(lParam));
      break;
    case AfxSig_bD: {
      CDC dc;
      dc.Attach(reinterpret_cast<HDC>(wParam));
      *result = (this->*AfxFromPmsg<BOOL (CWnd::*)(CDC*)>(pfn))(&dc);
      // The DC belongs to the sender of the message, so it is taken back out before the local
      // object is destroyed.
      dc.Detach();
      break;
    }
    case AfxSig_vUPTR: (this->*AfxFromPmsg<void (CWnd::*)(UINT_PTR)>(pfn))(static_cast<UINT_PTR>(wParam)); break;
    case AfxSig_vwii:
      (this->*AfxFromPmsg<void (CWnd::*)(UINT, int, int)>(pfn))(static_cast<UINT>(wParam), static_cast<SHORT>(low),
                                                                     static_cast<SHORT>(high));
      break;
    case AfxSig_vbw:
      (this->*AfxFromPmsg<void (CWnd::*)(BOOL, UINT)>(pfn))(static_cast<BOOL>(wParam), static_cast<UINT>(lParam));
      break;
    case AfxSig_vwWb:
      (this->*AfxFromPmsg<void (CWnd::*)(UINT, CWnd*, BOOL)>(pfn))(
          LOWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam) != 0);
      break;
    case AfxSig_vPOS: (this->*AfxFromPmsg<void (CWnd::*)(WINDOWPOS*)>(pfn))(reinterpret_cast<WINDOWPOS*>(lParam)); break;
    case AfxSig_hv: *result = reinterpret_cast<LRESULT>((this->*AfxFromPmsg<HCURSOR (CWnd::*)()>(pfn))()); break;
    case AfxSig_wv: *result = static_cast<LRESULT>((this->*AfxFromPmsg<UINT (CWnd::*)()>(pfn))()); break;
    case AfxSig_vwww:
      (this->*AfxFromPmsg<void (CWnd::*)(UINT, UINT, UINT)>(pfn))(static_cast<UINT>(wParam), low, high);
      break;
    case AfxSig_vwp:
      (this->*AfxFromPmsg<void (CWnd::*)(UINT, CPoint)>(pfn))(static_cast<UINT>(wParam), CPoint(lParam));
      break;
    case AfxSig_bwsp:
      *result = (this->*AfxFromPmsg<BOOL (CWnd::*)(UINT, short, CPoint)>(pfn))(
          LOWORD(wParam), static_cast<short>(HIWORD(wParam)), CPoint(lParam));
      break;
    case AfxSig_vW:
      (this->*AfxFromPmsg<void (CWnd::*)(CWnd*)>(pfn))(FromHandle(reinterpret_cast<HWND>(wParam)));
      break;
    case AfxSig_bWww:
      *result = (this->*AfxFromPmsg<BOOL (CWnd::*)(CWnd*, UINT, UINT)>(pfn))(
          FromHandle(reinterpret_cast<HWND>(wParam)), static_cast<UINT>(static_cast<SHORT>(low)), high);
      break;
    case AfxSig_iWww:
      *result = (this->*AfxFromPmsg<int (CWnd::*)(CWnd*, UINT, UINT)>(pfn))(
          FromHandle(reinterpret_cast<HWND>(wParam)), static_cast<UINT>(static_cast<SHORT>(low)), high);
      break;
    case AfxSig_vvii:
      (this->*AfxFromPmsg<void (CWnd::*)(int, int)>(pfn))(static_cast<SHORT>(low), static_cast<SHORT>(high));
      break;
    case AfxSig_lwl:
    case AfxSig_registered:
      *result = (this->*AfxFromPmsg<LRESULT (CWnd::*)(WPARAM, LPARAM)>(pfn))(wParam, lParam);
      break;
    default: return FALSE;
  }
  return TRUE;
}

// Where unhandled messages end up. A control bound by SubclassWindow keeps its own behaviour this
// way, through the procedure it had before.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Passes on the parameters as they arrived, so a handler that changes its own arguments does not
// change what the default sees. It makes sense only while AfxWndProc is handling a message on this
// thread.
LRESULT CWnd::Default() { return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam); }

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }
void CWnd::PostNcDestroy() {}
void CWnd::DoDataExchange(CDataExchange*) {}

// DoDataExchange reports a failure by throwing, which ends the exchange at that field; fields
// handled before it keep their new values.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (CException* e) {
    e->Delete();
    return FALSE;
  }
  return TRUE;
}

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }

int CWnd::GetDlgItemText(int id, CString& text) const {
  HWND item = ::GetDlgItem(m_hWnd, id);
  if (!item) {
    text.Empty();
    return 0;
  }
  FromHandle(item)->GetWindowText(text);
  return text.GetLength();
}

void CWnd::GetWindowText(CString& text) const {
  const int length = ::GetWindowTextLengthW(m_hWnd);
  // One more than the text, for the terminating null: 5 characters need 6. The length Windows
  // reports may be larger than the text, so the string is cut to what was really copied.
  LPWSTR buffer = text.GetBufferSetLength(length + 1);
  const int copied = ::GetWindowTextW(m_hWnd, buffer, length + 1);
  text.ReleaseBuffer(copied);
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  HWND after = nullptr;
  if (insertAfter == nullptr) after = HWND_TOP;
  else after = insertAfter->m_hWnd;
  return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  HICON previous = nullptr;
  {
    std::lock_guard<std::mutex> hold(Maps().lock);
    // The first call for a window creates an empty slot here, so it returns null as the previous
    // icon.
    HICON& slot = Maps().icons[{m_hWnd, big ? TRUE : FALSE}];
    previous = slot;
    slot = icon;
  }
  // Sent after the lock is released, because a handler of this message may call GetIcon, which
  // takes the same lock.
  SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  return previous;
}

HICON CWnd::GetIcon(BOOL big) const {
  std::lock_guard<std::mutex> hold(Maps().lock);
  auto it = Maps().icons.find({m_hWnd, big ? TRUE : FALSE});
  return it == Maps().icons.end() ? nullptr : it->second;
}

namespace {
bool ClassOwnsDc(HWND window) {
  WCHAR name[256];
  if (!::GetClassNameW(window, name, 256)) return false;
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  // Window classes are registered per module, so the name is looked up with the instance the
  // window was created with.
  auto* instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(window, GWLP_HINSTANCE));
  return ::GetClassInfoExW(instance, name, &info) && (info.style & CS_OWNDC);
}
}  // namespace

CDC* CWnd::GetDC() {
  // For a class with CS_OWNDC the first DC is remembered and returned each time, so its settings
  // last between calls. NcDestroyed gives it back.
  if (m_hWnd && ClassOwnsDc(m_hWnd)) {
    HDC dc;
    {
      std::lock_guard<std::mutex> hold(Maps().lock);
      dc = Maps().ownDcs[m_hWnd];
    }
    if (!dc) {
      // Fetched without the lock, which is taken again just to store the result.
      dc = ::GetDC(m_hWnd);
      std::lock_guard<std::mutex> hold(Maps().lock);
      Maps().ownDcs[m_hWnd] = dc;
    }
    return CDC::FromHandle(dc);
  }
  return CDC::FromHandle(::GetDC(m_hWnd));
}

int CWnd::ReleaseDC(CDC* dc) {
  if (!dc || !dc->m_hDC) return 0;
  {
    std::lock_guard<std::mutex> hold(Maps().lock);
    // A kept DC stays with its window, so this reports success without releasing it.
    if (auto it = Maps().ownDcs.find(m_hWnd); it != Maps().ownDcs.end() && it->second == dc->m_hDC) return 1;
  }
  // Copied first, since `dc` may be the temporary object that the next line discards. That object
  // goes before the handle does, because Windows may give the same value to another DC.
  HDC handle = dc->m_hDC;
  AfxForgetTemporaryDC(handle);
  return ::ReleaseDC(m_hWnd, handle);
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
  // Without a caption the program's name is used, or an empty one if there is no application
  // object or it has no name.
  if (!caption) caption = AfxGetApp() && AfxGetApp()->m_pszAppName ? AfxGetApp()->m_pszAppName : u"";
  return ::MessageBoxW(m_hWnd, text, caption, type);
}

// This and the handlers below are what an override calls to get the normal behaviour. They ignore
// their arguments and let Default repeat the current message.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnWindowPosChanging(WINDOWPOS*) { Default(); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
UINT CWnd::OnGetDlgCode() { return static_cast<UINT>(Default()); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnMButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnMButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMButtonDblClk(UINT, CPoint) { Default(); }
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
int CWnd::OnMouseActivate(CWnd*, UINT, UINT) { return static_cast<int>(Default()); }
void CWnd::OnMove(int, int) { Default(); }

// The map has no entries: the handlers above run only when a derived class maps or calls them, and
// other messages go straight to DefWindowProc.
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()
