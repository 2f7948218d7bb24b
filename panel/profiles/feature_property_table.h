// The settings that profiles carry: one row per driver key (or "__" key the panel keeps itself) with the
// endpoints it exists on, its feature page, the on/off key that governs it, its value kind and flags.
// Constant, built before the program's main code runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/types.h"

// EndpointMask bits.
inline constexpr int32_t kMaskSpeaker = 0x01;  // also HDMI
inline constexpr int32_t kMaskHeadPhone = 0x02;
inline constexpr int32_t kMaskSPDIFOut = 0x04;
inline constexpr int32_t kMaskSPDIFIn = 0x08;
inline constexpr int32_t kMaskMicIn = 0x10;
inline constexpr int32_t kMaskLineIn = 0x20;
inline constexpr int32_t kMaskStereoMix = 0x40;
inline constexpr int32_t kMaskAuxIn = 0x80;

// Value kinds.
inline constexpr int32_t kKindInt32 = 0;
inline constexpr int32_t kKindFloat = 2;
inline constexpr int32_t kKindShortType1 = 5;  // primed and watched as a 2-byte value of type 1, else int32

// Flag bits.
inline constexpr int32_t kFeatureSwitch = 1;
inline constexpr int32_t kDriverKey = 2;
inline constexpr int32_t kProfileSetting = 4;

struct FeaturePropertyEntry {
  LPCWSTR key = u"";  // compared exactly
  int32_t endpointMask = 0;
  LPCWSTR feature = u"";    // endpoint name + feature word names the page ("SpeakerEQ")
  LPCWSTR parentKey = u"";  // empty: the setting stands alone
  int32_t endpointSet = 0;
  int32_t valueKind = 0;
  int32_t flags = 0;
};

inline constexpr int kFeaturePropertyRows = 150;
inline constexpr int kFilledFeaturePropertyRows = 122;  // the rest are empty and match no key
extern const FeaturePropertyEntry FeaturePropertyTable[kFeaturePropertyRows];

// The index of the first row whose key equals `key`; -1 when none does (an empty key included).
int FindFeatureProperty(std::u16string_view key);
// An EndpointMask bit to its endpoint code: 0x01 and any value that is not one bit above it: Speaker 1.
int32_t MaskToEndpointCode(int32_t maskBit);
// An endpoint code to its EndpointMask bit: Speaker, HDMI and every unknown code 0x01.
int32_t EndpointCodeToMask(int32_t endpointCode);
