// The environment pages: the driver's environment reverb on or off, its room size, and the acoustic
// environment chosen from the list or with one of four shortcut buttons.
#pragma once

#include <cstdint>
#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

// The keys of the environment pages, for the pages and their start-up defaults.
namespace em_keys {
inline constexpr char16_t kSwitchKey[] = u"Enable_RFX_GFX";
inline constexpr char16_t kRoomKey[] = u"RFX_ROOMSIZE";
inline constexpr char16_t kEnvironmentKey[] = u"RFX_ENVIRONMENT";
}  // namespace em_keys

class IEMHandler {
 public:
  virtual BOOL ToggleEnvironment() = 0;
  virtual BOOL SetEnvironment(int number) = 0;
  virtual BOOL SetRoomSize(int size) = 0;

 protected:
  ~IEMHandler() = default;
};

// The environments of the list, in preset order: item i is environment number i + 1.
inline constexpr int kEnvironmentCount = 26;

class CEMHandler : public CBaseHandler, public IEMHandler {
 public:
  // ---- IEMHandler ----
  BOOL ToggleEnvironment() override;
  BOOL SetEnvironment(int number) override;
  BOOL SetRoomSize(int size) override;

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  BOOL OnButtonClick(const std::u16string& name) override;
  void OnComboBoxSelChange(const std::u16string& name, int index) override;

  void RefreshControls(BOOL selectButtons, BOOL redrawPage);
  // Writes the defaults on the endpoint when its switch cannot be read.
  static void EnsureEndpointDefaults(int code);

 protected:
  explicit CEMHandler(std::u16string name) : CBaseHandler(std::move(name)) {}

 private:
  BOOL ReadInt(LPCWSTR key, int32_t* value);
  BOOL WriteInt(LPCWSTR key, int32_t value);
  void Report(LPCWSTR key, BOOL bStatus);
  void SelectRoom(int32_t size, BOOL redraw);
  void CheckShortcuts(int number, BOOL redraw);
};

class CSpeakerEMHandler : public CEMHandler {
 public:
  CSpeakerEMHandler() : CEMHandler(u"SpeakerEMHandler") {}
};

class CHeadPhoneEMHandler : public CEMHandler {
 public:
  CHeadPhoneEMHandler() : CEMHandler(u"HeadPhoneEMHandler") {}
};

class CSPDIFOutEMHandler : public CEMHandler {
 public:
  CSPDIFOutEMHandler() : CEMHandler(u"SPDIFOutEMHandler") {}
};
