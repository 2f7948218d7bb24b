/*
 * Runs the firmware update, either by buttons or unattended from a timer. OnInitDialog builds the
 * paths, reads the configuration, opens the driver and finds the hardware, and only then sets the
 * timer that starts the work. The shared state is two images with their headers: LoadFirmwareFile
 * fills one from disk and ReadHardwareInfo the other from the card, while the check, write and
 * verify steps work on them. Outcomes go to a message box or the log, and to a status file that
 * another program can read.
 */
#include "reflasher/reflasher_dlg.h"

#include <cstring>
#include <string>

#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/mfc/afxdlgs.h"
#include "platform/win32/files.h"
#include "platform/win32/ini.h"
#include "platform/win32/module.h"
#include "platform/win32/paths.h"
#include "reflasher/hardware_access.h"
#include "reflasher/log_message.h"
#include "reflasher/reflasher_app.h"

namespace {

constexpr size_t kPathUnits = 260;

// A message for the box while shown, for the log while hidden.
void Report(const char* message) { LogMessage(!g_bHidden, "%s", message); }

std::string Narrow(const WCHAR* text) { return sim::Utf16ToUtf8(text); }
std::string Narrow(const CString& text) { return sim::Utf16ToUtf8(text.Str()); }

// Copies `text` into a path buffer; a text that does not fit leaves the buffer empty, so that the path
// counts as missing rather than naming another file.
void SetPath(WCHAR (&path)[kPathUnits], const std::u16string& text) {
  if (text.size() >= kPathUnits) {
    path[0] = 0;
    return;
  }
  sim::WideCopy(path, kPathUnits, text);
}

// "%x" as the C run-time reads it: blanks, an optional 0x, hexadecimal digits; 0 when none.
ULONG ParseHex(const WCHAR* text) {
  while (*text == u' ' || *text == u'\t') ++text;
  // Parsing stops at the first character that is no hexadecimal digit, so "0x10EC" and "10ECh"
  // both give 0x10EC.
  if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) text += 2;
  ULONG value = 0;
  for (;; ++text) {
    const WCHAR c = *text;
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      break;
    // Digits beyond eight push the first ones out: "123456789" ends as 0x23456789.
    value = value << 4 | static_cast<ULONG>(digit);
  }
  return value;
}

// Four digits are a minimum, not a limit: 8 becomes "0008", while 0x10EC0892 keeps its eight
// digits.
CString Hex4(ULONG value) { return CString(sim::FormatWideF(u"%04X", value).c_str()); }

}  // namespace

BEGIN_MESSAGE_MAP(CReflasherDlg, CDialog)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_WINDOWPOSCHANGING()
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_BN_CLICKED(IDC_BUTTON_READ_FIRMWARE, OnBnClickedReadFirmware)
  ON_BN_CLICKED(IDC_BUTTON_WRITE, OnBnClickedWrite)
  ON_BN_CLICKED(IDC_BUTTON_VERIFY, OnBnClickedVerify)
  ON_BN_CLICKED(IDC_BUTTON_FORCE_WRITE, OnBnClickedForceWrite)
END_MESSAGE_MAP()

CReflasherDlg::CReflasherDlg(CWnd* parent)
    : CDialog(IDD_REFLASHER_DIALOG, parent),
      m_hIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME)),
      m_pOperator(new FWOperator),
      m_pCodecInfo(new CodecDeviceInfo) {
  std::memset(&m_fileHeader, 0, sizeof m_fileHeader);
  std::memset(&m_hardwareHeader, 0, sizeof m_hardwareHeader);
}

// OnDestroy frees what the dialog holds; a dialog whose window never came frees it here.
CReflasherDlg::~CReflasherDlg() {
  // After OnDestroy both pointers are null, and these steps do nothing.
  delete m_pOperator;
  if (m_pCodecInfo && m_pCodecInfo->deviceInfoSet != INVALID_HANDLE_VALUE)
    SetupDiDestroyDeviceInfoList(m_pCodecInfo->deviceInfoSet);
  delete m_pCodecInfo;
}

