// Dialogs from templates, their modal loop and data exchange.
#include <cwchar>

#include "platform/base/format.h"
#include "platform/mfc/afxwin.h"

// Creates dialogs from templates, runs them modally or modeless and moves values between controls
// and variables. DoModal creates the window, disables the owner and pumps messages until EndDialog
// sets m_bEnded or the window is gone. OnInitDialog fills the controls through UpdateData(FALSE),
// and OnOK reads them back with UpdateData(TRUE) before it ends the dialog. The DDX functions
// serve both directions, chosen by m_bSaveAndValidate.
IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, OnOK)
  ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;
CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_lpszTemplateName(MAKEINTRESOURCEW(static_cast<WORD>(templateId))), m_pParentWnd(parent) {}
CDialog::CDialog(LPCWSTR templateName, CWnd* parent) : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}

// The window is bound to this object before its first message, so OnCreate and OnInitDialog reach it.
BOOL CDialog::CreateFromTemplate(HWND parent) {
  AfxBindNextWindow bind(this);
  HWND window = ::CreateDialogParamW(AfxGetInstanceHandle(), m_lpszTemplateName, parent, nullptr, 0);
  // A creation that failed after the window was bound can leave a dead handle here; Create would
  // then refuse this object as already open.
  if (!window && m_hWnd && !::IsWindow(m_hWnd)) Detach();
  return window != nullptr;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  return Create(MAKEINTRESOURCEW(static_cast<WORD>(templateId)), parent);
}

BOOL CDialog::Create(LPCWSTR templateName, CWnd* parent) {
  if (m_hWnd) return FALSE;
  m_lpszTemplateName = templateName;
  m_pParentWnd = parent;
  m_bModalLoop = false;
  return CreateFromTemplate(parent ? parent->m_hWnd : nullptr);
}

INT_PTR CDialog::DoModal() {
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!parent) {
    CWnd* main = AfxGetMainWnd();
    if (main && main != this) parent = main->m_hWnd;
  }
  // A child window may be given as parent, but the window to disable is its top-level ancestor.
  HWND owner = parent ? ::GetAncestor(parent, GA_ROOT) : nullptr;
  m_bModalLoop = true;
  // Reset before the creation, because OnInitDialog runs inside it and may already call EndDialog.
  // The dialog is then neither shown nor pumped.
  m_bEnded = false;
  m_nModalResult = -1;
  if (!CreateFromTemplate(owner)) {
    m_bModalLoop = false;
    return -1;
  }
  HWND self = m_hWnd;
  // An owner that was already disabled, for example by an outer modal dialog, is left disabled
  // afterwards.
  const bool enableOwner = owner && ::IsWindowEnabled(owner);
  if (enableOwner) ::EnableWindow(owner, FALSE);
  if (!m_bEnded) ::ShowWindow(self, SW_SHOWNORMAL);
  while (!m_bEnded && ::IsWindow(self)) {
    MSG message;
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // This loop has consumed WM_QUIT, so it is posted again for the outer loop to end as well. The
    // result stays -1 unless EndDialog has set it.
    if (got == 0) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got < 0) break;
    if (!AfxWalkPreTranslate(self, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  // Hidden and the owner enabled before the window goes, so the activation returns to the owner.
  if (::IsWindow(self)) ::SetWindowPos(self, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (enableOwner) ::EnableWindow(owner, TRUE);
  if (owner && ::GetActiveWindow() == self) ::SetActiveWindow(owner);
  if (::IsWindow(self)) ::DestroyWindow(self);
  m_bModalLoop = false;
  return m_nModalResult;
}

void CDialog::EndDialog(int result) {
  m_nModalResult = result;
  m_bEnded = true;
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* message) {
  if (message->message < WM_KEYFIRST || message->message > WM_KEYLAST) return FALSE;
  // Keys for windows outside this dialog are left to the normal route.
  if (!m_hWnd || (message->hwnd != m_hWnd && !::IsChild(m_hWnd, message->hwnd))) return FALSE;
  // IsDialogMessageW translates and dispatches what it handles, so a TRUE answer tells the pump to
  // do neither.
  return ::IsDialogMessageW(m_hWnd, message);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  return CWnd::WindowProc(message, wParam, lParam);
}

// ---- Data exchange ----
void CDataExchange::Fail() { throw new CSimpleException(u"The value is not valid."); }

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  HWND control = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!control) return;
  if (dx->m_bSaveAndValidate)
    CWnd::FromHandle(control)->GetWindowText(value);
  else
    ::SetWindowTextW(control, value);
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
  HWND control = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!control) return;
  if (!dx->m_bSaveAndValidate) {
    ::SetWindowTextW(control, sim::FormatWideF(u"%d", value).c_str());
    return;
  }
  CString text;
  CWnd::FromHandle(control)->GetWindowText(text);
  text.Trim();
  long long parsed = 0;
  bool negative = false;
  int at = 0;
  if (at < text.GetLength() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  bool digits = at < text.GetLength();
  for (; at < text.GetLength() && digits; ++at) {
    const WCHAR c = text[at];
    // The bound is tested before each multiplication, so parsed cannot overflow 64 bits.
    // "2147483648" passes the loop and is refused by the range test below, while "-2147483648" is
    // accepted. An empty text or a lone sign leaves digits false.
    digits = c >= u'0' && c <= u'9' && parsed < 0x80000000LL;
    parsed = parsed * 10 + (c - u'0');
  }
  if (negative) parsed = -parsed;
  if (!digits || parsed > 0x7FFFFFFFLL || parsed < -0x80000000LL) {
    AfxMessageBox(u"Please enter an integer.", MB_ICONEXCLAMATION);
    ::SetFocus(control);
    dx->Fail();
  }
  value = static_cast<int>(parsed);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // The exchange runs again on OK, when the control is already bound from the first pass.
  if (control.m_hWnd) return;
  if (!control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd)) dx->Fail();
}
