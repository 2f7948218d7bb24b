/*
 * Models what each ear receives from a source in a rectangular room and offers helpers to scale
 * and measure the results. Arrivals gives the direct sound and six reflections as direction, delay
 * and gain, and EarResponse turns that list into an impulse response for one ear, using EarDelay
 * and HeadShadow for the head. DiffuseTail makes decaying noise on its own, and the energy
 * functions work on any such response. Azimuths are in degrees, 0 ahead and positive to the right;
 * delays are in seconds until EarResponse converts them to samples.
 */
#include "tools/listener_room/listener_room.h"

#include <algorithm>
#include <cmath>

namespace listener_room {
namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr double Radians(double degrees) { return degrees * kPi / 180.0; }

// Angle between the source direction and the ear's axis, radians 0..pi.
double AngleFromEarAxis(double azimuthDeg, Ear ear) {
  const double earAzimuth = ear == Ear::kRight ? 90.0 : -90.0;
  // Folds any azimuth to the shorter way round: 350 degrees is 260 from the right ear at 90, which
  // becomes 100, the same as for -10.
  double d = std::fmod(std::fabs(azimuthDeg - earAzimuth), 360.0);
  if (d > 180.0) d = 360.0 - d;
  return Radians(d);
}

// splitmix64: small, portable and the same on every platform.
class Noise {
 public:
  explicit Noise(uint64_t seed) : state_(seed) {}
  double Uniform() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the top 53 bits, as many as a double holds exactly. The added 0.5 keeps the result
    // above 0, which Gaussian needs for its logarithm.
    return (double(z >> 11) + 0.5) / 9007199254740992.0;
  }
  double Gaussian() { return std::sqrt(-2.0 * std::log(Uniform())) * std::cos(2.0 * kPi * Uniform()); }

 private:
  uint64_t state_;
};

}  // namespace

double InterauralDelay(const Head& head, double azimuthDeg) {
  double lateral = std::fabs(std::fmod(azimuthDeg, 360.0));
  if (lateral > 180.0) lateral = 360.0 - lateral;
  // Front and back mirror each other: 150 degrees counts as 30. The result is a magnitude, without
  // a sign for the side.
  if (lateral > 90.0) lateral = 180.0 - lateral;
  const double theta = Radians(lateral);
  return head.radius / kSpeedOfSound * (theta + std::sin(theta));
}

double EarDelay(const Head& head, double azimuthDeg, Ear ear) {
  // A plane wave reaches the lit side straight and creeps round the head to the shadowed side; the
  // difference of the two ears is the interaural delay above.
  const double psi = AngleFromEarAxis(azimuthDeg, ear);
  const double lateral = std::fabs(kPi / 2 - psi);
  const double half = head.radius / kSpeedOfSound * (lateral + std::sin(lateral)) / 2;
  // Each ear gets half the interaural delay, early on the lit side and late on the other, relative
  // to the centre of the head. Straight ahead both are 0.
  return psi < kPi / 2 ? -half : half;
}

double HeadShadow(const Head& head, double azimuthDeg, Ear ear, double hz) {
  constexpr double kMinAlpha = 0.1;
  constexpr double kMinAngle = Radians(150.0);
  const double psi = AngleFromEarAxis(azimuthDeg, ear);
  // alpha is the gain reached at high frequencies: 1.05 + 0.95 = 2 on the ear's axis and 1.05 -
  // 0.95 = 0.1 at 150 degrees. At 0 Hz the result is 1 for every direction.
  const double alpha = (1 + kMinAlpha / 2) + (1 - kMinAlpha / 2) * std::cos(psi / kMinAngle * kPi);
  const double w = 2 * kPi * hz / (2 * kSpeedOfSound / head.radius);
  return std::sqrt((1 + alpha * alpha * w * w) / (1 + w * w));
}

std::vector<Arrival> Arrivals(const Room& room, double azimuthDeg, double distance) {
  // Listener at the origin, x to the right, y ahead, z up.
  const double sx = distance * std::sin(Radians(azimuthDeg));
  const double sy = distance * std::cos(Radians(azimuthDeg));
  const double front = room.depth - room.listenerY;  // wall ahead
  const double back = -room.listenerY;
  const double right = room.width / 2;
  const double floor = -room.earHeight;
  const double ceiling = room.height - room.earHeight;
  struct Image {
    double x, y, z;
  };
  // One mirror image per wall, floor and ceiling. The listener is midway between the side walls
  // and the source is at ear height: in a room 4 wide, a source at x = 1 has its right-hand image
  // at 4 - 1 = 3.
  const Image images[] = {
      {2 * right - sx, sy, 0},  {-2 * right - sx, sy, 0}, {sx, 2 * front - sy, 0},
      {sx, 2 * back - sy, 0},   {sx, sy, 2 * floor},      {sx, sy, 2 * ceiling},
  };
  std::vector<Arrival> arrivals = {{azimuthDeg, 0.0, 1.0}};
  for (const Image& im : images) {
    const double d = std::sqrt(im.x * im.x + im.y * im.y + im.z * im.z);
    // The arguments are x then y, so that 0 is ahead and positive is right. Height is dropped, so
    // floor and ceiling reflections keep the source's azimuth.
    const double azimuth = std::atan2(im.x, im.y) * 180.0 / kPi;
    arrivals.push_back({azimuth, (d - distance) / kSpeedOfSound, room.reflectivity * distance / d});
  }
  return arrivals;
}

