// Designs the 512-tap odd-symmetric prototype window of the Neo decoder's 32-band filterbank and writes
// it as a C++ table. The window is the least-squares solution, by damped Gauss-Newton, of the round trip
// "analysis, then synthesis of unchanged bands" returning 0.7071 times the input 480 frames late, for an
// impulse at each of the 32 phases of a sub-block, with the check values held fixed:
//   w[0] = -1.390191784e-7, w[1] = -1.693738625e-7, w[64] = 5.139957648e-5, w[128] = 4.814492422e-4,
//   w[192] = 1.495792647e-3, w[255] = -0.01788828894 (so w[256] = 0.01788828894), w[511 - i] = -w[i].
// The start is a Kaiser-windowed sinc low-pass of cutoff pi/64 (beta below), with the sign of every
// second block of 64 taps turned, as the filterbank's fold expects.
//
// Usage: fx_neo_window_designer [-o OUTPUT.cpp]   (without -o: print the design figures only)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr int kTaps = 512;
constexpr int kHalf = 256;
constexpr int kBands = 32;
constexpr int kSubBlocks = 16;   // sub-blocks an input sample stays in the analysis history
constexpr int kDelay = 480;
constexpr double kTarget = 0.7071;
constexpr double kInputFactor = 2965820.799975424;
constexpr double kOutputFactor = 1.0 / 65536.0;
constexpr double kKaiserBeta = 9.0;
constexpr int kIterations = 30;
// Stopband term: the prototype's response from 1.6 pi/32 up, at this many points, with this weight
// against the round-trip residuals.
constexpr double kStopbandEdge = 1.6 * std::numbers::pi / 32;
constexpr int kStopbandPoints = 400;
constexpr double kStopbandWeight = 10;

struct Fixed {
  int index;
  double value;
};
constexpr Fixed kFixed[] = {{0, -1.390191784e-7}, {1, -1.693738625e-7}, {64, 5.139957648e-5},
                            {128, 4.814492422e-4}, {192, 1.495792647e-3}, {255, -0.01788828894}};

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// G[p][j]: the synthesis output at position j (0..63 within a pair of sub-blocks; the parity of the
// sub-block picks the half) caused by a unit sample at analysis position p (0..63 within a block of the
// fold), before both window factors.
std::vector<double> TransferTable() {
  double c[kBands][kBands];
  for (int m = 0; m < kBands; ++m)
    for (int k = 0; k < kBands; ++k) c[m][k] = std::cos(std::numbers::pi * (2 * m + 1) * (2 * k + 1) / 128);
  std::vector<double> g(64 * 64);
  for (int p = 0; p < 64; ++p) {
    // The fold: X[k] = Y[k] - Y[31 - k] - Y[32 + k] - Y[63 - k].
    double x[kBands] = {};
    if (p < 32) {
      x[p] += 1;
      x[31 - p] -= 1;
    } else {
      x[p - 32] -= 1;
      x[63 - p] -= 1;
    }
    double bands[kBands], v[kBands];
    for (int k = 0; k < kBands; ++k) {
      bands[k] = 0;
      for (int m = 0; m < kBands; ++m) bands[k] += x[m] * c[m][k];
    }
    for (int i = 0; i < kBands; ++i) {
      v[i] = 0;
      for (int k = 0; k < kBands; ++k) v[i] += bands[k] * c[k][i];
    }
    for (int i = 0; i < kBands; ++i) {
      g[p * 64 + i] = v[i] - v[31 - i];
      g[p * 64 + 32 + i] = -(v[31 - i] + v[i]);
    }
  }
  return g;
}

struct Design {
  std::vector<double> g = TransferTable();
  std::vector<double> half = std::vector<double>(kHalf);  // w[0..255]

  double W(int j) const { return j < kHalf ? half[j] : -half[kTaps - 1 - j]; }
  static int Param(int j) { return j < kHalf ? j : kTaps - 1 - j; }
  static double Sign(int j) { return j < kHalf ? 1.0 : -1.0; }

