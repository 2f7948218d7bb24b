/*
 * Checks the two environment preset tables and the EAX 1.0 volume list through their row lookups.
 * Words that are constant over a whole table are tested in every row, volumes are compared with
 * the level computed from their row's room, and selected cells guard against typing errors. The
 * last test also covers indices past the end of the tables.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "driver/voice3d/fx_environment_presets.h"

namespace {

// Words the same in every row of both tables, and each table's own constant
// word.
TEST(EnvironmentPresetsTest, ConstantWordsOfEveryRow) {
  for (ULONG env = 0; env < kFxEnvironmentCount; ++env) {
    // Taking the rows by address runs the same checks on both tables.
    for (const CFxReverbParams* row : {&FxEax2EnvironmentRow(env), &FxEax1EnvironmentRow(env)}) {
      EXPECT_EQ(row->roomRolloffFactor, 0.0f) << env;
      EXPECT_EQ(row->decayLimit, 2.0f) << env;
      EXPECT_EQ(row->airAbsorptionHF, -5.0f) << env;
      EXPECT_EQ(row->hfReference, 5000.0f) << env;
    }
    EXPECT_EQ(FxEax2EnvironmentRow(env).room, -1000) << env;
    EXPECT_EQ(FxEax1EnvironmentRow(env).eaxFlags, 0u) << env;
  }
}

// Each EAX 1.0 volume lies just below the linear level of its row's room.
TEST(EnvironmentPresetsTest, Eax1VolumesFollowTheirRowsRoom) {
  for (ULONG env = 0; env < kFxEnvironmentCount; ++env) {
    // Room is in hundredths of a decibel, so dividing by 2000 gives an amplitude: -1000 would be
    // 10^-0.5, about 0.316.
    const double linear = std::pow(10.0, FxEax1EnvironmentRow(env).room / 2000.0);
    EXPECT_NEAR(FxEax1EnvironmentVolume(env), linear, 0.009) << env;
  }
  EXPECT_EQ(FxEax1EnvironmentVolume(18), 1.0f);
  EXPECT_EQ(FxEax1EnvironmentRow(18).room, 0);
}

TEST(EnvironmentPresetsTest, RowsOfNamedEnvironments) {
  const CFxReverbParams& generic = FxEax2EnvironmentRow(0);
  EXPECT_EQ(generic.roomHF, -100);
  EXPECT_FLOAT_EQ(generic.decayTime, 1.49f);
  EXPECT_FLOAT_EQ(generic.decayHFRatio, 0.83f);
  EXPECT_EQ(generic.reflections, -2602);
  EXPECT_FLOAT_EQ(generic.reflectionsDelay, 0.007f);
  EXPECT_EQ(generic.reverb, 200);
  EXPECT_FLOAT_EQ(generic.reverbDelay, 0.011f);
  EXPECT_FLOAT_EQ(generic.size, 7.5f);
  EXPECT_FLOAT_EQ(generic.diffusion, 1.0f);
  EXPECT_EQ(generic.eaxFlags, 0x3Fu);

  float largest = 0.0f;
  for (ULONG env = 0; env < kFxEnvironmentCount; ++env)
    largest = std::max(largest, FxEax2EnvironmentRow(env).size);
  // Environment 17 must hold the maximum found by the search, and the next check pins that maximum
  // to 100.
  EXPECT_EQ(FxEax2EnvironmentRow(17).size, largest);
  EXPECT_EQ(largest, 100.0f);

  // A few words of other rows, to catch a shifted column.
  EXPECT_FLOAT_EQ(FxEax2EnvironmentRow(15).reflectionsDelay, 0.162f);
  EXPECT_FLOAT_EQ(FxEax2EnvironmentRow(24).decayTime, 17.23f);
  EXPECT_FLOAT_EQ(FxEax2EnvironmentRow(16).presetWord15, 0.9f);
  EXPECT_EQ(FxEax2EnvironmentRow(25).eaxFlags, 0x1Fu);
  EXPECT_EQ(FxEax1EnvironmentRow(17).roomHF, -10000);
  EXPECT_FLOAT_EQ(FxEax1EnvironmentRow(10).size, 50.2f);
  EXPECT_FLOAT_EQ(FxEax1EnvironmentRow(23).presetWord14, 4.0f);

  // Beyond the list counts as its last environment.
  for (ULONG env : {26u, 30u, 0xFFFFFFFFu}) {
    // Comparing addresses proves that the lookup returns the last row itself. 26 is the first
    // index past the end, and 0xFFFFFFFF would slip through a signed comparison as -1.
    EXPECT_EQ(&FxEax2EnvironmentRow(env), &FxEax2EnvironmentRow(25));
    EXPECT_EQ(&FxEax1EnvironmentRow(env), &FxEax1EnvironmentRow(25));
    EXPECT_EQ(FxEax1EnvironmentVolume(env), FxEax1EnvironmentVolume(25));
  }
}

}  // namespace