std::vector<double> EarResponse(const Head& head, const std::vector<Arrival>& arrivals, Ear ear, int taps,
                                double bulkDelay, double rate) {
  // Sum of the arrivals' spectra on a grid of `taps` bins, then an inverse DFT (real, circular).
  const int bins = taps / 2 + 1;
  std::vector<double> re(bins, 0.0), im(bins, 0.0);
  for (const Arrival& a : arrivals) {
    // bulkDelay is in samples, the rest in seconds. It has to exceed the lead of the nearer ear,
    // whose delay is negative, or the start would wrap to the end of the frame.
    const double delay = bulkDelay + (a.delay + EarDelay(head, a.azimuthDeg, ear)) * rate;
    if (delay >= taps - 16) continue;  // would wrap round the frame
    for (int k = 0; k < bins; ++k) {
      const double hz = k * rate / taps;
      const double notch =
          1 - head.notchDepth * std::exp(-std::pow((hz - head.notchHz) / head.notchWidthHz, 2));
      const double magnitude = a.gain * HeadShadow(head, a.azimuthDeg, ear, hz) * notch;
      const double phase = -2 * kPi * k * delay / taps;
      re[k] += magnitude * std::cos(phase);
      im[k] += magnitude * std::sin(phase);
    }
  }
  im[0] = 0;
  im[bins - 1] = 0;  // keep the Nyquist bin real
  std::vector<double> h(taps, 0.0);
  for (int n = 0; n < taps; ++n) {
    // The first and last bins count once; those between count twice, standing in for their
    // mirrored negative frequencies.
    double sum = re[0] + re[bins - 1] * ((n & 1) ? -1.0 : 1.0);
    for (int k = 1; k < bins - 1; ++k) {
      // The product is taken in 64 bits to avoid overflow and reduced modulo `taps`, which leaves
      // the angle equivalent but small and so precise.
      const double phase = 2 * kPi * double((int64_t(k) * n) % taps) / taps;
      sum += 2 * (re[k] * std::cos(phase) - im[k] * std::sin(phase));
    }
    h[n] = sum / taps;
  }
  return h;
}

std::vector<double> DiffuseTail(uint64_t seed, int taps, double startSample, double rt60, double rate) {
  Noise noise(seed);
  std::vector<double> h(taps);
  const double pole = std::exp(-2 * kPi * 6000.0 / rate);
  double state = 0;
  for (int n = 0; n < taps; ++n) {
    const double t = (startSample + n) / rate;
    // A one-pole low-pass at 6000 Hz that starts from silence, so the first samples build up.
    state = (1 - pole) * noise.Gaussian() + pole * state;
    // exp(-6.907755) is about 0.001, so the level is 60 dB down at t = rt60. startSample places
    // the tail on the decay curve as if it had begun earlier.
    h[n] = state * std::exp(-6.907755 * t / rt60);
  }
  return h;
}

double Energy(const std::vector<double>& h) {
  double e = 0;
  for (double v : h) e += v * v;
  return e;
}

void ScaleToEnergy(std::vector<double>& h, double energy) {
  const double e = Energy(h);
  // A silent response has no gain that would reach the target, so it is left as it is.
  if (e <= 0) return;
  const double g = std::sqrt(energy / e);
  for (double& v : h) v *= g;
}

double BandEnergy(const std::vector<double>& h, double lowHz, double rate) {
  const int n = int(h.size());
  double e = 0;
  // Starts at the first bin not below lowHz: 1050 Hz with 480 samples at 48000 gives 10.5, so bin
  // 11. The sum is one-sided and not normalised, so compare it between responses of equal length.
  for (int k = int(std::ceil(lowHz * n / rate)); k <= n / 2; ++k) {
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      const double phase = -2 * kPi * double((int64_t(k) * i) % n) / n;
      re += h[i] * std::cos(phase);
      im += h[i] * std::sin(phase);
    }
    e += re * re + im * im;
  }
  return e;
}

int CrossCorrelationLag(const std::vector<double>& a, const std::vector<double>& b, int maxLag) {
  int best = 0;
  double bestValue = -1e300;
  const int n = int(std::min(a.size(), b.size()));
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      const int j = i + lag;
      if (j >= 0 && j < n) sum += a[i] * b[j];
    }
    // A positive lag means `b` is later: peaks at 10 in `a` and 13 in `b` give 3. Ties keep the
    // smallest lag, so silent input returns -maxLag, not 0.
    if (sum > bestValue) {
      bestValue = sum;
      best = lag;
    }
  }
  return best;
}

}  // namespace listener_room