  // Calls visit(residual, terms) for every output sample of every input phase; terms lists
  // (parameter, derivative) pairs.
  template <class Visit>
  void ForEachResidual(Visit visit, bool withStopband = true) const {
    const double scale = kInputFactor * kOutputFactor;
    std::vector<std::pair<int, double>> terms;
    for (int q = 0; q < 32; ++q) {
      for (int n = 0; n < 32 * (kSubBlocks - 1) + kTaps; ++n) {
        double y = 0;
        terms.clear();
        for (int t = 0; t < kSubBlocks; ++t) {
          const int a = q + kDelay - 32 * t;  // analysis position of the sample at sub-block t
          const int s = n - 32 * t;           // synthesis position of output n for that sub-block
          if (a < 0 || a >= kTaps || s < 0 || s >= kTaps) continue;
          const double gain = scale * g[(a % 64) * 64 + (s % 64)];
          if (gain == 0) continue;
          y += gain * W(a) * W(s);
          terms.emplace_back(Param(a), gain * W(s) * Sign(a));
          terms.emplace_back(Param(s), gain * W(a) * Sign(s));
        }
        visit(y - (n == q + kDelay ? kTarget : 0.0), terms);
      }
    }
    if (!withStopband) return;
    // The prototype's response from the stopband edge up, real and imaginary parts, weighted.
    for (int f = 0; f < kStopbandPoints; ++f) {
      const double omega = kStopbandEdge + (std::numbers::pi - kStopbandEdge) * f / (kStopbandPoints - 1);
      for (int part = 0; part < 2; ++part) {
        double y = 0;
        terms.clear();
        for (int p = 0; p < kHalf; ++p) {
          // Taps p and 511 - p share the parameter; both carry the block sign of the prototype.
          double dp = 0;
          for (int j : {p, kTaps - 1 - p}) {
            const double turn = (j / 64) % 2 ? -1.0 : 1.0;
            const double phase = part ? -std::sin(omega * j) : std::cos(omega * j);
            dp += kStopbandWeight * turn * Sign(j) * phase;
          }
          y += dp * half[p];
          terms.emplace_back(p, dp);
        }
        visit(y, terms);
      }
    }
  }

  double Cost(bool withStopband = true) const {
    double sum = 0;
    ForEachResidual([&](double r, const auto&) { sum += r * r; }, withStopband);
    return sum;
  }
};

bool IsFixed(int p) {
  for (const Fixed& f : kFixed)
    if (f.index == p) return true;
  return false;
}

// Solves (A + damping diag) x = b for the free parameters by Cholesky; false when not positive.
bool Solve(std::vector<double> a, std::vector<double> b, double damping, std::vector<double>& x) {
  const int n = kHalf;
  for (int i = 0; i < n; ++i) {
    if (IsFixed(i)) {
      for (int j = 0; j < n; ++j) a[i * n + j] = a[j * n + i] = 0;
      a[i * n + i] = 1;
      b[i] = 0;
    } else {
      a[i * n + i] *= 1 + damping;
    }
  }
  for (int j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    if (d <= 0) return false;
    a[j * n + j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = s / a[j * n + j];
    }
  }
  x = b;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < i; ++k) x[i] -= a[i * n + k] * x[k];
    x[i] /= a[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int k = i + 1; k < n; ++k) x[i] -= a[k * n + i] * x[k];
    x[i] /= a[i * n + i];
  }
  return true;
}

void Start(Design& d) {
  const double cutoff = std::numbers::pi / 64;
  for (int j = 0; j < kHalf; ++j) {
    const double t = j - 255.5;
    const double r = (j - 255.5) / 255.5;
    const double kaiser = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) / BesselI0(kKaiserBeta);
    const double h = std::sin(cutoff * t) / (std::numbers::pi * t) * kaiser;
    d.half[j] = ((j / 64) % 2 ? -h : h);
  }
  // The round trip is quadratic in the window: pick the overall level with the lowest cost.
  double best = 1, bestCost = d.Cost();
  for (double f = 0.05; f < 20; f *= 1.02) {
    Design scaled = d;
    for (double& v : scaled.half) v *= f;
    const double c = scaled.Cost();
    if (c < bestCost) {
      bestCost = c;
      best = f;
    }
  }
  for (double& v : d.half) v *= best;
  for (const Fixed& f : kFixed) d.half[f.index] = f.value;
}

