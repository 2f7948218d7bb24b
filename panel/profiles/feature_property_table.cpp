/*
 * Describes the settings in one constant table: a row gives the key, the endpoints that have it,
 * its feature, its parent key, the value kind and the flags. FindFeatureProperty turns a key into
 * a row number that indexes FeaturePropertyTable directly, so inserting or moving a row changes
 * the numbers that lookups give. MaskToEndpointCode and EndpointCodeToMask translate between
 * single endpoint bits and endpoint codes, and both fall back to the speaker for input they do not
 * list. Nothing here is modified at run time, so the functions can be called in any order.
 */
#include "panel/profiles/feature_property_table.h"

namespace {

constexpr int32_t kSpk = kMaskSpeaker;
// Narrower than kOut by the SPDIF output. The choice is made per row: "EQ_Slider1" takes kOut and
// so covers SPDIF as well, while "HWEQBassControl" takes this set and does not.
constexpr int32_t kSpkHp = kMaskSpeaker | kMaskHeadPhone;
// HDMI and CDPlayer are also "Out" endpoints in EndpointWordTable, but the conversions below give
// them no bit of their own, so a row cannot include or exclude them separately.
constexpr int32_t kOut = kMaskSpeaker | kMaskHeadPhone | kMaskSPDIFOut;
constexpr int32_t kSpdif = kMaskSPDIFOut;
constexpr int32_t kMic = kMaskMicIn;
constexpr int32_t kMicLine = kMaskMicIn | kMaskLineIn;
constexpr int32_t kMicLineAux = kMaskMicIn | kMaskLineIn | kMaskAuxIn;
// The low eight bits, written as a number and not as an OR of the names, so this set does not
// follow a change to the mask constants. Row 8 writes 0xFE, the same set without its lowest bit.
constexpr int32_t kAll = 0xFF;

constexpr int32_t kInt = kKindInt32;
// The kind is set per row because one feature can mix them: in "DTSUltraPCII",
// "DTSUPCII_Boost_Level" is an int32 and "DTSUPCII_Bass_Level" a float. The two are not
// interchangeable, since the bits of the float 1.0 read as an int32 give 1065353216.
constexpr int32_t kFloat = kKindFloat;
// Two rows have this kind, "DevChannelNumControl" and "DevBitDepthControl"; the sample rate beside
// the bit depth is kInt, so the kind cannot be inferred from the feature.
constexpr int32_t kShort = kKindShortType1;

// With no bit set, such a row fails a test for any of the flags, so it counts neither as a driver
// key nor as a profile setting. The rows that use it are those whose key begins with two
// underscores; a new row of that sort needs this value too.
constexpr int32_t kPseudo = 0;
constexpr int32_t kKey = kDriverKey;  // neither recorded nor compared by profiles
// A row with these flags either has an empty parent, as "DevSampleRateControl" does, or names as
// parent a kSwitch row of the same feature that stands above it, as "EQ_Slider1" names
// "Enable_EQ_GFX". A renamed switch must therefore be renamed in the parent column of its
// dependents as well.
constexpr int32_t kSet = kDriverKey | kProfileSetting;
// Contains both bits of kSet, so a test for kProfileSetting or kDriverKey matches switches and
// plain settings alike; only kFeatureSwitch tells them apart. The flag does not imply an on/off
// value: "HWEQBassControl" is a switch row that holds a float. Rows with this value have an empty
// parent or, in "DTSUltraPCII", their own key as parent.
constexpr int32_t kSwitch = kFeatureSwitch | kDriverKey | kProfileSetting;

}  // namespace

