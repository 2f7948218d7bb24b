// The virtual speaker pages: eight virtual speakers placed around the listener on the room panel, each
// with a distance shown as a level in dB, the set turning by itself or with a dragged speaker, and channel
// copy. The driver keeps each speaker's angle and distance; the configuration DLL converts distances and
// levels.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "panel/shell/base_handler.h"
#include "panel/shell/main_handler.h"
#include "panel/ui/crit_sec.h"
#include "platform/base/types.h"

class CPanelVirtualSpeaker;

// One row of the speaker table, in the page's speaker order (C, LF, LB, LS, RF, RB, RS, LFE).
struct VirtualSpeakerRow {
  const char16_t* angleKey;
  const char16_t* distanceKey;
  const char16_t* levelBar;
  const char16_t* levelLabel;
  float defaultAngle;  // radians
};
inline constexpr int kVirtualSpeakers = 8;
extern const VirtualSpeakerRow VirtualSpeakerTable[kVirtualSpeakers];
// The family's switch, the selector of the stand-in's level and distance queries, the default level (dB).
inline constexpr char16_t kVirtualSwitchKey[] = u"Enable_SS_LFX";
inline constexpr int32_t kVirtualShiftSelector = 28;
inline constexpr int32_t kVirtualDefaultLevel = -4;

// The elements enabled only while the effect is on.
inline constexpr int kVirtualGatedCount = 43;
extern const char16_t* const VirtualGatedElements[kVirtualGatedCount];

// Panel angle (radians) to the key's whole degrees, and back; panel distance to the key's distance.
int32_t VirtualAngleKey(float radians);
float VirtualPanelAngle(int32_t degrees);
int32_t VirtualDistanceKey(float distance);

// The rotation modes of the room panel and their buttons.
inline constexpr int kModeManual = 0, kModeClockwise = 1, kModeCounterClockwise = 2, kModeWiseArround = 3;

class IVirtualHandler {
 public:
  virtual void ToggleVirtualSpeaker() = 0;
  virtual void SetRotationMode(int mode) = 0;
  virtual void ResetSpeakers() = 0;
  virtual void RaiseAllLevels() = 0;
  virtual void LowerAllLevels() = 0;
  virtual void MoveSpeaker(int index, float angle, float distance, BOOL redraw) = 0;
  virtual void ToggleChannelCopy() = 0;

 protected:
  ~IVirtualHandler() = default;
};

class CVirtualHandler : public CBaseHandler, public IVirtualHandler, public IAutoRotatingPage {
 public:
  // The code of the notification that hands the rotation's change reports to the window thread.
  static constexpr int kReportsPosted = 1145;

  // ---- IHandler ----
  void OnInitialize() override;
  void OnDestroy() override;
  void OnNotify(int code) override;
  BOOL IsStale() override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  BOOL IsPageKept() override { return TRUE; }
  // The rotation is stopped, its thread waited for and the panel's listener cleared before the handler
  // goes: a step still running would call back into it.
  void Release() override;

  // ---- Listeners ----
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSpeakerMoved(int index, float angle, float distance, BOOL bRedraw) override;
  BOOL OnSpeakerAnglesChanged(const float angles[8], BOOL bRedraw) override;
  void OnSpeakerPanelRedraw() override;

  // ---- IVirtualHandler ----
  void ToggleVirtualSpeaker() override;
  void SetRotationMode(int mode) override;
  void ResetSpeakers() override;
  void RaiseAllLevels() override;
  void LowerAllLevels() override;
  void MoveSpeaker(int index, float angle, float distance, BOOL redraw) override;
  void ToggleChannelCopy() override;

  // ---- IAutoRotatingPage: the main handler's stop ----
  void StopAutoRotation(BOOL bWait, BOOL bRedraw) override { StopAutoRotation(bWait); }

  BOOL IsVirtualSpeakerOn();
  BOOL SetVirtualSpeaker(BOOL on);
  int32_t GetLevelForDistance(int32_t distance);
  int32_t GetDistanceForLevel(int32_t level);
  void RefreshSpeakerView(BOOL updatePanel);
  void RefreshControls(BOOL setSwitchButton);
  void SelectModeButton(BOOL redraw);
  void StepAllLevels(int step);
  void StopAutoRotation(BOOL throughMode);
  static void EnsureEndpointDefaults(int code);

  CPanelVirtualSpeaker* Panel();

 protected:
  CVirtualHandler(std::u16string name, int code) : CBaseHandler(std::move(name)) { m_nEndpointCode = code; }

 private:
  BOOL ReadInt(LPCWSTR key, int type, int32_t* value, int remember);
  BOOL WriteInt(LPCWSTR key, int type, int32_t value);
  void Report(LPCWSTR key, BOOL bStatus);
  void ShowLevel(int index, int32_t level, BOOL redraw);
  void RedrawPage();

  // Serialises the angle writes of the rotation thread with the level steps.
  CCritSec m_lock;
  // Written on the window thread while the page is shown, read by the rotation thread.
  std::atomic<HWND> m_hHost{nullptr};
  std::atomic<CPanelVirtualSpeaker*> m_pPanel{nullptr};
  // Keys the rotation thread wrote, waiting for the window thread to report them (under m_lock).
  std::vector<const char16_t*> m_pendingReports;
  bool m_bReportsPosted = false;
};

class CSpeakerVirtualHandler : public CVirtualHandler {
 public:
  CSpeakerVirtualHandler() : CVirtualHandler(u"SpeakerVirtualHandler", 1) {}
};

class CHeadPhoneVirtualHandler : public CVirtualHandler {
 public:
  CHeadPhoneVirtualHandler() : CVirtualHandler(u"HeadPhoneVirtualHandler", 7) {}
};

class CSPDIFOutVirtualHandler : public CVirtualHandler {
 public:
  CSPDIFOutVirtualHandler() : CVirtualHandler(u"SPDIFOutVirtualHandler", 4) {}
};
