#include "tools/listener_room/virtualizer_tables.h"

#include <algorithm>
#include <cmath>

#include "tools/listener_room/listener_room.h"

namespace listener_room {

namespace {

constexpr double kRate = 48000.0;
constexpr double kDistance = 2.0;
constexpr double kBinauralBulkDelay = 24;
constexpr double kCrossfeedBulkDelay = 4;
constexpr double kAzimuths[kBinauralInputs] = {-30, 30, -110, 110, 0};
constexpr double kNearEnergy = 0.5;     // front speaker to its own ear
constexpr double kCrosstalkGain = 0.3;  // of the cancelling path

std::vector<double> Impulse(int taps) {
  std::vector<double> h(size_t(taps), 0.0);
  h[0] = 1.0;
  return h;
}

}  // namespace

VirtualizerTables MakeVirtualizerTables() {
  VirtualizerTables tables;
  const Head head;
  const Room room;
  // Ear responses of a small room, one scale for all so that the levels between speakers hold.
  double scale = 0;
  for (int i = 0; i < kBinauralInputs; ++i) {
    const auto arrivals = Arrivals(room, kAzimuths[i], kDistance);
    for (int ear = 0; ear < 2; ++ear)
      tables.binaural[i][ear] =
          EarResponse(head, arrivals, ear ? Ear::kRight : Ear::kLeft, kBinauralTaps, kBinauralBulkDelay, kRate);
  }
  scale = std::sqrt(kNearEnergy / Energy(tables.binaural[0][0]));
  for (auto& input : tables.binaural)
    for (auto& h : input)
      for (double& v : h) v *= scale;

  // The speaker pair plays the fronts as they are; the backs get the direct-sound ear responses of their
  // virtual places; the network cancels part of each speaker's path to the far ear.
  tables.crossfeed[0] = Impulse(kCrossfeedTaps);
  tables.crossfeed[1].assign(kCrossfeedTaps, 0.0);
  tables.crossfeed[2].assign(kCrossfeedTaps, 0.0);
  tables.crossfeed[3] = Impulse(kCrossfeedTaps);
  for (int side = 0; side < 2; ++side) {
    const std::vector<Arrival> direct = {{side ? 110.0 : -110.0, 0.0, 1.0}};
    std::vector<double> near = EarResponse(head, direct, side ? Ear::kRight : Ear::kLeft, kCrossfeedTaps,
                                           kCrossfeedBulkDelay, kRate);
    std::vector<double> far = EarResponse(head, direct, side ? Ear::kLeft : Ear::kRight, kCrossfeedTaps,
                                          kCrossfeedBulkDelay, kRate);
    const double s = std::sqrt(kNearEnergy / Energy(near));
    for (double& v : near) v *= s;
    for (double& v : far) v *= s;
    tables.crossfeed[size_t(4 + 2 * side + side)] = near;
    tables.crossfeed[size_t(4 + 2 * side + (1 - side))] = far;
  }
  const std::vector<Arrival> front = {{-30.0, 0.0, 1.0}};
  const auto near = EarResponse(head, front, Ear::kLeft, kCrossfeedTaps, kCrossfeedBulkDelay, kRate);
  const auto far = EarResponse(head, front, Ear::kRight, kCrossfeedTaps, kCrossfeedBulkDelay, kRate);
  const double peak = *std::max_element(near.begin(), near.end());
  tables.a = Impulse(kCrossfeedTaps);
  tables.b = far;
  for (double& v : tables.b) v *= -kCrosstalkGain / peak;
  return tables;
}

}  // namespace listener_room
