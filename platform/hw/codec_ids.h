// Product ids of the sound card: the codecs the driver accepts, the boards it tells apart and the PCI ids
// of the card's controller. The driver's feature record and the simulated card's codec descriptions both
// take them from this one table, so a board or codec changes in one place.
#pragma once

#include "platform/base/types.h"

namespace product_ids {

// Codec ids: vendor id << 16 | device id, as parameter 0 of the codec's root node answers.
inline constexpr ULONG kCodecFamilyFirst = 0xFA170100;  // a family of three consecutive ids
inline constexpr ULONG kCodecFamilyCount = 3;
inline constexpr ULONG kCodecA = 0xFA170210;
inline constexpr ULONG kCodecB = 0xFA170220;
inline constexpr ULONG kCodecC = 0xFA170230;

// Board ids: subsystem vendor << 16 | subsystem id, as verb 0xF20 on the function group answers.
// A reference range is the 16 ids that share one value in their upper 28 bits.
inline constexpr ULONG kReferenceRangeMask = 0xFFFFFFF0;
inline constexpr ULONG kReferenceRangeA = 0xFA17A000;
inline constexpr ULONG kReferenceRangeB = 0xFA17B000;
inline constexpr ULONG kPartnerBoard = 0xFA17C001;
inline constexpr ULONG kHeadsetBoard = 0xFA17C002;  // used with codec C
inline constexpr ULONG kBoardD = 0xFA17C003;        // used with codec C

// GPI inputs of the headset board (verb 0xF10 on the function group).
inline constexpr ULONG kHeadsetGpiSecondMicConfig = 1u << 3;  // clear: first microphone configuration
inline constexpr ULONG kHeadsetGpiPowerGood = 1u << 5;        // clear: the board's power check failed
inline constexpr ULONG kHeadsetGpiMicSuppressed = 1u << 6;    // set: no microphone configuration, no notices

// PCI function of the card's HD Audio controller.
inline constexpr USHORT kControllerVendorId = 0xFA17;
inline constexpr USHORT kControllerDeviceId = 0x0A10;
inline constexpr UCHAR kControllerRevision = 0x01;

constexpr bool IsSupportedCodec(ULONG id) {
  return (id >= kCodecFamilyFirst && id < kCodecFamilyFirst + kCodecFamilyCount) || id == kCodecA ||
         id == kCodecB || id == kCodecC;
}

constexpr bool InReferenceRange(ULONG subsystemId, ULONG range) {
  return (subsystemId & kReferenceRangeMask) == range;
}

}  // namespace product_ids
