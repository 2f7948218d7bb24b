// A listener in a room: a spherical head with head shadow and a pinna notch, loudspeakers around it, the
// first-order reflections of a rectangular room and a decaying diffuse tail. It designs the impulse
// responses from a loudspeaker to each ear, for the driver's constant filter tables.
//
// Ear responses are designed on a frequency grid as zero-phase magnitudes (shelf times notch) with a pure
// delay, so the interaural time difference is exactly the model's and the two ears line up sample for
// sample. Everything is double precision and deterministic; noise comes from a seeded generator of our
// own, so a table is the same bytes on every build.
#pragma once

#include <cstdint>
#include <vector>

namespace listener_room {

enum class Ear { kLeft, kRight };

struct Head {
  double radius = 0.0875;  // metres
  double notchHz = 8500;   // pinna notch centre
  double notchDepth = 0.5; // 0..1 of the magnitude removed at the centre
  double notchWidthHz = 1500;
};

// The listener stands on the room's centre line, `listenerY` metres from the front wall, ears at `earHeight`.
struct Room {
  double width = 4.0;
  double depth = 5.0;
  double height = 2.6;
  double listenerY = 2.2;
  double earHeight = 1.2;
  double reflectivity = 0.5;  // pressure factor per wall bounce
  double rt60 = 0.35;         // seconds, of the diffuse tail
};

inline constexpr double kSpeedOfSound = 343.0;

// Seconds by which the far ear hears a source at `azimuthDeg` (0 ahead, positive right) after the near ear:
// (a / c)(theta + sin theta) with theta the lateral angle.
double InterauralDelay(const Head& head, double azimuthDeg);

// Arrival time at one ear relative to the head's centre, seconds (negative for the near ear).
double EarDelay(const Head& head, double azimuthDeg, Ear ear);

// Magnitude of the head shadow of one ear at `hz`: a first-order shelf that lifts the near ear and cuts the
// far one above c / a.
double HeadShadow(const Head& head, double azimuthDeg, Ear ear, double hz);

// One arrival at the listener: direction, delay after the direct sound (seconds) and pressure gain.
struct Arrival {
  double azimuthDeg;
  double delay;
  double gain;
};

// The direct sound of a source `distance` metres away at `azimuthDeg`, then its six first-order images.
std::vector<Arrival> Arrivals(const Room& room, double azimuthDeg, double distance);

// Impulse response of `taps` samples at `rate` from the given arrivals to one ear; the direct sound of the
// head's centre falls at `bulkDelay` samples.
std::vector<double> EarResponse(const Head& head, const std::vector<Arrival>& arrivals, Ear ear, int taps,
                                double bulkDelay, double rate);

// Decorrelated diffuse decay: seeded noise under exp(-6.91 t / rt60), t counted from `startSample`, with a
// one-pole air-absorption low-pass.
std::vector<double> DiffuseTail(uint64_t seed, int taps, double startSample, double rt60, double rate);

double Energy(const std::vector<double>& h);
// Scales h so that its sum of squares is `energy` (h stays zero when it is zero).
void ScaleToEnergy(std::vector<double>& h, double energy);

// Energy of h in the band from `lowHz` to half the rate, by a direct DFT of `taps` points.
double BandEnergy(const std::vector<double>& h, double lowHz, double rate);

// Lag in samples at which b best matches a (the peak of their cross-correlation within +-maxLag).
int CrossCorrelationLag(const std::vector<double>& a, const std::vector<double>& b, int maxLag);

}  // namespace listener_room
