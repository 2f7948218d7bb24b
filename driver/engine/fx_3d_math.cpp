/*
 * Turns a 3D source's levels and direction into one-pole filter terms, grid angles and 16.16
 * speaker gains. The extraction path runs from two cosine tables, built on first use, through the
 * clamped lookups into the reduction and scaling helpers that both pan functions share. The pan
 * functions rewrite their input gains in place, so a second call on the same variables reduces
 * them again. Apart from the tables, nothing is kept between calls.
 */
#include "driver/engine/fx_3d_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A[k] = round(65536 · 2^-0.25 · cos 2k°), B[k] = round(65536 · √½ · cos² 2k°).
struct Tables {
  ULONG centre[45];
  ULONG back[45];
  Tables() {
    for (ULONG k = 0; k < 45; ++k) {
      const double c = std::cos(2.0 * k * kPi / 180.0);
      centre[k] = ULONG(std::lround(65536.0 * std::pow(2.0, -0.25) * c));
      back[k] = ULONG(std::lround(65536.0 * std::sqrt(0.5) * c * c));
    }
  }
};

const Tables& Extraction() {
  static const Tables tables;
  return tables;
}

// Takes away the share given by the product of two back entries: at 0 and 0 both are 46341, so cut
// is 32768 and a value of 32768 becomes 16384. The 64-bit cut keeps the last product from
// wrapping.
ULONG Reduced(ULONG value, ULONG a, ULONG b) {
  const uint64_t cut = (uint64_t(FxBackTable(a)) * FxBackTable(b)) >> 16;
  return ULONG(((65536 - cut) * value) >> 16);
}

ULONG Scaled(uint64_t gain) { return ULONG(std::min<uint64_t>((gain * 100) >> 7, 32767)); }

// The integer division truncates toward zero, so half a grid step is added away from zero first.
// With grid 6, 2.4 gives 5 and snaps to 0, while 2.5 gives 6 and stays 6.
LONG Snap(float x, LONG grid) {
  const double h = grid / 2.0;
  const LONG n = LONG(x >= 0 ? std::floor(x + h + 0.5) : std::floor(x - h + 0.5));
  return n / grid * grid;
}

}  // namespace

ULONG FxCentreTable(ULONG degrees) { return Extraction().centre[std::min<ULONG>(degrees, 44)]; }

ULONG FxBackTable(ULONG degrees) { return Extraction().back[std::min<ULONG>(degrees, 44)]; }

float NormalizeVector(float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length > 1.0f) {
    for (int i = 0; i < 3; ++i) v[i] /= length;
  }
  return length;
}

double NormalizeVector3d(double x, double y, double z, float out[3]) {
  const double length = std::sqrt(x * x + y * y + z * z);
  if (length == 0.0) {
    out[0] = out[1] = out[2] = 0.0f;
    return 0.0;
  }
  out[0] = float(x / length);
  out[1] = float(y / length);
  out[2] = float(z / length);
  return length;
}

void ComputeDistanceGain(LONG level, LONG hfLevel, float referenceHz, ULONG rate, ULONG* kind, float* coefficient,
                         float* gain) {
  *coefficient = 0.0f;
  *gain = 0.0f;
  if (level < -9999) {
    *kind = kFxFilterSilent;
    return;
  }
  const double g = std::pow(10.0, level / 2000.0);
  // A boost above the reference has no one-pole form: such an HF level plays flat.
  if (hfLevel >= 0 || rate == 0) {
    *gain = level == 0 ? 1.0f : float(g);
    *kind = level == 0 ? kFxFilterPass : kFxFilterGain;
    return;
  }
  // Levels from -10009 to -10000 move up by 10 and keep a small positive m; anything lower gives m
  // = 0.
  if (hfLevel < -9999) hfLevel += 10;
  const double m = hfLevel < -9999 ? 0.0 : std::pow(10.0, hfLevel / 2000.0);
  const double c = std::cos(2.0 * kPi * referenceHz / rate);
  // Solves (1 - a)² = m(1 + a² - 2ac) for the pole. The two roots multiply to 1, so subtracting
  // the square root picks the stable one: c = 0 and m = 0.25 give a of about 0.451. Negative
  // hfLevel keeps m below 1 and the divisor above zero.
  const double root = std::sqrt(std::max(0.0, (1.0 - c) * 2.0 * m - (1.0 - c * c) * m * m));
  const double a = ((1.0 - c * m) - root) / (1.0 - m);
  *coefficient = float(a);
  *gain = float((1.0 - a) * g);
  *kind = kFxFilterOnePole;
}