// UpdateData(FALSE) sends the strings to the edit fields through this map. The first exchange also
// binds m_progress, which the EEPROM transfers are given.
void CReflasherDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, IDC_EDIT_FILE_VID, m_fileVendorId);
  DDX_Text(dx, IDC_EDIT_FILE_DID, m_fileDeviceId);
  DDX_Text(dx, IDC_EDIT_FILE_SSID, m_fileSubsystemId);
  DDX_Text(dx, IDC_EDIT_FILE_REVID, m_fileRevisionId);
  DDX_Text(dx, IDC_EDIT_HW_VID, m_hardwareVendorId);
  DDX_Text(dx, IDC_EDIT_HW_DID, m_hardwareDeviceId);
  DDX_Text(dx, IDC_EDIT_HW_SSID, m_hardwareSubsystemId);
  DDX_Text(dx, IDC_EDIT_HW_REVID, m_hardwareRevisionId);
  DDX_Control(dx, IDC_PROGRESS, m_progress);
}

BOOL CReflasherDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  ShowWindow(SW_HIDE);
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // The files beside the program and in the Windows folder's "Temp", named after the program.
  WCHAR program[kPathUnits] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, kPathUnits);
  if (length == 0 || length >= kPathUnits) program[0] = 0;  // a cut path names another file
  WCHAR drive[kPathUnits] = {}, folder[kPathUnits] = {}, name[kPathUnits] = {}, extension[kPathUnits] = {};
  if (program[0]) _wsplitpath(program, drive, folder, name, extension);
  // Digits 1 to 8 are dropped, so numbered copies of the program share one configuration:
  // Reflasher2.exe reads Reflasher.ini. The status and log files keep the full name, as in
  // Reflasher2Status.ini.
  std::u16string configName;
  for (const WCHAR* c = name; *c; ++c)
    if (*c < u'1' || *c > u'8') configName.push_back(*c);
  if (program[0]) {
    SetPath(m_configPath, std::u16string(drive) + folder + configName + u".ini");
    // Holds just the folder for now; ReadConfig appends the file name.
    SetPath(m_firmwarePath, std::u16string(drive) + folder);
  }
  WCHAR windows[kPathUnits] = {};
  const UINT windowsLength = GetWindowsDirectoryW(windows, kPathUnits);
  if (windowsLength > 0 && windowsLength < kPathUnits && name[0]) {
    SetPath(m_statusPath, sim::FormatWideF(u"%s%s%sStatus.ini", windows, u"\\Temp\\", name));
    SetPath(g_szLogPath, sim::FormatWideF(u"%s%s%s.log", windows, u"\\Temp\\", name));
  }
  // Removes the last run's files, so that an old result cannot be taken for this run's.
  if (m_statusPath[0]) DeleteFileW(m_statusPath);
  if (g_szLogPath[0]) DeleteFileW(g_szLogPath);

  // Must precede the hardware search below, which uses the ids read here.
  ReadConfig();
  // The buttons stay disabled until the interactive timer has tried to read the card.
  EnableButtons({IDC_BUTTON_READ_FIRMWARE, IDC_BUTTON_WRITE, IDC_BUTTON_VERIFY, IDC_BUTTON_FORCE_WRITE}, FALSE);
  GetOsVersionClass(&m_osClass);

  bool ready = false;
  if (!OpenHelperDriver()) {
    Report("Library Initialize Failed\n");
  } else {
    LogMessage(0, "VID(%X) DID(%X) LogPath(%s)\n", static_cast<unsigned>(m_controllerVendorId),
               static_cast<unsigned>(m_controllerDeviceId), Narrow(g_szLogPath).c_str());
    // A missing controller ends the preparation in any case, a missing codec only when m_osClass
    // is nonzero.
    if (!ThePciDevice().FindController(static_cast<USHORT>(m_controllerVendorId),
                                       static_cast<USHORT>(m_controllerDeviceId)))
      Report("Can not found HDA Controller\n");
    else if (!FindCodecDevice(m_pCodecInfo, m_codecVendorId, m_codecDeviceId) && m_osClass != 0)
      Report("Can not found HDA Codec\n");
    else
      ready = true;
  }
  // The work is left to a timer so that the dialog can finish initialising first. One timer at
  // most is set; with both /CHECK and /WRITE, the check wins.
  if (ready) {
    if (!g_bHidden)
      SetTimer(kTimerInteractive, 500);
    else if (g_bCheck)
      SetTimer(kTimerHiddenCheck, 500);
    else if (g_bWrite)
      SetTimer(kTimerHiddenWrite, 500);
  } else if (g_bHidden) {
    // Nobody can close a hidden dialog, so it closes itself; posting the message lets OnInitDialog
    // return first.
    PostMessage(WM_CLOSE);
  }

  for (CString* text : {&m_fileDeviceId, &m_fileVendorId, &m_fileSubsystemId, &m_fileRevisionId,
                        &m_hardwareDeviceId, &m_hardwareVendorId, &m_hardwareSubsystemId, &m_hardwareRevisionId})
    text->Empty();
  UpdateData(FALSE);
  return TRUE;
}

