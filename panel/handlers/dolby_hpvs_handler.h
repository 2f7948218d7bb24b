// The headphone virtualiser / virtual speaker pages: one switch, the choice between the two processings
// (one key selects which one runs), three headphone modes and two speaker modes. Stereo endpoints only;
// any other channel count shows the warning content with the way to the channel settings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

class IDolbyHPVSHandler {
 public:
  virtual BOOL ToggleEnable() = 0;
  virtual BOOL SetUseDH(int32_t value) = 0;
  virtual BOOL SetDHMode(int32_t value) = 0;
  virtual BOOL SetDVSMode(int32_t value) = 0;

 protected:
  ~IDolbyHPVSHandler() = default;
};

// The elements whose enabled state follows the switch, and every element a refresh sets, in its order.
inline constexpr int kDolbyHPVSDependentCount = 16;
extern const char16_t* const DolbyHPVSDependentNames[kDolbyHPVSDependentCount];
inline constexpr int kDolbyHPVSRefreshedCount = 23;
extern const char16_t* const DolbyHPVSRefreshedNames[kDolbyHPVSRefreshedCount];

class CDolbyHPVSHandler : public CBaseHandler, public IDolbyHPVSHandler {
 public:
  // ---- IDolbyHPVSHandler ----
  BOOL ToggleEnable() override;
  BOOL SetUseDH(int32_t value) override;
  BOOL SetDHMode(int32_t value) override;
  BOOL SetDVSMode(int32_t value) override;

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL IsControlVisible(const std::u16string& name) override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  BOOL OnButtonClick(const std::u16string& name) override;

  void Refresh();
  // The current endpoint runs two channels; an unreadable count counts as two.
  BOOL IsStereoOutput();
  BOOL IsStereo() const { return m_bStereo; }
  static void EnsureEndpointDefaults(int code);

 protected:
  explicit CDolbyHPVSHandler(std::u16string name) : CBaseHandler(u"DolbyHPVSHandler") { m_strName = std::move(name); }

 private:
  // The key's value on the current endpoint, remembered in the cache; 0 when the read fails.
  int32_t Read(LPCWSTR key);
  BOOL Write(LPCWSTR key, int32_t value);
  // The write, then the refresh, the redraw and the report, whatever the write answered.
  BOOL WriteAndRefresh(LPCWSTR key, int32_t value);
  void Report(LPCWSTR key, BOOL bStatus);
  void SetCheck(const std::u16string& name, BOOL checked, BOOL redraw);
  void RedrawPage();

  BOOL m_bStereo = FALSE;
};

class CSpeakerDolbyHPVSHandler : public CDolbyHPVSHandler {
 public:
  CSpeakerDolbyHPVSHandler() : CDolbyHPVSHandler(u"SpeakerDolbyHPVSHandler") {}
};

class CHeadPhoneDolbyHPVSHandler : public CDolbyHPVSHandler {
 public:
  CHeadPhoneDolbyHPVSHandler() : CDolbyHPVSHandler(u"HeadPhoneDolbyHPVSHandler") {}
};