void QuantizeDirection(float azimuth, float elevation, LONG* quantAzimuth, LONG* quantElevation) {
  const LONG e = Snap(elevation, 6);
  const LONG grid = std::abs(e) > 60 ? 12 : std::abs(e) > 30 ? 6 : 3;
  LONG a = (e == 90 || e == -90) ? 0 : Snap(azimuth, grid);
  // -180 and 180 are the same direction, so only 180 is kept.
  if (a < -177) a += 360;
  *quantAzimuth = a;
  *quantElevation = e;
}

void FrontRearSplit(LONG azimuth, LONG elevation, ULONG* front, ULONG* rear, double scaledDistance) {
  // At elevation 0, azimuth 0 gives 0, 90 gives 0.5 and 180 gives 1; overhead is 0.5 for any
  // azimuth. After the clamp, azimuths up to 45 go wholly to the front and from 135 wholly to the
  // rear.
  double w = ((1.0 - std::abs(elevation) / 90.0) * (std::abs(azimuth) / 90.0 - 1.0) + 1.0) * 0.5;
  w = std::clamp(w, 0.25, 0.75);
  if (scaledDistance < 0.5) w = (w - 0.5) * scaledDistance * 2.0 + 0.5;
  *front = ULONG(std::lround((0.75 - w) * 131072.0));
  *rear = 65536 - *front;
}

void PanGainQ16(ULONG azimuth, ULONG elevation, ULONG* left, ULONG* right, ULONG* centre) {
  if (azimuth > 44 || elevation > 44) {
    *centre = 0;
    return;
  }
  // The louder gain must be read before the pair is reduced. With both at 32768 and angles 0, c is
  // 23170 and the centre becomes 18101.
  const uint64_t louder = std::max(*left, *right);
  const uint64_t c = (((louder * FxCentreTable(azimuth)) >> 16) * FxCentreTable(elevation)) >> 16;
  *left = Reduced(*left, azimuth, elevation);
  *right = Reduced(*right, azimuth, elevation);
  *centre = Scaled(c);
}

void PanGainQ16FromAngles(ULONG azimuth, ULONG elevation, ULONG* frontLeft, ULONG* frontRight, ULONG* centre,
                          ULONG* backLeftIn, ULONG* backRightIn, ULONG* backLeftOut, ULONG* backRightOut) {
  uint64_t c = 0;
  uint64_t back = 0;
  if (azimuth <= 44 && elevation <= 44) {
    const uint64_t louder = std::max(*frontLeft, *frontRight);
    c = (((louder * FxCentreTable(azimuth)) >> 16) * FxCentreTable(elevation)) >> 16;
    *frontLeft = Reduced(*frontLeft, azimuth, elevation);
    *frontRight = Reduced(*frontRight, azimuth, elevation);
  } else if (azimuth >= 136 && azimuth <= 180 && elevation <= 44) {
    // Folds the rear arc onto the table range: 180 reads entry 0 and 136 reads entry 44. Between
    // 45 and 135 neither branch runs, so the inputs stay and the outputs are zero.
    const ULONG mirrored = 180 - azimuth;
    const uint64_t louder = std::max(*backLeftIn, *backRightIn);
    back = ((louder * FxCentreTable(mirrored) / 65536) * FxCentreTable(elevation)) >> 17;
    *backLeftIn = Reduced(*backLeftIn, mirrored, elevation);
    *backRightIn = Reduced(*backRightIn, mirrored, elevation);
  }
  *centre = Scaled(c);
  *backLeftOut = *backRightOut = ULONG(std::min<uint64_t>(back / 2, 32767));
}