// Meant to run once per dialog: the file name is appended to m_firmwarePath, so a second call
// would append it again.
int CReflasherDlg::ReadConfig() {
  WCHAR value[kPathUnits];
  const auto read = [&](const char16_t* key) {
    // All keys share this buffer, so a value must be used before the next read. Without a
    // configuration path it stays empty and the ids become 0.
    value[0] = 0;
    if (m_configPath[0]) GetPrivateProfileStringW(u"Config", key, u"", value, kPathUnits, m_configPath);
    return value;
  };
  m_controllerVendorId = ParseHex(read(u"VID"));
  m_controllerDeviceId = ParseHex(read(u"DID"));
  m_codecVendorId = ParseHex(read(u"CodecVID"));
  m_codecDeviceId = ParseHex(read(u"CodecDID"));
  // Leaves the name in the shared buffer for the line that extends m_firmwarePath.
  read(u"FileName");
  if (m_firmwarePath[0]) SetPath(m_firmwarePath, std::u16string(m_firmwarePath) + value);
  return 1;
}

int CReflasherDlg::ReadHardwareInfo() {
  if (!m_pOperator) return 0;
  // Cleared before the read, so that a failure is not hidden by the previous image. The image
  // keeps a pointer to m_hardwareHeader, so the two belong together.
  m_hardwareImage.Empty();
  std::memset(&m_hardwareHeader, 0, sizeof m_hardwareHeader);
  if (!m_pOperator->ReadImageFromEeprom(&m_hardwareHeader, &m_hardwareImage, &m_progress)) {
    Report("Read Firmware From HardWare Failed\n");
    // The flag outlives the call: CheckUpdateRequired uses it to tell an unreadable card from one
    // with valid firmware.
    return m_hardwareRead = 0;
  }
  m_hardwareDeviceId = Hex4(m_hardwareHeader.deviceId);
  m_hardwareVendorId = Hex4(m_hardwareHeader.vendorId);
  m_hardwareSubsystemId = Hex4(m_hardwareHeader.subsystemId);
  m_hardwareRevisionId = Hex4(m_hardwareHeader.revisionId);
  UpdateData(FALSE);
  LogMessage(0, "FW Info Frome HardWare: VID(%s) DID(%s) SSID(%s) REVID(%s)\n", Narrow(m_hardwareVendorId).c_str(),
             Narrow(m_hardwareDeviceId).c_str(), Narrow(m_hardwareSubsystemId).c_str(),
             Narrow(m_hardwareRevisionId).c_str());
  return m_hardwareRead = 1;
}

int CReflasherDlg::LoadFirmwareFile() {
  if (!m_pOperator) return 0;
  if (!g_bHidden) {
    // It proposes the image the configuration names, not whichever file of the folder comes first.
    CFileDialog dialog(TRUE, u"bin", m_firmwarePath[0] ? m_firmwarePath : nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       u"Firmware files (*.bin)|*.bin||", this);
    // Cancelling keeps the current path, and loading goes on with it.
    if (dialog.DoModal() == IDOK) SetPath(m_firmwarePath, dialog.GetPathName().Str());
  }
  if (!m_firmwarePath[0] || GetFileAttributesW(m_firmwarePath) == INVALID_FILE_ATTRIBUTES) {
    LogMessage(0, "FW File not exist(%s)\n", Narrow(m_firmwarePath).c_str());
    return m_fileLoaded = 0;
  }
  m_fileImage.Empty();
  std::memset(&m_fileHeader, 0, sizeof m_fileHeader);
  if (!m_pOperator->LoadImageFile(m_firmwarePath, &m_fileHeader, &m_fileImage)) {
    Report("Read Firmware From File Failed\n");
    return m_fileLoaded = 0;
  }
  LogMessage(0, "FW Info Frome File: VID(%X) DID(%X) SSID(%X) REVID(%X)\n", m_fileHeader.vendorId,
             m_fileHeader.deviceId, static_cast<unsigned>(m_fileHeader.subsystemId), m_fileHeader.revisionId);
  return m_fileLoaded = 1;
}

// Compares the file with the ids from the configuration, which also selected the controller, and
// not with the header read from the card. A mismatch also withdraws m_fileLoaded.
int CReflasherDlg::FileIsForThisController() {
  // The hidden write applies no update rule; an image made for another device would stay on the card,
  // and every later check would find nothing to update.
  if (m_fileHeader.vendorId == m_controllerVendorId && m_fileHeader.deviceId == m_controllerDeviceId) return 1;
  Report("Read Firmware From File Failed\n");
  return m_fileLoaded = 0;
}

