// The open-file dialog class.
#include "platform/base/wstring.h"
#include "platform/mfc/afxdlgs.h"

// Prepares an OPENFILENAMEW structure and runs the system's file dialog with it. The structure
// points into the object's own strings and path buffer, which must stay in place until the answer
// has been read. DoModal fills in the owner, and the name getters then use the offsets the call
// stored.
IMPLEMENT_DYNAMIC(CFileDialog, CDialog)

CFileDialog::CFileDialog(BOOL openFileDialog, LPCWSTR defaultExtension, LPCWSTR fileName, DWORD flags, LPCWSTR filter,
                         CWnd* parent)
    : CDialog(static_cast<UINT>(0), parent), m_bOpenFileDialog(openFileDialog) {
  if (filter) {
    // "text|pattern||" becomes the NUL-separated list the system call reads.
    filter_ = filter;
    for (WCHAR& c : filter_)
      if (c == u'|') c = u'\0';
    // Together with the terminator of c_str() this ends the list in two NULs, even when the filter
    // lacks its closing bars.
    filter_.push_back(u'\0');
  }
  if (defaultExtension) defaultExtension_ = defaultExtension;
  if (fileName) sim::WideCopy(m_szFileName, 260, fileName);
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.lpstrFilter = filter_.empty() ? nullptr : filter_.c_str();
  m_ofn.nFilterIndex = 1;
  m_ofn.lpstrFile = m_szFileName;
  m_ofn.nMaxFile = 260;
  m_ofn.lpstrDefExt = defaultExtension_.empty() ? nullptr : defaultExtension_.c_str();
  m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLESIZING;
}

INT_PTR CFileDialog::DoModal() {
  CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  m_ofn.hwndOwner = parent ? parent->m_hWnd : nullptr;
  m_ofn.hInstance = AfxGetInstanceHandle();
  // Only the open dialog is built; a save dialog asks the same way.
  return GetOpenFileNameW(&m_ofn) ? IDOK : IDCANCEL;
}

CString CFileDialog::GetFileName() const { return CString(m_szFileName + m_ofn.nFileOffset); }

CString CFileDialog::GetFileExt() const {
  // The offset is that of the first character after the dot: 17 in "C:\Firmware\card.bin", with
  // the dot at 16.
  if (!m_ofn.nFileExtension || m_szFileName[m_ofn.nFileExtension - 1] != u'.') return CString();
  return CString(m_szFileName + m_ofn.nFileExtension);
}
