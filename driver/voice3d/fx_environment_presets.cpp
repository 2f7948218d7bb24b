/*
 * Holds the fixed tables behind the numbered environments and answers lookups in them. One table
 * of complete reverb records serves EAX 2.0, a second serves EAX 1.0, and a third gives the EAX
 * 1.0 volumes. All three are indexed directly by environment number, so entry 5 is the stone room
 * in each, and every lookup passes through the same bound. The tables are constant: a caller that
 * wants to alter an environment copies the row into its own record first, as the listener block
 * does.
 */
#include "driver/voice3d/fx_environment_presets.h"

#include <algorithm>

namespace {

// Words that are the same in every row: rolloff 0, decay limit 2, air
// absorption -5 dB, 5 kHz reference.
constexpr CFxReverbParams Row(LONG room, LONG roomHF, FLOAT decayTime, FLOAT decayHFRatio, LONG reflections,
                              FLOAT reflectionsDelay, LONG reverb, FLOAT reverbDelay, FLOAT size,
                              FLOAT diffusion, FLOAT word14, FLOAT word15, ULONG flags) {
  // The values are positional and must follow the member order of CFxReverbParams; two floats
  // exchanged here would still compile and change every environment. Because the function is
  // constexpr, the tables are built at compile time and can be read even while other files' static
  // objects are being constructed.
  return {room,        roomHF,           0.0f,   decayTime,   decayHFRatio, 2.0f,
          reflections, reflectionsDelay, reverb, reverbDelay, size,         diffusion,
          -5.0f,       5000.0f,          word14, word15,      flags};
}

// The position in the table is the environment number, so a row inserted or moved renumbers those
// after it. Every row has the same room level, -1000, and the environments differ in the other
// fields. The flags 0x3F and 0x1F both switch on the five size scalings; rows 8, 17, 20, 23, 24
// and 25 use 0x1F, which leaves out kFxEax2DecayHFLimit (0x20).
const CFxReverbParams kEax2Rows[kFxEnvironmentCount] = {
    Row(-1000, -100, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 7.5f, 1.0f, 0.0f, 0.0f, 0x3F),  // 0 Generic
    Row(-1000, -6000, 0.17f, 0.1f, -1204, 0.001f, 207, 0.002f, 1.4f, 1.0f, 0.0f, 0.0f,
        0x3F),                                                                               // 1 Padded cell
    Row(-1000, -454, 0.4f, 0.83f, -1646, 0.002f, 53, 0.003f, 1.9f, 1.0f, 0.0f, 0.0f, 0x3F),  // 2 Room
    Row(-1000, -1200, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 1.4f, 1.0f, 0.0f, 0.0f, 0x3F),  // 3 Bathroom
    Row(-1000, -6000, 0.5f, 0.1f, -1376, 0.003f, -1104, 0.004f, 2.5f, 1.0f, 0.1f, 0.03f,
        0x3F),                                                                                // 4 Living room
    Row(-1000, -300, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 11.6f, 1.0f, 0.0f, 0.0f, 0x3F),  // 5 Stone room
    Row(-1000, -476, 4.32f, 0.59f, -789, 0.02f, -289, 0.03f, 21.6f, 1.0f, 0.0f, 0.0f, 0x3F),  // 6 Auditorium
    Row(-1000, -500, 3.92f, 0.7f, -1230, 0.02f, -2, 0.029f, 19.6f, 1.0f, 0.0f, 0.0f, 0x3F),  // 7 Concert hall
    Row(-1000, 0, 2.91f, 1.3f, -602, 0.015f, -302, 0.022f, 14.6f, 1.0f, 0.0f, 0.0f, 0x1F),   // 8 Cave
    Row(-1000, -698, 7.24f, 0.33f, -1166, 0.02f, 16, 0.03f, 36.2f, 1.0f, 0.1f, 0.61f, 0x3F),   // 9 Arena
    Row(-1000, -1000, 10.05f, 0.23f, -602, 0.02f, 198, 0.03f, 50.3f, 1.0f, 0.0f, 0.0f, 0x3F),  // 10 Hangar
    Row(-1000, -4000, 0.3f, 0.1f, -1831, 0.002f, -1630, 0.03f, 1.9f, 1.0f, 0.0f, 0.0f,
        0x3F),  // 11 Carpeted hallway
    Row(-1000, -300, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 1.8f, 0.9f, 0.0f, 0.0f, 0x3F),  // 12 Hallway
    Row(-1000, -237, 2.7f, 0.79f, -1214, 0.013f, 395, 0.02f, 13.5f, 1.0f, 0.0f, 0.0f,
        0x3F),  // 13 Stone corridor
    Row(-1000, -270, 1.49f, 0.86f, -1214, 0.007f, -4, 0.011f, 7.5f, 0.76f, 0.0f, 0.0f, 0x3F),  // 14 Alley
    Row(-1000, -3300, 1.49f, 0.54f, -2560, 0.162f, -229, 0.088f, 38.0f, 0.79f, 5.1f, 0.32f,
        0x3F),                                                                                   // 15 Forest
    Row(-1000, -800, 1.49f, 0.67f, -2273, 0.007f, -1691, 0.011f, 7.5f, 0.5f, 0.9f, 0.9f, 0x3F),  // 16 City
    Row(-1000, -2500, 1.49f, 0.21f, -2780, 0.3f, -1434, 0.1f, 100.0f, 0.27f, 0.2f, 0.52f,
        0x1F),  // 17 Mountains
    Row(-1000, -1000, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 17.5f, 1.0f, 4.8f, 0.56f,
        0x3F),                                                                                   // 18 Quarry
    Row(-1000, -2000, 1.49f, 0.5f, -2466, 0.179f, -1926, 0.1f, 42.5f, 0.21f, 0.0f, 0.0f, 0x3F),  // 19 Plain
    Row(-1000, 0, 1.65f, 1.5f, -1363, 0.008f, -1153, 0.012f, 8.3f, 1.0f, 1.2f, 0.61f,
        0x1F),  // 20 Parking lot
    Row(-1000, -1000, 2.81f, 0.14f, 429, 0.014f, 1023, 0.021f, 1.7f, 0.8f, 0.0f, 0.0f,
        0x3F),  // 21 Sewer pipe
    Row(-1000, -4000, 1.49f, 0.1f, -449, 0.007f, 1700, 0.011f, 1.8f, 1.0f, 0.9f, 0.34f,
        0x3F),                                                                             // 22 Underwater
    Row(-1000, 0, 8.39f, 1.39f, -115, 0.002f, 1485, 0.03f, 1.9f, 0.5f, 4.0f, 1.0f, 0x1F),  // 23 Drugged
    Row(-1000, -400, 17.23f, 0.56f, -1713, 0.02f, -113, 0.03f, 1.8f, 0.6f, 1.2f, 0.35f, 0x1F),  // 24 Dizzy
    Row(-1000, -151, 7.56f, 0.91f, -626, 0.02f, 1374, 0.03f, 1.0f, 0.5f, 0.3f, 1.0f, 0x1F),  // 25 Psychotic
};

// Here the room level differs by environment, from 0 in rows 18 and 22 down to -2026 in row 19,
// because EAX 1.0 presents it to the application as the volume. Flags are 0, so none of the EAX
// 2.0 scalings is on. The decay times equal those of the EAX 2.0 table row for row, while levels,
// delays and some other fields do not.
const CFxReverbParams kEax1Rows[kFxEnvironmentCount] = {
    Row(-602, -290, 1.49f, 0.83f, -2000, 0.007f, -520, 0.011f, 7.5f, 1.0f, 0.0f, 0.0f, 0),  // 0 Generic
    Row(-1204, -6000, 0.17f, 0.1f, 0, 0.001f, -1410, 0.001f, 1.4f, 1.0f, 0.0f, 0.0f, 0),    // 1 Padded cell
    Row(-760, -450, 0.4f, 0.83f, -890, 0.002f, -810, 0.003f, 1.9f, 1.0f, 0.0f, 0.0f, 0),    // 2 Room
    Row(-370, -280, 1.49f, 0.54f, 0, 0.007f, -1120, 0.011f, 1.4f, 1.0f, 0.0f, 0.0f, 0),     // 3 Bathroom
    Row(-1364, -6000, 0.5f, 0.1f, -10, 0.002f, -260, 0.003f, 2.5f, 1.0f, 0.1f, 0.03f, 0),   // 4 Living room
    Row(-602, -530, 2.31f, 0.64f, -810, 0.011f, -20, 0.017f, 11.6f, 1.0f, 0.0f, 0.0f, 0),   // 5 Stone room
    Row(-789, -480, 4.32f, 0.59f, 0, 0.02f, -10, 0.03f, 21.6f, 1.0f, 0.0f, 0.0f,
        0),                                                                               // 6 Auditorium
    Row(-602, -370, 3.92f, 0.7f, -630, 0.019f, -20, 0.029f, 19.6f, 1.0f, 0.0f, 0.0f, 0),  // 7 Concert hall
    Row(-602, 0, 2.91f, 1.3f, 0, 0.014f, -120, 0.021f, 14.6f, 1.0f, 0.0f, 0.0f,
        0),                                                                               // 8 Cave
    Row(-885, -700, 7.24f, 0.33f, -280, 0.02f, -80, 0.03f, 36.2f, 1.0f, 0.1f, 0.61f, 0),  // 9 Arena
    Row(-602, -800, 10.05f, 0.23f, 0, 0.02f, -70, 0.03f, 50.2f, 1.0f, 0.0f, 0.0f, 0),     // 10 Hangar
    Row(-1631, -6000, 0.3f, 0.1f, -200, 0.001f, -560, 0.002f, 1.9f, 1.0f, 0.0f, 0.0f,
        0),  // 11 Carpeted hallway
    Row(-885, -400, 1.49f, 0.59f, -540, 0.007f, -500, 0.011f, 1.8f, 1.0f, 0.0f, 0.0f, 0),  // 12 Hallway
    Row(-705, -240, 2.7f, 0.79f, -710, 0.013f, -650, 0.02f, 13.5f, 1.0f, 0.0f, 0.0f, 0),  // 13 Stone corridor
    Row(-1204, -270, 1.49f, 0.86f, 0, 0.007f, -310, 0.011f, 7.5f, 0.0f, 0.0f, 0.0f, 0),   // 14 Alley
    Row(-1909, -1300, 1.49f, 0.54f, 0, 0.007f, -220, 0.011f, 7.5f, 0.5f, 5.1f, 0.32f, 0),    // 15 Forest
    Row(-1909, -800, 1.49f, 0.67f, -360, 0.007f, -220, 0.011f, 7.5f, 0.5f, 0.9f, 0.9f, 0),   // 16 City
    Row(-1424, -10000, 1.49f, 0.21f, 0, 0.28f, -10000, 0.04f, 46.5f, 0.0f, 0.2f, 0.52f, 0),  // 17 Mountains
    Row(0, -390, 1.49f, 0.83f, -170, 0.007f, -290, 0.011f, 7.5f, 0.64f, 4.8f, 0.56f, 0),     // 18 Quarry
    Row(-2026, -850, 1.49f, 0.83f, -310, 0.28f, -10000, 0.04f, 46.5f, 0.0f, 0.0f, 0.0f, 0),  // 19 Plain
    Row(-1364, 0, 1.65f, 1.5f, 0, 0.008f, -210, 0.012f, 8.3f, 1.0f, 1.2f, 0.61f,
        0),                                                                                // 20 Parking lot
    Row(-372, -1130, 2.81f, 0.14f, 0, 0.014f, -590, 0.021f, 1.7f, 1.0f, 0.0f, 0.0f, 0),    // 21 Sewer pipe
    Row(0, -3360, 1.49f, 0.1f, -450, 0.007f, -790, 0.011f, 1.8f, 1.0f, 0.9f, 0.34f, 0),    // 22 Underwater
    Row(-116, -130, 8.39f, 1.39f, -10000, 0.02f, -640, 0.03f, 1.9f, 0.0f, 4.0f, 1.0f, 0),  // 23 Drugged
    Row(-1714, -180, 17.23f, 0.56f, -10000, 0.02f, -740, 0.03f, 2.0f, 0.0f, 1.2f, 0.35f, 0),  // 24 Dizzy
    Row(-627, -150, 7.56f, 0.91f, -10000, 0.02f, -840, 0.03f, 1.0f, 0.5f, 0.3f, 1.0f, 0),     // 25 Psychotic
};

const FLOAT kEax1Volumes[kFxEnvironmentCount] = {
    0.5f,  0.25f, 0.41f, 0.65f, 0.2f,  0.5f, 0.4f,  0.5f, 0.5f,  0.36f, 0.5f,  0.15f, 0.36f,
    0.44f, 0.25f, 0.11f, 0.11f, 0.19f, 1.0f, 0.09f, 0.2f, 0.65f, 1.0f,  0.87f, 0.13f, 0.48f};

// The number is unsigned, so one bound is enough: 26 becomes 25, and a -1 converted to ULONG is a
// huge number that becomes 25 too.
ULONG Clamped(ULONG environment) { return std::min(environment, kFxEnvironmentCount - 1); }

}  // namespace

// Answers a reference into the static table, which stays valid for the whole run and needs no
// release.
const CFxReverbParams& FxEax2EnvironmentRow(ULONG environment) { return kEax2Rows[Clamped(environment)]; }

// Bounds the number itself, so SetEax1Environment can pass the application's value as it came.
const CFxReverbParams& FxEax1EnvironmentRow(ULONG environment) { return kEax1Rows[Clamped(environment)]; }

// Bounded like the row lookup, so volume and row come from the same environment even for a number
// out of range.
FLOAT FxEax1EnvironmentVolume(ULONG environment) { return kEax1Volumes[Clamped(environment)]; }