int CReflasherDlg::WriteFileImage() {
  // The 1 selects writing, where the EEPROM read passes 0. Success is only the transfer's own
  // answer; VerifyOnce is what compares the contents. Callers must have checked m_pOperator.
  if (m_pOperator->TransferEeprom(&m_progress, 1, m_fileImage.count, m_fileImage.buffer.get())) {
    Report("Write Firmware Completed\n");
    return m_writeSucceeded = 1;
  }
  Report("Write Firmware Failed\n");
  return m_writeSucceeded = 0;
}

int CReflasherDlg::WriteFirmware() {
  if (!m_pOperator) return 0;
  return WriteFileImage();
}

// A loaded file with an unread card always needs the update; otherwise IsUpdateRequired decides
// from the two headers. The answer goes both to m_updateRequired and to the status file.
int CReflasherDlg::CheckUpdateRequired() {
  // A card whose image failed its checksum needs the file however its header reads: a write cut short
  // leaves the new header over old data.
  const bool required = (m_fileLoaded && !m_hardwareRead) || IsUpdateRequired(m_fileHeader, m_hardwareHeader);
  if (required) {
    m_updateRequired = 1;
    WriteResult(u"Result", u"UpdateRequired", u"1");
    return 1;
  }
  m_updateRequired = 0;
  Report("Update not required\n");
  WriteResult(u"Result", u"UpdateRequired", u"0");
  return 0;
}

int CReflasherDlg::VerifyOnce() {
  // Reads the card afresh, so the comparison sees what the EEPROM holds now. If that read fails,
  // no Verify entry is written.
  if (!ReadHardwareInfo()) return m_verifyPassed = 0;
  // Zero means the images are equal. A later attempt overwrites the entry: a mismatch writes 0,
  // and a match on the next try replaces it with 1.
  if (m_pOperator->CompareImages(&m_hardwareImage, &m_fileImage) == 0) {
    Report("Verify Result: Pass \n");
    WriteResult(u"Result", u"Verify", u"1");
    return m_verifyPassed = 1;
  }
  Report("Verify Result: Failed \n");
  WriteResult(u"Result", u"Verify", u"0");
  return m_verifyPassed = 0;
}

void CReflasherDlg::WriteResult(const char16_t* section, const char16_t* key, const char16_t* value) {
  if (m_statusPath[0]) WritePrivateProfileStringW(section, key, value, m_statusPath);
}

void CReflasherDlg::EnableButtons(std::initializer_list<UINT> ids, BOOL enable) {
  for (UINT id : ids)
    if (CWnd* button = GetDlgItem(static_cast<int>(id))) button->EnableWindow(enable);
}

void CReflasherDlg::OnTimer(UINT_PTR id) {
  // Windows timers repeat, so it is stopped before the long work to make it fire once.
  KillTimer(id);
  switch (id) {
    case kTimerInteractive:
      // The work is in the condition: the loop ends at the first successful read or after two
      // attempts.
      for (int attempt = 0; attempt < 2 && !ReadHardwareInfo(); ++attempt) {
      }
      // Enabled even when both reads failed, since a card with a damaged image can still be given
      // a new one.
      EnableButtons({IDC_BUTTON_READ_FIRMWARE}, TRUE);
      break;
    case kTimerHiddenCheck: {
      bool read = false;
      for (int attempt = 0; attempt < 4 && !read; ++attempt) read = ReadHardwareInfo() != 0;
      // Without a good read of the card, the file is not loaded and no UpdateRequired entry is
      // written.
      if (read && LoadFirmwareFile()) CheckUpdateRequired();
      PostMessage(WM_CLOSE);
      break;
    }
    case kTimerHiddenWrite:
      // The file must load and match the controller before a byte is written, because no user
      // confirms a hidden write.
      if (LoadFirmwareFile() && FileIsForThisController()) {
        for (int attempt = 0; attempt < 4 && !WriteFirmware(); ++attempt) {
        }
        // Runs even when all four writes reported failure; the comparison with the card gives the
        // final result.
        for (int attempt = 0; attempt < 4 && !VerifyOnce(); ++attempt) {
        }
      }
      // Posted and not sent, so this handler finishes, including the Done entry, before the window
      // closes.
      PostMessage(WM_CLOSE);
      break;
    default:
      break;
  }
  CDialog::OnTimer(id);
  // Written last: a program waiting for Done finds any Verify or UpdateRequired entry already in
  // place.
  WriteResult(u"Status", u"Done", u"1");
}

