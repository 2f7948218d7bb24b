/*
 * Supplies the resources and the behaviour of a small dialog that tests drive and then inspect.
 * FillResources puts the template, a one-colour bitmap and a one-colour icon into a table under
 * the ids that the dialog's code uses, and has to run before the dialog is created. The message
 * map leads clicks, selection changes and timers to handlers that mostly just count or record, so
 * a test can read what arrived. Optional callbacks let a test add its own steps.
 */
#include "platform/mfc/tests/sample_app.h"

namespace sample {

void FillResources(sim::gui::ResourceTable& table) {
  sim::gui::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  dialog.caption = u"Firmware Update";
  dialog.fontName = u"MS Shell Dlg";
  dialog.pointSize = 8;
  dialog.x = 20;
  dialog.y = 20;
  dialog.cx = 200;
  dialog.cy = 124;
  const DWORD edit = WS_VISIBLE | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL;
  const DWORD button = WS_VISIBLE | WS_TABSTOP;
  dialog.items = {
      {u"Button", u"Device", kGroupId, WS_VISIBLE | BS_GROUPBOX, 0, 7, 7, 186, 62},
      {u"Static", u"&Firmware:", kFirmwareLabelId, WS_VISIBLE | SS_LEFT, 0, 14, 20, 40, 8},
      {u"Edit", u"", kFirmwareId, edit, WS_EX_CLIENTEDGE, 60, 18, 126, 12},
      {u"Static", u"&Version:", kVersionLabelId, WS_VISIBLE | SS_LEFT, 0, 14, 36, 40, 8},
      {u"Edit", u"", kVersionId, edit, WS_EX_CLIENTEDGE, 60, 34, 126, 12},
      {u"msctls_progress32", u"", kProgressId, WS_VISIBLE | WS_BORDER, 0, 14, 52, 172, 10},
      {u"ComboBox", u"", kListId, WS_VISIBLE | WS_TABSTOP | WS_GROUP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 7, 76, 100, 60},
      {u"Static", u"#130", kPictureId, WS_VISIBLE | SS_BITMAP | SS_REALSIZEIMAGE, 0, 120, 74, 20, 20},
      {u"Button", u"&Open", kOpenId, button | WS_GROUP, 0, 7, 102, 44, 14},
      {u"Button", u"&Start", kStartId, button | WS_DISABLED, 0, 55, 102, 44, 14},
      {u"Button", u"OK", IDOK, button | BS_DEFPUSHBUTTON, 0, 103, 102, 44, 14},
      {u"Button", u"Cancel", IDCANCEL, button, 0, 151, 102, 44, 14},
  };
  table.AddDialog(MAKEINTRESOURCEW(kDialogId), dialog);
  sim::gui::BitmapResource bitmap;
  bitmap.width = kBitmapWidth;
  bitmap.height = kBitmapHeight;
  // One value per pixel, 40 * 24 = 960 of them, in a single colour that a screenshot can be
  // searched for.
  bitmap.argb.assign(static_cast<size_t>(kBitmapWidth * kBitmapHeight), 0xFF2040C0u);
  table.AddBitmap(MAKEINTRESOURCEW(kBitmapId), bitmap);
  sim::gui::IconResource icon;
  icon.argb.assign(32 * 32, 0xFF00A000u);
  table.AddIcon(MAKEINTRESOURCEW(kIconId), icon);
}

BEGIN_MESSAGE_MAP(CSampleDialog, CDialog)
  ON_BN_CLICKED(kOpenId, OnOpen)
  ON_BN_CLICKED(kStartId, OnStart)
  ON_CBN_SELCHANGE(kListId, OnSelChange)
  ON_WM_TIMER()
  ON_WM_LBUTTONDOWN()
  ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

BOOL CSampleDialog::OnInitDialog() {
  // The base class runs the data exchange, which binds m_progress to its control. Before that the
  // progress bar has no window to set a range on.
  CDialog::OnInitDialog();
  m_progress.SetRange(0, 3);
  if (onInit) onInit(*this);
  return TRUE;
}

void CSampleDialog::OnOK() {
  ++oks;
  CDialog::OnOK();
}

void CSampleDialog::OnCancel() {
  ++cancels;
  CDialog::OnCancel();
}

void CSampleDialog::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, kFirmwareId, m_firmware);
  DDX_Text(dx, kVersionId, m_version);
  DDX_Control(dx, kProgressId, m_progress);
  DDX_Control(dx, kListId, m_list);
}

void CSampleDialog::OnTimer(UINT_PTR id) {
  // Recorded before the callback runs, so the callback already finds its own id at the end of the
  // list.
  timers.push_back(id);
  if (onTimer) onTimer(*this, id);
}

void CSampleDialog::OnLButtonDown(UINT, CPoint) {
  ++clicks;
  if (throwOnClick) {
    // Cleared before the throw, so one request makes one click fail and the next click is handled
    // normally. The click that throws has been counted too.
    throwOnClick = false;
    throw CSimpleException(u"The device did not answer.");
  }
}

}  // namespace sample