// Rows 122 to 149 stay empty. Each row of the "DTSUltraPCII" feature is its own parent: always in force. Its
// voice gain and bass level are floats, as its page writes and reads them.
// clang-format off
const FeaturePropertyEntry FeaturePropertyTable[kFeaturePropertyRows] = {
    {u"MuteControl", kAll, u"Vol", u"", 0, kInt, kKey},  // 0
    {u"AAMuteControl", kMicLine, u"Vol", u"", 0, kInt, kKey},  // 1
    {u"VolumeControl", kAll, u"Vol", u"", 0, kFloat, kKey},  // 2
    {u"AAVolumeControl", kMicLine, u"Vol", u"", 0, kFloat, kKey},  // 3
    {u"__FrontBalance", kSpk, u"Vol", u"", 0, kInt, kPseudo},  // 4
    {u"__RearBalance", kSpk, u"Vol", u"", 0, kInt, kPseudo},  // 5
    {u"__CWBalance", kSpk, u"Vol", u"", 0, kInt, kPseudo},  // 6
    {u"__SideBalance", kSpk, u"Vol", u"", 0, kInt, kPseudo},  // 7
    {u"__Balance", 0xFE, u"Vol", u"", 0, kInt, kPseudo},  // 8
    {u"__AABalance", kMicLine, u"Vol", u"", 0, kInt, kPseudo},  // 9
    {u"__Balance", kMicLineAux, u"Vol", u"", 0, kInt, kPseudo},  // 10
    {u"DevChannelNumControl", kSpkHp, u"Setting", u"", 0, kShort, kSet},  // 11
    {u"Enable_Channel_COPY_LFX", kSpk, u"Setting", u"", 0, kInt, kSet},  // 12
    {u"Enable_SwapSrBk_LFX", kSpk, u"Setting", u"", 0, kInt, kSet},  // 13
    {u"Enable_SwapLfeCn_LFX", kSpk, u"Setting", u"", 0, kInt, kSet},  // 14
    {u"Enable_SMART_VOLUME_GFX", kOut, u"Vol", u"", 0, kInt, kSwitch},  // 15
    {u"EXControl", kOut, u"Vol", u"", 0, kInt, kSwitch},  // 16
    {u"SoundRadarControl", kOut, u"Vol", u"", 0, kInt, kSwitch},  // 17
    {u"HWEQBassControl", kSpkHp, u"HWEQ", u"", 0, kFloat, kSwitch},  // 18
    {u"HWEQTrebleControl", kSpkHp, u"HWEQ", u"", 0, kFloat, kSwitch},  // 19
    {u"DevSampleRateControl", kAll, u"SamplingRate", u"", 0, kInt, kSet},  // 20
    {u"DevBitDepthControl", kAll, u"SamplingRate", u"", 0, kShort, kSet},  // 21
    {u"DTSInteractiveControl", kSpdif, u"SamplingRate", u"", 0, kInt, kSet},  // 22
    {u"DolbyDigitalLiveControl", kSpdif, u"SamplingRate", u"", 0, kInt, kSet},  // 23
    {u"Enable_EQ_GFX", kOut, u"EQ", u"", 0, kInt, kSwitch},  // 24
    {u"EQ_Slider1", kOut, u"EQ", u"Enable_EQ_GFX", 0, kInt, kSet},  // 25
    {u"EQ_Slider2", kOut, u"EQ", u"Enable_EQ_GFX", 0, kInt, kSet},  // 26
    {u"EQ_Slider3", kOut, u"EQ", u"Enable_EQ_GFX", 0, kInt, kSet},  // 27
    {u"EQ_Slider4", kOut, u"EQ", u"Enable_EQ_GFX", 0, kInt, kSet},  // 28
    {u"EQ_Slider5", kOut, u"EQ", u"Enable_EQ_GFX", 0, kInt, kSet},  // 29
    {u"EQ_Slider6", kOut, u"EQ", u"Enable_EQ_GFX", 0, kInt, kSet},  // 30
    {u"EQ_Slider7", kOut, u"EQ", u"Enable_EQ_GFX", 0, kInt, kSet},  // 31
    {u"EQ_Slider8", kOut, u"EQ", u"Enable_EQ_GFX", 0, kInt, kSet},  // 32
    {u"EQ_Slider9", kOut, u"EQ", u"Enable_EQ_GFX", 0, kInt, kSet},  // 33
    {u"EQ_Slider10", kOut, u"EQ", u"Enable_EQ_GFX", 0, kInt, kSet},  // 34
    {u"Enable_RFX_GFX", kOut, u"EM", u"", 0, kInt, kSwitch},  // 35
    {u"RFX_ENVIRONMENT", kOut, u"EM", u"Enable_RFX_GFX", 0, kInt, kSet},  // 36
    {u"RFX_ROOMSIZE", kOut, u"EM", u"Enable_RFX_GFX", 0, kInt, kSet},  // 37
    {u"Enable_SS_LFX", kOut, u"Virtual", u"", 0, kInt, kSwitch},  // 38
    {u"SS_LF_ANGLE", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 39
    {u"SS_RF_ANGLE", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 40
    {u"SS_LB_ANGLE", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 41
    {u"SS_RB_ANGLE", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 42
    {u"SS_LS_ANGLE", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 43
    {u"SS_RS_ANGLE", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 44
    {u"SS_C_ANGLE", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 45
    {u"SS_LFE_ANGLE", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 46
    {u"SS_LF_DIST", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 47
    {u"SS_RF_DIST", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 48
    {u"SS_LB_DIST", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 49
    {u"SS_RB_DIST", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 50
    {u"SS_LS_DIST", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 51
    {u"SS_RS_DIST", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 52
    {u"SS_C_DIST", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 53
    {u"SS_LFE_DIST", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 54
    {u"Enable_Channel_COPY_LFX", kOut, u"Virtual", u"Enable_SS_LFX", 0, kInt, kSet},  // 55
    {u"__WiseArround", kOut, u"Virtual", u"", 0, kInt, kPseudo},  // 56
    {u"__CounterClockwise", kOut, u"Virtual", u"", 0, kInt, kPseudo},  // 57
    {u"__Clockwise", kOut, u"Virtual", u"", 0, kInt, kPseudo},  // 58
    {u"__Manual", kOut, u"Virtual", u"", 0, kInt, kPseudo},  // 59
    {u"Enable_BM_GFX", kSpk, u"FlexBass", u"", 0, kInt, kSwitch},  // 60
    {u"BM_Slider_Frequency", kSpk, u"FlexBass", u"Enable_BM_GFX", 0, kInt, kSet},  // 61
    {u"BM_Slider_BassLevel", kSpk, u"FlexBass", u"Enable_BM_GFX", 0, kInt, kSet},  // 62
    {u"BM_LargeSpeaker", kSpk, u"FlexBass", u"Enable_BM_GFX", 0, kInt, kSet},  // 63
    {u"Enable_KEYSHIFT_GFX", kOut, u"PitchShifter", u"", 0, kInt, kSwitch},  // 64
    {u"KEYSHIFT_LEVEL", kOut, u"PitchShifter", u"Enable_KEYSHIFT_GFX", 0, kInt, kSet},  // 65
    {u"Enable_VOCALCANCEL_GFX", kOut, u"VocalFading", u"", 0, kInt, kSwitch},  // 66
    {u"VOCALCANCEL_LEVEL", kOut, u"VocalFading", u"Enable_VOCALCANCEL_GFX", 0, kInt, kSet},  // 67
    {u"Enable_MICECHO", kMic, u"SingingEcho", u"", 0, kInt, kSwitch},  // 68
    {u"MICECHO_Level", kMic, u"SingingEcho", u"Enable_MICECHO", 0, kInt, kSet},  // 69
    {u"Enable_MAGICVOICE", kMic, u"MagicVoice", u"", 0, kInt, kSwitch},  // 70
    {u"MagicVoice_Selection", kMic, u"MagicVoice", u"Enable_MAGICVOICE", 0, kInt, kSet},  // 71
    {u"Enable_TERVIS_HPSPK_LFX", kSpkHp, u"VexoSurroundHeadPhone", u"", 0, kInt, kSwitch},  // 72
    {u"TERVIS_HPSPK_USEHP", kSpkHp, u"VexoSurroundHeadPhone", u"Enable_TERVIS_HPSPK_LFX", 0, kInt, kSet},  // 73
    {u"TERVIS_HPSPK_ROOMSIZE", kSpkHp, u"VexoSurroundHeadPhone", u"Enable_TERVIS_HPSPK_LFX", 0, kInt, kSet},  // 74
    {u"Enable_Channel_COPY_LFX", kOut, u"VexoSurroundHeadPhone", u"Enable_TERVIS_HPSPK_LFX", 0, kInt, kSet},  // 75
    {u"Enable_TERVIS_HPSPK_LFX", kSpkHp, u"VexoSurroundSpeakers", u"", 0, kInt, kSwitch},  // 76
    {u"TERVIS_HPSPK_USEHP", kSpkHp, u"VexoSurroundSpeakers", u"Enable_TERVIS_HPSPK_LFX", 0, kInt, kSet},  // 77
    {u"TERVIS_HPSPK_SFX", kSpkHp, u"VexoSurroundSpeakers", u"Enable_TERVIS_HPSPK_LFX", 0, kInt, kSet},  // 78
    {u"TERVIS_HPSPK_SPKANGLE", kSpkHp, u"VexoSurroundSpeakers", u"Enable_TERVIS_HPSPK_LFX", 0, kInt, kSet},  // 79
    {u"Enable_Channel_COPY_LFX", kOut, u"VexoSurroundSpeakers", u"Enable_TERVIS_HPSPK_LFX", 0, kInt, kSet},  // 80
    {u"Enable_SURRSENS_LFX", kSpkHp, u"DTSSS", u"", 0, kInt, kSwitch},  // 81
    {u"Enable_SURRSENS_USEHP", kSpkHp, u"DTSSS", u"Enable_SURRSENS_LFX", 0, kInt, kSet},  // 82
    {u"SURRSENS_CONTENTTYPE", kSpkHp, u"DTSSS", u"Enable_SURRSENS_LFX", 0, kInt, kSet},  // 83
    {u"SURRSENS_EXPFACTOR", kSpkHp, u"DTSSS", u"Enable_SURRSENS_LFX", 0, kInt, kSet},  // 84
    {u"SURRSENS_SPEAKERANGLE", kSpkHp, u"DTSSS", u"Enable_SURRSENS_LFX", 0, kInt, kSet},  // 85
    {u"SURRSENS_MIXLFE", kSpkHp, u"DTSSS", u"Enable_SURRSENS_LFX", 0, kInt, kSet},  // 86
    {u"ENABLE_SURRSENS_DIALOGCLARITY", kSpkHp, u"DTSSS", u"Enable_SURRSENS_LFX", 0, kInt, kSet},  // 87
    {u"SURRSENS_DIALOGCLARITY_GAIN", kSpkHp, u"DTSSS", u"Enable_SURRSENS_LFX", 0, kInt, kSet},  // 88
    {u"Enable_UltraPCIIPlus", kOut, u"DTSUltraPCII", u"", 0, kInt, kSwitch},  // 89
    {u"DTSUPCII_LEQ_Enable", kOut, u"DTSUltraPCII", u"DTSUPCII_LEQ_Enable", 0, kInt, kSwitch},  // 90
    {u"DTSUPCII_LEQ_LF_Level", kOut, u"DTSUltraPCII", u"DTSUPCII_LEQ_LF_Level", 0, kFloat, kSwitch},  // 91
    {u"DTSUPCII_LEQ_HF_Level", kOut, u"DTSUltraPCII", u"DTSUPCII_LEQ_HF_Level", 0, kFloat, kSwitch},  // 92
    {u"DTSUPCII_Symmetry_Enable", kOut, u"DTSUltraPCII", u"DTSUPCII_Symmetry_Enable", 0, kInt, kSwitch},  // 93
    {u"DTSUPCII_Boost_Enable", kOut, u"DTSUltraPCII", u"DTSUPCII_Boost_Enable", 0, kInt, kSwitch},  // 94
    {u"DTSUPCII_Boost_Level", kOut, u"DTSUltraPCII", u"DTSUPCII_Boost_Level", 0, kInt, kSwitch},  // 95
    {u"DTSUPCII_S2_Mode", kSpdif, u"DTSUltraPCII", u"DTSUPCII_S2_Mode", 0, kInt, kSwitch},  // 96
    {u"DTSUPCII_S2_Enable", kOut, u"DTSUltraPCII", u"DTSUPCII_S2_Enable", 0, kInt, kSwitch},  // 97
    {u"DTSUPCII_S2_VoiceGain", kOut, u"DTSUltraPCII", u"DTSUPCII_S2_VoiceGain", 0, kFloat, kSwitch},  // 98
    {u"DTSUPCII_S2_StageExpansion", kOut, u"DTSUltraPCII", u"DTSUPCII_S2_StageExpansion", 0, kFloat, kSwitch},  // 99
    {u"DTSUPCII_ADE_Enable", kOut, u"DTSUltraPCII", u"DTSUPCII_ADE_Enable", 0, kInt, kSwitch},  // 100
    {u"DTSUPCII_Bass_Enable", kOut, u"DTSUltraPCII", u"DTSUPCII_Bass_Enable", 0, kInt, kSwitch},  // 101
    {u"DTSUPCII_Bass_Level", kOut, u"DTSUltraPCII", u"DTSUPCII_Bass_Level", 0, kFloat, kSwitch},  // 102
    {u"Enable_NEOPC_LFX", kSpk, u"DTSNeoPC", u"", 0, kInt, kSwitch},  // 103
    {u"NEOPC_MODE", kSpk, u"DTSNeoPC", u"Enable_NEOPC_LFX", 0, kInt, kSet},  // 104
    {u"NEOPC_SLIDER_DIMENSION", kSpk, u"DTSNeoPC", u"Enable_NEOPC_LFX", 0, kInt, kSet},  // 105
    {u"NEOPC_SLIDER_CENTERGAIN", kSpk, u"DTSNeoPC", u"Enable_NEOPC_LFX", 0, kInt, kSet},  // 106
    {u"Enable_DHDVS_LFX", kSpkHp, u"DolbyHPVS", u"", 0, kInt, kSwitch},  // 107
    {u"DHDVS_USEDH", kSpkHp, u"DolbyHPVS", u"Enable_DHDVS_LFX", 0, kInt, kSet},  // 108
    {u"DH_Mode", kSpkHp, u"DolbyHPVS", u"Enable_DHDVS_LFX", 0, kInt, kSet},  // 109
    {u"DVS_Mode", kSpkHp, u"DolbyHPVS", u"Enable_DHDVS_LFX", 0, kInt, kSet},  // 110
    {u"Enable_PLIIX_LFX", kSpk, u"DolbyPLIIx", u"", 0, kInt, kSwitch},  // 111
    {u"PLIIX_MODE", kSpk, u"DolbyPLIIx", u"Enable_PLIIX_LFX", 0, kInt, kSet},  // 112
    {u"PLIIX_SLIDER_DIMENSION", kSpk, u"DolbyPLIIx", u"Enable_PLIIX_LFX", 0, kInt, kSet},  // 113
    {u"PLIIX_SLIDER_CENTERWIDTH", kSpk, u"DolbyPLIIx", u"Enable_PLIIX_LFX", 0, kInt, kSet},  // 114
    {u"PLIIX_PANORAMA", kSpk, u"DolbyPLIIx", u"Enable_PLIIX_LFX", 0, kInt, kSet},  // 115
    {u"DolbyPCEEv4Control", kOut, u"DolbyPCEEv4", u"", 0, kInt, kSwitch},  // 116
    {u"DolbyPCEEv4Profile", kOut, u"DolbyPCEEv4", u"", 0, kInt, kSwitch},  // 117
    {u"Enable_ENC_LFX", kMic, u"ENC", u"", 0, kInt, kSwitch},  // 118
    {u"Enable_AEC_LFX", kMic, u"AEC", u"", 0, kInt, kSwitch},  // 119
    {u"Enable_MICARRAY_LFX", kMic, u"BeamForming", u"", 0, kInt, kSwitch},  // 120
    {u"BoostControl", kMic, u"Boost", u"", 0, kInt, kSwitch},  // 121
};
// clang-format on

int FindFeatureProperty(std::u16string_view key) {
  // The table ends in unfilled rows, and this early answer keeps an empty key from being matched
  // with one of them.
  if (key.empty()) return -1;
  for (int row = 0; row < kFeaturePropertyRows; ++row) {
    // The comparison is exact and case-sensitive, and the first match wins. Some keys stand in
    // several rows: "Enable_Channel_COPY_LFX" is in rows 12, 55, 75 and 80, and the answer is
    // always 12, the "Setting" row for the speaker alone. Likewise "Enable_TERVIS_HPSPK_LFX" gives
    // 72 and not 76. Whoever needs the row of a particular feature has to compare the feature too,
    // and reordering duplicates changes which one is found.
    if (key == FeaturePropertyTable[row].key) return row;
  }
  // The same answer as for an empty key. It is not a valid index, so it must be tested before the
  // table is read with it; 0 is a real row, "MuteControl".
  return -1;
}

// Compares the whole value, not bit by bit, so it takes one endpoint bit at a time. A combined set
// such as kMicLine equals none of the cases and comes back as 1, the speaker, not as 10 or 3; a
// set has to be split into its bits first.
int32_t MaskToEndpointCode(int32_t maskBit) {
  switch (maskBit) {
    case kMaskHeadPhone:
      return 7;
    case kMaskSPDIFOut:
      return 4;
    case kMaskSPDIFIn:
      return 1004;
    case kMaskMicIn:
      return 10;
    case kMaskLineIn:
      return 3;
    case kMaskStereoMix:
      return 8;
    case kMaskAuxIn:
      return 5;
    // The speaker bit has no case of its own and gets its code here, together with zero and
    // unlisted values. A result of 1 is therefore no proof that kMaskSpeaker was passed.
    default:
      return 1;
  }
}

// Undoes MaskToEndpointCode for the seven codes listed and for 1: 10 gives kMaskMicIn, which
// converts back to 10. The two switches must be changed together, or an endpoint added to one of
// them would return from the other as the speaker.
int32_t EndpointCodeToMask(int32_t endpointCode) {
  switch (endpointCode) {
    case 3:
      return kMaskLineIn;
    case 4:
      return kMaskSPDIFOut;
    case 5:
      return kMaskAuxIn;
    case 7:
      return kMaskHeadPhone;
    case 8:
      return kMaskStereoMix;
    case 10:
      return kMaskMicIn;
    case 1004:
      return kMaskSPDIFIn;
    // Besides 1, this takes the codes 6 and 9, which have words in EndpointWordTable but no bit,
    // and the 0 that EndpointCodeFromWords gives for an unknown pair. These do not survive the way
    // back: 9 becomes kMaskSpeaker and then 1. A caller that must tell an unknown endpoint from
    // the speaker has to check the code before converting it.
    default:
      return kMaskSpeaker;
  }
}
