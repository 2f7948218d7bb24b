// The equaliser pages: a ten-band graphic equaliser of one render endpoint with its switch, twelve
// built-in presets and a list of named user presets kept in one file per endpoint. One family base holds
// all behaviour; the leaves only name the page.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "panel/shell/base_handler.h"

inline constexpr int kEqBands = 10;
inline constexpr int kEqPresets = 12;
// The current preset index when no built-in preset matches ("BtnUserDefine").
inline constexpr int kEqUserDefine = 12;

struct EqBand {
  const char16_t* key;
  const char16_t* slider;
};
inline constexpr EqBand kEqBandTable[kEqBands] = {
    {u"EQ_Slider1", u"Hz30"},  {u"EQ_Slider2", u"Hz60"}, {u"EQ_Slider3", u"Hz120"}, {u"EQ_Slider4", u"Hz250"},
    {u"EQ_Slider5", u"Hz500"}, {u"EQ_Slider6", u"Hz1K"}, {u"EQ_Slider7", u"Hz2K"},   {u"EQ_Slider8", u"Hz4K"},
    {u"EQ_Slider9", u"Hz8K"},  {u"EQ_Slider10", u"Hz16K"},
};
inline constexpr const char16_t* kEqLabelNames[16] = {
    u"Text30", u"Text60",  u"Text120", u"Text250", u"Text500", u"Text1K", u"Text2K",  u"Text4K",
    u"Text8K", u"Text16K", u"Text+20", u"Text-20", u"Text0",   u"TextDB1", u"TextDB2", u"TextDB3",
};
inline constexpr const char16_t* kEqPresetButtonNames[kEqPresets + 1] = {
    u"BtnDance",  u"BtnRap",  u"BtnMetal",   u"BtnJazz",  u"BtnSoftRock", u"BtnRock",      u"BtnLive",
    u"BtnTreble", u"BtnBass", u"BtnClassic", u"BtnVocal", u"BtnDefault",  u"BtnUserDefine",
};
inline constexpr float kEqPresetTable[kEqPresets][kEqBands] = {
    {5, 2, 0, -10, -5, 0, 6, 12, 11, 10},        // Dance
    {-13, -9, -4, 2, 8, 12, 2, -11, -2, 8},      // Rap
    {12, 7, -3, 4, 13, 8, 3, -3, 8, 12},         // Metal
    {-8, 6, 0, 8, -8, 10, -2, 13, 8, 1},         // Jazz
    {5, 5, 2, -2, -8, -12, -4, 0, 7, 9},         // SoftRock
    {6, 3, -8, -12, -4, 3, 8, 10, 10, 7},        // Rock
    {-6, 0, 4, 8, 9, 9, 5, 3, 2, 1},             // Live
    {-10, -11, -12, -6, 2, 8, 13, 13, 11, 14},   // Treble
    {11, 7, 3, 0, 0, -6, -10, -10, -2, -2},      // Bass
    {0, 7, -1, -7, -12, -8, 0, 10, 4, -5},       // Classic
    {-13, -8, 0, 6, 14, 4, -4, -7, -8, -10},     // Vocal
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},              // Default
};
inline constexpr const char16_t kEqSwitchKey[] = u"Enable_EQ_GFX";

using EqGains = std::vector<float>;  // ten gains in dB, band 1 first

// One record of a user preset file.
struct EqPresetRecord {
  std::u16string name;
  float gains[kEqBands];
};
// The longest name a preset file may carry; a longer record ends the reading.
inline constexpr uint32_t kEqMaxNameUnits = 255;
// Reads the records of a preset file's bytes: a zero length, a record cut short by the end, or a name
// longer than kEqMaxNameUnits ends the list; a name is taken up to its first zero unit.
std::vector<EqPresetRecord> ParseEqPresetFile(const std::string& bytes);
// The file's bytes for the records, in their order.
std::string FormatEqPresetFile(const std::map<std::u16string, EqGains>& presets);

class IEQHandler {
 public:
  virtual BOOL ToggleEnable() = 0;
  virtual BOOL SetBandGain(int band, float gain) = 0;
  virtual int ApplyPreset(int preset) = 0;
  virtual int ApplyUserPreset(int position) = 0;
  virtual BOOL DeleteUserPreset(int position) = 0;
  virtual BOOL SaveUserPreset() = 0;

 protected:
  ~IEQHandler() = default;
};

class CEQHandler : public CBaseHandler, public IEQHandler {
 public:
  CEQHandler();
  ~CEQHandler() override = default;

  // ---- IEQHandler ----
  BOOL ToggleEnable() override;
  BOOL SetBandGain(int band, float gain) override;
  int ApplyPreset(int preset) override;
  int ApplyUserPreset(int position) override;
  BOOL DeleteUserPreset(int position) override;
  BOOL SaveUserPreset() override;

  // ---- IHandler ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  void OnComboBoxSelChange(const std::u16string& name, int index) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  void ReadFromDriver();
  void RefreshControls(BOOL bBands, BOOL bPresetButtons, BOOL bUserControls);
  static int FindMatchingPreset(const float gains[kEqBands]);
  static void EnsureEndpointDefaults(int code);

  // The user presets: their file, read once by the leaf's constructor, and written whole at every change.
  void LoadUserPresets();
  // FALSE when the file could not be replaced (the old one stays).
  BOOL SaveUserPresetFile();

  int GetEnabled() const { return m_nEnabled; }
  const float* GetBandGains() const { return m_fGains; }
  int GetCurrentPreset() const { return m_nCurrentPreset; }
  int GetSelectedUserPreset() const { return m_nSelectedUserPreset; }
  const std::u16string& GetPresetFilePath() const { return m_strPresetFile; }
  const std::map<std::u16string, EqGains>& GetUserPresets() const { return m_userPresets; }

 protected:
  // The page's message key of a situation: "ml_<Endpoint>EQ_<suffix>" for this page's endpoint.
  std::u16string PageMessageKey(const std::u16string& suffix) const;
  // Shows the texts of the keys in the application's message box over the page's host; its answer.
  int ShowMessage(const std::u16string& textKey, const std::u16string& titleKey, UINT type);
  void Redraw();
  void ReportBand(int band);

  int m_nEnabled = 0;
  float m_fGains[kEqBands] = {};
  int m_nCurrentPreset = kEqUserDefine;
  int m_nSelectedUserPreset = 0;
  std::u16string m_strPresetFile;
  std::map<std::u16string, EqGains> m_userPresets;
};

class CSpeakerEQHandler : public CEQHandler {
 public:
  CSpeakerEQHandler();
};

class CHeadPhoneEQHandler : public CEQHandler {
 public:
  CHeadPhoneEQHandler();
};

class CSPDIFOutEQHandler : public CEQHandler {
 public:
  CSPDIFOutEQHandler();
};

// The hardware EQ pages: the codec's own bass and treble, on whichever endpoint is current.
class ISpeakerHWEQHandler {
 public:
  virtual int GetBassLevel() { return 1; }
  virtual int GetTrebleLevel() { return 1; }

 protected:
  ~ISpeakerHWEQHandler() = default;
};

class CSpeakerHWEQHandler : public CBaseHandler, public ISpeakerHWEQHandler {
 public:
  CSpeakerHWEQHandler() : CBaseHandler(u"SpeakerHWEQ") {}

  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  void LoadFromDriver();
  void SetBass(float gain);
  void SetTreble(float gain);

  float GetBass() const { return m_fBass; }
  float GetTreble() const { return m_fTreble; }

 private:
  void Write(LPCWSTR key, float gain);

  float m_fBass = 0;
  float m_fTreble = 0;
};
