// The standard controls' classes.
#include "platform/mfc/afxcmn.h"

// Wraps the system's button, combo box and progress bar in CWnd classes by creating their windows
// and sending them messages.
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

BOOL CButton::Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, WC_BUTTONW, caption, style | WS_CHILD, rect, parent, id);
}

void CComboBox::GetLBText(int index, CString& text) const {
  const int length = GetLBTextLen(index);
  if (length < 0) {
    text.Empty();
    return;
  }
  // CB_GETLBTEXT also writes a terminating NUL, hence the extra unit: a 3-character item gets a
  // buffer of 4, and ReleaseBuffer cuts the string back to 3.
  LPWSTR buffer = text.GetBufferSetLength(length + 1);
  SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
  text.ReleaseBuffer(length);
}

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, PROGRESS_CLASSW, u"", style | WS_CHILD, rect, parent, id);
}

void CProgressCtrl::GetRange(int& low, int& high) const {
  PBRANGE range{0, 0};
  SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  low = range.iLow;
  high = range.iHigh;
}
