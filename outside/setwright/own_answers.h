// Answers the stand-in computes itself: the texts about the card and the system, the speaker-shift
// mapping, the six default records of the DTS profiles, and the format record it hands the driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace setwright {

// An extensible PCM record (40 bytes) as the driver lists its formats: more than 16 valid bits in 32-bit
// containers, the usual speaker mask of the channel count.
std::vector<BYTE> FormatRecord(ULONG channels, ULONG validBits, ULONG rate);

// "hdaudio\func_01&ven_fa17&dev_0210&subsys_fa17a002&rev_1001": the device instance in the wave filter's
// path, in lower case.
std::u16string DeviceIdText(const std::u16string& wavePath);
// "HD Audio Codec FA17:0210".
std::u16string CodecNameText(const std::u16string& wavePath);
// The codec's revision as "1.0.0.1".
std::u16string FirmwareVersionText(const std::u16string& wavePath);
// The wave filter's component id version and revision ("6.1"); false when the filter does not answer.
bool DriverVersionText(const std::u16string& wavePath, std::u16string* text);
// The system's DirectX version (its registry value, else "4.09.00.0904").
std::u16string DirectXVersionText();

// The hook's per-user master switch ("EnableEX" of its settings key), on when the value is absent, as the
// hook takes it; games started after a change see it. Set answers false when the value cannot be written.
bool HookServesGames();
bool SetHookServesGames(bool on);

// The speaker-shift pair: a level of -13 to 4 dB to a distance of 50 to 19 and back, each the other's
// inverse within one unit, -4 dB at 30; values outside are held at the ends.
int32_t SpeakerShiftDistance(int32_t levelDb);
int32_t SpeakerShiftLevel(int32_t distance);
// The radius in metres of a virtual speaker at a key distance (at least 0), and back to the whole key
// distance. The radius grows from the driver's 0 dB distance, so a lower level is a farther, quieter speaker,
// and the default distance 30 is where the driver's own speakers stand.
inline constexpr double kSpeakerRadiusAtZero = 0.42857143;
double SpeakerRadius(double keyDistance);
int32_t SpeakerKeyDistance(double radius);

// The 628-byte defaults record of profiles 0 to 5; false for any other index.
inline constexpr size_t kProfileRecordBytes = 628;
bool ProfileDefaults(int32_t profile, std::vector<uint8_t>* record);

}  // namespace setwright