void CReflasherDlg::OnWindowPosChanging(WINDOWPOS* pos) {
  // The modal dialog would otherwise be shown by the framework; removing the flag here keeps a
  // hidden run invisible.
  if (g_bHidden) pos->flags &= ~SWP_SHOWWINDOW;
  CDialog::OnWindowPosChanging(pos);
}

void CReflasherDlg::OnBnClickedReadFirmware() {
  const UINT dependent[] = {IDC_BUTTON_WRITE, IDC_BUTTON_FORCE_WRITE, IDC_BUTTON_VERIFY};
  // Write, force write and verify all use the file's image, so they are offered only after a
  // successful load.
  if (!LoadFirmwareFile()) {
    EnableButtons({dependent[0], dependent[1], dependent[2]}, FALSE);
    return;
  }
  m_fileDeviceId = Hex4(m_fileHeader.deviceId);
  m_fileVendorId = Hex4(m_fileHeader.vendorId);
  m_fileSubsystemId = Hex4(m_fileHeader.subsystemId);
  m_fileRevisionId = Hex4(m_fileHeader.revisionId);
  UpdateData(FALSE);
  LogMessage(0, "FW Info Frome File: VID(%s) DID(%s) SSID(%s) REVID(%s)\n", Narrow(m_fileVendorId).c_str(),
             Narrow(m_fileDeviceId).c_str(), Narrow(m_fileSubsystemId).c_str(), Narrow(m_fileRevisionId).c_str());
  EnableButtons({dependent[0], dependent[1], dependent[2]}, TRUE);
}

void CReflasherDlg::OnBnClickedWrite() {
  EnableButtons({IDC_BUTTON_READ_FIRMWARE, IDC_BUTTON_VERIFY}, FALSE);
  // The card is written only when the check asks for it; otherwise the user is just told that no
  // update is needed.
  if (CheckUpdateRequired()) WriteFirmware();
  EnableButtons({IDC_BUTTON_READ_FIRMWARE, IDC_BUTTON_VERIFY}, TRUE);
}

void CReflasherDlg::OnBnClickedVerify() {
  // The other operations are blocked meanwhile, because verification refills the hardware image
  // they share.
  EnableButtons({IDC_BUTTON_READ_FIRMWARE, IDC_BUTTON_WRITE, IDC_BUTTON_FORCE_WRITE}, FALSE);
  VerifyOnce();
  EnableButtons({IDC_BUTTON_READ_FIRMWARE, IDC_BUTTON_WRITE, IDC_BUTTON_FORCE_WRITE}, TRUE);
}

void CReflasherDlg::OnBnClickedForceWrite() {
  if (!m_pOperator) return;
  EnableButtons({IDC_BUTTON_READ_FIRMWARE, IDC_BUTTON_WRITE, IDC_BUTTON_VERIFY}, FALSE);
  // Goes straight to the transfer without CheckUpdateRequired, so the same or an older revision
  // can be written too.
  WriteFileImage();
  EnableButtons({IDC_BUTTON_READ_FIRMWARE, IDC_BUTTON_WRITE, IDC_BUTTON_VERIFY}, TRUE);
}

void CReflasherDlg::OnDestroy() {
  // Ends the use of the driver and removes its service, so no hardware access is possible after
  // this point.
  CloseHelperDriver();
  delete m_pOperator;
  // Nulled so that the destructor, which frees the same objects, does not free them twice.
  m_pOperator = nullptr;
  if (m_pCodecInfo) {
    if (m_pCodecInfo->deviceInfoSet != INVALID_HANDLE_VALUE)
      SetupDiDestroyDeviceInfoList(m_pCodecInfo->deviceInfoSet);
    delete m_pCodecInfo;
    m_pCodecInfo = nullptr;
  }
  m_fileImage.Empty();
  m_hardwareImage.Empty();
  CDialog::OnDestroy();
}

void CReflasherDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  CRect client;
  GetClientRect(&client);
  // Centres the icon, rounding an odd remainder up: a client width of 37 and an icon of 32 give
  // (37 - 32 + 1) / 2 = 3.
  dc.DrawIcon((client.Width() - iconWidth + 1) / 2, (client.Height() - iconHeight + 1) / 2, m_hIcon);
}

HCURSOR CReflasherDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
