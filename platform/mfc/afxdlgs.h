// The framework's common dialogs.
#pragma once

#include "platform/mfc/afxwin.h"

// The open (or save) file dialog. The filter is "text|pattern|...||".
class CFileDialog : public CDialog {
  DECLARE_DYNAMIC(CFileDialog)

 public:
  CFileDialog(BOOL openFileDialog, LPCWSTR defaultExtension = nullptr, LPCWSTR fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCWSTR filter = nullptr, CWnd* parent = nullptr);
  // IDOK with the chosen path, else IDCANCEL.
  INT_PTR DoModal() override;
  CString GetPathName() const { return CString(m_szFileName); }
  CString GetFileName() const;
  CString GetFileExt() const;

  OPENFILENAMEW m_ofn{};

 private:
  BOOL m_bOpenFileDialog;
  std::u16string filter_;
  std::u16string defaultExtension_;
  WCHAR m_szFileName[260]{};
};