double ErrorDb(const Design& d) { return 10 * std::log10(d.Cost(false) / (32 * kTarget * kTarget)); }

// The prototype low-pass behind the window (every second block of 64 taps turned back): its largest
// response from twice the band edge (pi/32) up, against its response at DC.
double StopbandDb(const Design& d) {
  double dc = 0;
  for (int j = 0; j < kTaps; ++j) dc += ((j / 64) % 2 ? -d.W(j) : d.W(j));
  double worst = 0;
  for (double f = std::numbers::pi / 32; f < std::numbers::pi; f += std::numbers::pi / 4096) {
    double re = 0, im = 0;
    for (int j = 0; j < kTaps; ++j) {
      const double h = (j / 64) % 2 ? -d.W(j) : d.W(j);
      re += h * std::cos(f * j);
      im -= h * std::sin(f * j);
    }
    worst = std::max(worst, std::hypot(re, im));
  }
  return 20 * std::log10(worst / std::fabs(dc));
}

}  // namespace

int main(int argc, char** argv) {
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::printf("usage: fx_neo_window_designer [-o OUTPUT.cpp]\n"
                  "Designs the Neo filterbank's window and prints its figures; -o writes the table as C++.\n");
      return 0;
    }
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc && argv[i + 1][0]) {
      output = argv[++i];
    } else {
      std::fprintf(stderr, "fx_neo_window_designer: unexpected argument '%s' (--help shows the usage)\n", argv[i]);
      return 2;
    }
  }
  Design d;
  Start(d);
  std::printf("start: round-trip error %.1f dB, stopband %.1f dB\n", ErrorDb(d), StopbandDb(d));
  double damping = 1e-3;
  double cost = d.Cost();
  for (int it = 0; it < kIterations; ++it) {
    std::vector<double> a(kHalf * kHalf, 0.0), b(kHalf, 0.0);
    d.ForEachResidual([&](double r, const std::vector<std::pair<int, double>>& terms) {
      for (const auto& [p, dp] : terms) {
        b[p] -= r * dp;
        for (const auto& [q, dq] : terms) a[p * kHalf + q] += dp * dq;
      }
    });
    for (int tries = 0; tries < 20; ++tries) {
      std::vector<double> step;
      Design next = d;
      if (Solve(a, b, damping, step)) {
        for (int p = 0; p < kHalf; ++p) next.half[p] += step[p];
        const double nextCost = next.Cost();
        if (nextCost < cost) {
          d = next;
          cost = nextCost;
          damping = std::max(damping / 3, 1e-9);
          break;
        }
      }
      damping *= 4;
    }
    std::printf("iteration %d: round-trip error %.1f dB\n", it + 1, ErrorDb(d));
  }
  std::printf("designed: round-trip error %.1f dB, stopband %.1f dB\n", ErrorDb(d), StopbandDb(d));

  if (output) {
    FILE* out = std::fopen(output, "w");
    if (!out) {
      std::perror(output);
      return 1;
    }
    std::fprintf(out,
                 "// Generated by tools/fx_neo_window_designer: round-trip error %.1f dB below the output, prototype\n"
                 "// stopband %.1f dB from pi/32.\n"
                 "#include \"driver/effects/fx_neo_tables.h\"\n\nconst double kNeoWindow[512] = {\n",
                 ErrorDb(d), StopbandDb(d));
    for (int j = 0; j < kTaps; ++j)
      std::fprintf(out, "%s%.17g,%s", j % 4 ? " " : "    ", d.W(j), j % 4 == 3 ? "\n" : "");
    std::fprintf(out, "};\n");
    if (std::ferror(out) | std::fclose(out)) {
      std::perror(output);
      return 1;
    }
  }
  return 0;
}
