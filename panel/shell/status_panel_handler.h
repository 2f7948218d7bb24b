// The status panel of the main window: which endpoints are the default render and capture devices, the
// render device's channel configuration and sample rate, and one indicator per effect (hidden when the
// device lacks it, disabled when off, enabled when on), packed into four group panels. It only displays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "panel/shell/base_handler.h"

class CxSkinCtrl;

struct EndpointDisplayName {
  LPCWSTR endpoint;
  LPCWSTR text;
};
inline constexpr EndpointDisplayName EndpointDisplayNames[9] = {
    {u"Speaker", u"Speakers Out"}, {u"HeadPhone", u"HeadPhone"}, {u"SPDIFOut", u"SPDIF Out"},
    {u"HDMI", u"HDMI"},            {u"MicIn", u"Mic In"},        {u"SPDIFIn", u"SPDIF In"},
    {u"LineIn", u"Line In"},       {u"StereoMix", u"Stereo Mix"}, {u"AuxIn", u"Aux In"},
};

struct ChannelIndicator {
  LPCWSTR value;
  LPCWSTR indicator;
  LPCWSTR separator;  // null for the first row
};
inline constexpr ChannelIndicator ChannelIndicators[4] = {
    {u"2", u"2", nullptr}, {u"4", u"4", u"2/"}, {u"6", u"5.1", u"4/"}, {u"8", u"7.1", u"5.1/"}};

struct SampleRateUnitLabel {
  LPCWSTR rate;  // the rate in Hz divided by 100
  LPCWSTR label;
};
inline constexpr LPCWSTR kSampleRateKey = u"DevSampleRateControl";
inline constexpr LPCWSTR kSampleRateValueLabel = u"KHzVaule";
inline constexpr SampleRateUnitLabel SampleRateUnitLabels[6] = {
    {u"441", u"KHz2"}, {u"480", u"KHz3"}, {u"882", u"KHz2"}, {u"960", u"KHz3"}, {u"1764", u"KHz"}, {u"1920", u"KHz2"}};

struct StatusRow {
  LPCWSTR key;
  LPCWSTR indicator;
  LPCWSTR feature;
  bool capture;
};
inline constexpr int kStatusRowCount = 22;
inline constexpr StatusRow StatusRows[kStatusRowCount] = {
    {u"Enable_MICECHO", u"SF", u"Karaoke", true},
    {u"Enable_MAGICVOICE", u"MV", u"VexoMagicVoice", true},
    {u"Enable_MICARRAY_LFX", u"BF", u"BeamForming", true},
    {u"Enable_ENC_LFX", u"ENC", u"ENC", true},
    {u"Enable_AEC_LFX", u"AEC", u"AEC", true},
    {u"Enable_EQ_GFX", u"EQ", u"EQ", false},
    {u"Enable_RFX_GFX", u"EM", u"EM", false},
    {u"Enable_SS_LFX", u"VSS", u"Virtual", false},
    {u"Enable_KEYSHIFT_GFX", u"KS", u"Karaoke", false},
    {u"Enable_VOCALCANCEL_GFX", u"VF", u"Karaoke", false},
    {u"Enable_BM_GFX", u"FB", u"FlexBass", false},
    {u"Enable_TERVIS_HPSPK_LFX", u"VES", u"VexoSurroundSpeakers", false},
    {u"Enable_TERVIS_HPSPK_LFX", u"VEH", u"VexoSurroundHeadPhone", false},
    {u"Enable_Channel_COPY_LFX", u"SMX", u"SurroundMax", false},
    {u"Enable_DHDVS_LFX", u"DS", u"DolbyHPVS", false},
    {u"Enable_PLIIX_LFX", u"PLIIX", u"DolbyPLIIx", false},
    {u"DolbyDigitalLiveControl", u"DL", u"IsSupportDolbyDigitalLive", false},
    {u"DolbyPCEEv4Control", u"PCEEv4", u"DolbyPCEEv4", false},
    {u"Enable_SURRSENS_LFX", u"SS", u"DTSSS", false},
    {u"Enable_NEOPC_LFX", u"Neo:PC", u"DTSNeoPC", false},
    {u"DTSInteractiveControl", u"Interactive", u"IsSupportDTSInteractive", false},
    {u"Enable_UltraPCIIPlus", u"UltraPCII", u"DTSUltraPCII", false},
};

struct EffectGroup {
  LPCWSTR title;
  LPCWSTR codes;  // indicator codes joined by "|"
  LPCWSTR wrapPanel;
};
inline constexpr EffectGroup EffectGroups[4] = {
    {u"Out", u"EQ|EM|VSS|FB|KS|VF|VES|VEH|SMX", u"OutWrapPanel"},
    {u"In", u"SF|ENC|AEC|BF", u"InWrapPanel"},
    {u"Dolby", u"DS|PLIIX|DL|PCEEv4", u"DolbyWrapPanel"},
    {u"dts", u"SS|Neo:PC|Interactive|UltraPCII", u"DTSWrapPanel"},
};

// The codes of a group list split at every "|"; empty codes stay, an empty text gives none.
std::vector<std::u16string> SplitCodes(const std::u16string& text);

// An endpoint code to its EndpointMask bit, kept with the profile tables (feature_property_table.h, whose
// value-type names clash with the driver instance's); the panel knows it by a second name.
int32_t EndpointCodeToMask(int32_t endpointCode);
inline constexpr auto& ChannelIndexToMask = EndpointCodeToMask;

class CPanelStatusHandler : public CBaseHandler {
 public:
  CPanelStatusHandler() : CBaseHandler(u"PanelStatus") {}

  // The full refresh.
  void OnInitialize() override;
  // TRUE when a value the panel shows differs between the driver and the property cache.
  BOOL IsStale() override;
  // The per-key refresh after a handler wrote the key; an empty key refreshes everything.
  virtual void OnPropertyChanged(const std::u16string& key);
  // Re-applies the language texts to the panel's controls.
  virtual void ApplyLanguage();

  BOOL IsRowSupported(const StatusRow& row);
  int32_t IsRowEnabled(const StatusRow& row);
  void ShowDefaultEndpoints();
  // The "7.1" indicator, or null.
  CxSkinCtrl* ShowChannelCount();
  // The value label, or null.
  CxSkinCtrl* ShowSampleRate();
  void ShowEffectStates();
  void LayoutEffectGroups();

 private:
  // The render channel count read and remembered; a failed read counts as 2.
  int ReadChannelCount();
};
