#include "tools/listener_room/surround_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace listener_room {
namespace {

// A target value within 20 %, or a target range widened by 20 %.
void ExpectEnergy(const std::vector<double>& h, double low, double high, const char* what) {
  const double e = Energy(h);
  EXPECT_GE(e, 0.8 * low) << what;
  EXPECT_LE(e, 1.2 * high) << what;
}

int PeakIndex(const std::vector<double>& h) {
  return int(std::max_element(h.begin(), h.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
             h.begin());
}

TEST(SurroundBank, EveryFilterHasItsRoleEnergyAndLength) {
  const auto bank = MakeSurroundBank();
  for (int g = 0; g < kBankGroups; ++g) {
    SCOPED_TRACE(g);
    const BankGroup& group = bank[g];
    for (int s = 0; s < kBankSets; ++s) {
      ASSERT_EQ(group.front[s][0].size(), size_t(kShortTaps));
      ASSERT_EQ(group.front[s][1].size(), size_t(kShortTaps));
      ExpectEnergy(group.front[s][0], 0.17, 0.17, "h0");
      ExpectEnergy(group.front[s][1], 0.01, 0.02, "h1");
    }
    ASSERT_EQ(group.centre.size(), size_t(kShortTaps));
    ExpectEnergy(group.centre, 0.1, 0.1, "h2");
    ExpectEnergy(group.surround[0], 0.19, 0.19, "h3");
    ExpectEnergy(group.surround[1], 0.004, 0.004, "h4");
    for (const auto& tail : group.tail) {
      ASSERT_EQ(tail.size(), size_t(kTailTaps));
      ExpectEnergy(tail, 0.001, 0.006, "tail");
    }
  }
  // Group 2 is a close, slightly stronger variant of group 1 with a weaker tail.
  EXPECT_NEAR(Energy(bank[2].centre) / Energy(bank[1].centre), 1.013 * 1.013, 1e-9);
  EXPECT_LT(Energy(bank[2].tail[0]), Energy(bank[1].tail[0]));
}

// Group 0 set 0's h0 opens with the named taps and has its largest, -0.20828, at tap 8, with the energy of
// every h0.
TEST(SurroundBank, FirstFilterOpensWithItsNamedTaps) {
  const auto bank = MakeSurroundBank();
  const std::vector<double>& h = bank[0].front[0][0];
  const double first[4] = {0.04126, 0.002777, -0.148865, 0.069702};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(float(h[i]), float(first[i])) << i;
  EXPECT_EQ(PeakIndex(h), 8);
  EXPECT_EQ(float(h[8]), -0.20828f);
  EXPECT_NEAR(Energy(h), 0.17, 1e-9);
}

TEST(SurroundBank, FarEarLagsByTheInterauralDelayAndIsShadowed) {
  const auto bank = MakeSurroundBank();
  for (int g = 0; g < kBankGroups; ++g) {
    for (int s = 0; s < kBankSets; ++s) {
      SCOPED_TRACE(testing::Message() << "group " << g << " set " << s);
      const auto& near = bank[g].front[s][0];
      const auto& far = bank[g].front[s][1];
      const double itd = InterauralDelay(GroupHead(g), kFrontSpreads[s]) * kTableRate;
      EXPECT_NEAR(CrossCorrelationLag(near, far, 40), itd, 1.0);
      const double ratioDb = 10 * std::log10(BandEnergy(far, 4000, kTableRate) / BandEnergy(near, 4000, kTableRate));
      EXPECT_LE(ratioDb, -6.0);
    }
  }
}

TEST(RoomTables, MainLobesAndEnergies) {
  const double energies[kRoomTables][2] = {{0.71, 0.26}, {0.51, 0.09}, {0.50, 0.056}, {0.54, 0.047}, {0.50, 0.023}};
  const auto tables = MakeRoomTables();
  for (int t = 0; t < kRoomTables; ++t) {
    SCOPED_TRACE(t);
    ASSERT_EQ(tables[t].direct.size(), size_t(kRoomTaps));
    ASSERT_EQ(tables[t].cross.size(), size_t(kRoomTaps));
    ExpectEnergy(tables[t].direct, energies[t][0], energies[t][0], "hA");
    ExpectEnergy(tables[t].cross, energies[t][1], energies[t][1], "hB");
    for (const auto* h : {&tables[t].direct, &tables[t].cross}) {
      EXPECT_GE(PeakIndex(*h), 112);
      EXPECT_LE(PeakIndex(*h), 125);
    }
  }
}

TEST(ListenerRoom, ModelPieces) {
  const Head head;
  // (a / c)(theta + sin theta) at 90 degrees; a rear source has the lateral angle of its mirror in front.
  EXPECT_NEAR(InterauralDelay(head, 90), 0.0875 / 343 * (M_PI / 2 + 1), 1e-12);
  EXPECT_NEAR(InterauralDelay(head, 110), InterauralDelay(head, 70), 1e-12);
  EXPECT_NEAR(EarDelay(head, 30, Ear::kLeft) - EarDelay(head, 30, Ear::kRight), InterauralDelay(head, 30), 1e-12);
  // The shadow is neutral at low frequencies and cuts the far ear at high ones.
  EXPECT_NEAR(HeadShadow(head, 30, Ear::kLeft, 10), 1.0, 1e-3);
  EXPECT_LT(HeadShadow(head, 30, Ear::kLeft, 12000), 0.5);
  EXPECT_GT(HeadShadow(head, 30, Ear::kRight, 12000), 1.0);
  // Same seed, same noise; another seed, other noise.
  EXPECT_EQ(DiffuseTail(7, 64, 0, 0.3, 48000), DiffuseTail(7, 64, 0, 0.3, 48000));
  EXPECT_NE(DiffuseTail(7, 64, 0, 0.3, 48000), DiffuseTail(8, 64, 0, 0.3, 48000));
}

}  // namespace
}  // namespace listener_room
