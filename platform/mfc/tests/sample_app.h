// A sample program of the framework: its modal dialog holds a group box, labels, read-only edit boxes,
// a progress bar, a drop-down list, a bitmap picture and four push buttons.
#pragma once

#include <functional>
#include <vector>

#include "platform/mfc/afxcmn.h"

namespace sample {

inline constexpr WORD kDialogId = 102;
inline constexpr WORD kBitmapId = 130;
inline constexpr WORD kIconId = 128;
inline constexpr WORD kGroupId = 1001;
inline constexpr WORD kFirmwareLabelId = 1002;
inline constexpr WORD kFirmwareId = 1003;
inline constexpr WORD kVersionLabelId = 1004;
inline constexpr WORD kVersionId = 1005;
inline constexpr WORD kProgressId = 1014;
inline constexpr WORD kListId = 1020;
inline constexpr WORD kPictureId = 1021;
inline constexpr WORD kOpenId = 1030;
inline constexpr WORD kStartId = 1031;
inline constexpr int kBitmapWidth = 40;
inline constexpr int kBitmapHeight = 24;

// The dialog template (dialog units) and the bitmap, as the program's resources.
void FillResources(sim::gui::ResourceTable& table);

class CSampleDialog : public CDialog {
 public:
  explicit CSampleDialog(CWnd* parent = nullptr) : CDialog(kDialogId, parent) {}

  CString m_firmware = u"fw.bin";
  CString m_version = u"1.0";
  CProgressCtrl m_progress;
  CComboBox m_list;

  int opened = 0;
  int started = 0;
  int selChanges = 0;
  int oks = 0;
  int cancels = 0;
  std::vector<UINT_PTR> timers;
  int clicks = 0;
  bool throwOnClick = false;  // the next click's handler throws by value
  // Runs in OnInitDialog, after the data exchange.
  std::function<void(CSampleDialog&)> onInit;
  std::function<void(CSampleDialog&, UINT_PTR)> onTimer;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void DoDataExchange(CDataExchange* dx) override;

 protected:
  afx_msg void OnOpen() { ++opened; }
  afx_msg void OnStart() { ++started; }
  afx_msg void OnSelChange() { ++selChanges; }
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg HCURSOR OnQueryDragIcon() { return AfxGetApp()->LoadIcon(kIconId); }
  DECLARE_MESSAGE_MAP()
};

}  // namespace sample
