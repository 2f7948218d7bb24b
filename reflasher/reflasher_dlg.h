// The firmware program's dialog: the card's and the file's firmware identity, the EEPROM transfer's
// progress, and the four buttons; hidden, its timer runs the check or the write for an installer.
#pragma once

#include "platform/mfc/afxcmn.h"
#include "reflasher/codec_device.h"
#include "reflasher/firmware_image.h"

inline constexpr UINT IDD_REFLASHER_DIALOG = 102;
inline constexpr UINT IDR_MAINFRAME = 128;
inline constexpr UINT IDC_BUTTON_READ_FIRMWARE = 1000;
inline constexpr UINT IDC_BUTTON_WRITE = 1001;
inline constexpr UINT IDC_BUTTON_VERIFY = 1002;
inline constexpr UINT IDC_EDIT_FILE_VID = 1003;
inline constexpr UINT IDC_EDIT_FILE_DID = 1004;
inline constexpr UINT IDC_EDIT_FILE_SSID = 1005;
inline constexpr UINT IDC_EDIT_FILE_REVID = 1006;
inline constexpr UINT IDC_EDIT_HW_VID = 1007;
inline constexpr UINT IDC_EDIT_HW_DID = 1008;
inline constexpr UINT IDC_EDIT_HW_SSID = 1009;
inline constexpr UINT IDC_EDIT_HW_REVID = 1010;
inline constexpr UINT IDC_BUTTON_FORCE_WRITE = 1011;
inline constexpr UINT IDC_PROGRESS = 1014;

inline constexpr UINT_PTR kTimerHiddenCheck = 2;
inline constexpr UINT_PTR kTimerInteractive = 3;
inline constexpr UINT_PTR kTimerHiddenWrite = 4;

class CReflasherDlg : public CDialog {
 public:
  explicit CReflasherDlg(CWnd* parent = nullptr);
  ~CReflasherDlg() override;

  int ReadConfig();
  int ReadHardwareInfo();
  int LoadFirmwareFile();
  int WriteFirmware();
  int CheckUpdateRequired();
  int FileIsForThisController();  // the file's ids are the controller's of the configuration

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;

  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnWindowPosChanging(WINDOWPOS* pos);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnDestroy();
  afx_msg void OnBnClickedReadFirmware();
  afx_msg void OnBnClickedWrite();
  afx_msg void OnBnClickedVerify();
  afx_msg void OnBnClickedForceWrite();
  DECLARE_MESSAGE_MAP()

 private:
  // One verify attempt: reads the card and compares it with the file; writes "Verify" either way.
  int VerifyOnce();
  // Writes the whole file image, reporting the outcome; sets the write flag.
  int WriteFileImage();
  void EnableButtons(std::initializer_list<UINT> ids, BOOL enable);
  void WriteResult(const char16_t* section, const char16_t* key, const char16_t* value);

  HICON m_hIcon;
  FWOperator* m_pOperator;
  CodecDeviceInfo* m_pCodecInfo;
  FirmwareImageHeader m_fileHeader;
  FirmwareImageHeader m_hardwareHeader;
  FirmwareImage m_fileImage;
  FirmwareImage m_hardwareImage;
  ULONG m_controllerVendorId = 0;
  ULONG m_controllerDeviceId = 0;
  ULONG m_codecVendorId = 0;
  ULONG m_codecDeviceId = 0;
  CString m_fileDeviceId, m_fileVendorId, m_fileSubsystemId, m_fileRevisionId;
  CString m_hardwareDeviceId, m_hardwareVendorId, m_hardwareSubsystemId, m_hardwareRevisionId;
  CProgressCtrl m_progress;
  int m_osClass = 4;
  WCHAR m_firmwarePath[260] = {};
  WCHAR m_configPath[260] = {};
  WCHAR m_statusPath[260] = {};
  int m_fileLoaded = 0;
  int m_hardwareRead = 0;
  int m_writeSucceeded = 0;
  int m_updateRequired = 1;
  int m_verifyPassed = 0;
};
