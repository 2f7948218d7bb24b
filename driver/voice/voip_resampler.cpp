#include "driver/voice/voip_resampler.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/dsp/setup.h"

namespace {

// Taps 0..35; the rest mirror them.
constexpr float kHalf[36] = {
    -0.000289139658f, -0.000412017223f, 0.0f, 0.000733814435f, 0.000938346609f, 0.0f,
    -0.00145006587f,  -0.00176403834f,  0.0f, 0.00252713892f,  0.00298483297f,  0.0f,
    -0.00407730369f,  -0.00472381711f,  0.0f, 0.00625330815f,  0.00715434598f,  0.0f,
    -0.00928815454f,  -0.010552817f,    0.0f, 0.0135903833f,   0.0154289585f,   0.0f,
    -0.0199996959f,   -0.0228949208f,   0.0f, 0.0306213666f,   0.0359865166f,   0.0f,
    -0.0526655465f,   -0.066929169f,    0.0f, 0.136829972f,    0.27516222f,     0.333333343f,
};

constexpr std::array<float, kResampler3Taps> Mirrored() {
  std::array<float, kResampler3Taps> h{};
  for (int k = 0; k < kResampler3Taps; ++k) h[k] = kHalf[k <= 35 ? k : kResampler3Taps - 1 - k];
  return h;
}

constexpr std::array<float, kResampler3Taps> kTaps = Mirrored();

// The decimator skips the zero taps: adding their zero products would not change a bit of the sum.
struct NonZeroTaps {
  int index[kResampler3Taps];
  int count;
};

constexpr NonZeroTaps FindNonZeroTaps() {
  NonZeroTaps taps{};
  for (int k = 0; k < kResampler3Taps; ++k)
    if (kTaps[k] != 0.0f) taps.index[taps.count++] = k;
  return taps;
}

constexpr NonZeroTaps kNonZero = FindNonZeroTaps();
constexpr int kPhaseTaps = kResampler3Taps / 3;  // 23; taps 69 and 70 belong to no phase

// Where the decimator's non-zero taps read in the phase rows (laid end to end, `rowLength` apart), for
// each count of waiting samples: for the first output, tap k reads window index newest - k, which lies in
// row (newest - k) % 3.
struct RowStarts {
  int start[kResampler3Taps];
};

constexpr std::array<RowStarts, 3> FindRowStarts(int history, int rowLength) {
  std::array<RowStarts, 3> starts{};
  for (int pending = 0; pending < 3; ++pending) {
    const int newest = history + 2 - pending;  // window index of the first output's newest input
    for (int t = 0; t < kNonZero.count; ++t) {
      const int at = newest - kNonZero.index[t];
      starts[pending].start[t] = at % 3 * rowLength + at / 3;
    }
  }
  return starts;
}

// Eight triples of the window into eight entries of each phase row (AVX2 blends and lane permutes): the
// blends gather each row's entries in a fixed lane pattern, the permutes put them in order.
__attribute__((target("avx2"))) void SplitPhasesWide(const float* line, LONG groups, float* row0, float* row1,
                                                     float* row2) {
  const __m256i order0 = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i order1 = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i order2 = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  for (LONG g = 0; g < groups; ++g, line += 24) {
    const __m256 a = _mm256_loadu_ps(line), b = _mm256_loadu_ps(line + 8), c = _mm256_loadu_ps(line + 16);
    const __m256 p0 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24);
    const __m256 p1 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49);
    const __m256 p2 = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92);
    _mm256_storeu_ps(row0 + 8 * g, _mm256_permutevar8x32_ps(p0, order0));
    _mm256_storeu_ps(row1 + 8 * g, _mm256_permutevar8x32_ps(p1, order1));
    _mm256_storeu_ps(row2 + 8 * g, _mm256_permutevar8x32_ps(p2, order2));
  }
}

// The decimator's outputs eight to a register on AVX (no fused multiply-add: the same sums lane by lane),
// thirty-two at a time so that four chains of sums overlap, then eight at a time; the count done.
__attribute__((target("avx"))) LONG DecimateWide(const float* phases, const int* starts, float* out,
                                                 LONG outputs) {
  LONG o = 0;
  for (; o + 32 <= outputs; o += 32) {
    __m256 y[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int t = 0; t < kNonZero.count; ++t) {
      const __m256 tap = _mm256_set1_ps(kTaps[kNonZero.index[t]]);
      const float* row = phases + starts[t] + o;
      for (int r = 0; r < 4; ++r) y[r] = _mm256_add_ps(y[r], _mm256_mul_ps(tap, _mm256_loadu_ps(row + 8 * r)));
    }
    for (int r = 0; r < 4; ++r) _mm256_storeu_ps(out + o + 8 * r, y[r]);
  }
  for (; o + 8 <= outputs; o += 8) {
    __m256 y = _mm256_setzero_ps();
    for (int t = 0; t < kNonZero.count; ++t) {
      const __m256 tap = _mm256_set1_ps(kTaps[kNonZero.index[t]]);
      y = _mm256_add_ps(y, _mm256_mul_ps(tap, _mm256_loadu_ps(phases + starts[t] + o)));
    }
    _mm256_storeu_ps(out + o, y);
  }
  return o;
}

// The reverse of the split: eight entries of each of three rows into eight triples, the permutes taking
// each row's entries to the lanes the blends then gather them from.
__attribute__((target("avx2"))) void InterleavePhasesWide(const __m256 (&rows)[3], float* out) {
  const __m256 t0 = _mm256_permutevar8x32_ps(rows[0], _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
  const __m256 t1 = _mm256_permutevar8x32_ps(rows[1], _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
  const __m256 t2 = _mm256_permutevar8x32_ps(rows[2], _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
  _mm256_storeu_ps(out, _mm256_blend_ps(_mm256_blend_ps(t0, t1, 0x92), t2, 0x24));
  _mm256_storeu_ps(out + 8, _mm256_blend_ps(_mm256_blend_ps(t0, t1, 0x24), t2, 0x49));
  _mm256_storeu_ps(out + 16, _mm256_blend_ps(_mm256_blend_ps(t0, t1, 0x49), t2, 0x92));
}

// The interpolator's inputs sixteen at a time on AVX2: the three phases of two groups of eight, six chains
// of sums side by side, each phase summed over its taps in tap order; the count of inputs done.
__attribute__((target("avx2"))) LONG InterpolateWide(const float* newest, LONG m, float* out) {
  LONG i = 0;
  for (; i + 16 <= m; i += 16) {
    __m256 y[2][3];
    for (auto& group : y)
      for (__m256& phase : group) phase = _mm256_setzero_ps();
    for (int k = 0; k < kPhaseTaps; ++k) {
      const __m256 x0 = _mm256_loadu_ps(newest + i - k), x1 = _mm256_loadu_ps(newest + i + 8 - k);
      for (int p = 0; p < 3; ++p) {
        const __m256 tap = _mm256_set1_ps(kTaps[3 * k + p]);
        y[0][p] = _mm256_add_ps(y[0][p], _mm256_mul_ps(tap, x0));
        y[1][p] = _mm256_add_ps(y[1][p], _mm256_mul_ps(tap, x1));
      }
    }
    for (auto& group : y) {
      for (__m256& phase : group) phase = _mm256_mul_ps(_mm256_set1_ps(3.0f), phase);
      InterleavePhasesWide(group, out);
      out += 24;
    }
  }
  return i;
}

}  // namespace

const std::array<float, kResampler3Taps>& Resampler3Coefficients() { return kTaps; }

void CResampler3::Reset() {
  for (float& x : line_) x = 0.0f;
  start_ = 0;
  pending_ = 0;
}

float* CResampler3::TakeChunk(const float* in, LONG count) {
  if (start_ + kWindow > kLine) {
    std::memmove(line_, line_ + start_, kHistory * sizeof(float));
    start_ = 0;
  }
  float* window = line_ + start_;
  std::memcpy(window + kHistory, in, std::size_t(count) * sizeof(float));
  return window;
}

// Four outputs at a time in the lanes of a register, each summed over the non-zero taps in tap order as
// the one-at-a-time form sums them: the inputs of tap k for four outputs three inputs apart are four
// neighbours in one of the three phase rows.
LONG CResampler3::Decimate(const float* in, float* out, LONG length) {
  const bool wide = dsp::WideVectors();
  LONG written = 0;
  while (length > 0) {
    const LONG m = std::min(length, kChunk);
    const float* window = TakeChunk(in, m);
    const LONG total = pending_ + m;
    const LONG outputs = total / 3;
    const LONG end = kHistory + m;
    if (wide) {
      SplitPhasesWide(window, (end + 23) / 24, phases_, phases_ + kPhaseLength, phases_ + 2 * kPhaseLength);
    } else {
      LONG i = 0, j = 0;
      for (; i + 3 <= end; i += 3, ++j) {
        phases_[j] = window[i];
        phases_[kPhaseLength + j] = window[i + 1];
        phases_[2 * kPhaseLength + j] = window[i + 2];
      }
      for (int p = 0; i < end; ++i, ++p) phases_[p * kPhaseLength + j] = window[i];
    }
    static constexpr std::array<RowStarts, 3> kRowStarts = FindRowStarts(kHistory, kPhaseLength);
    const int* starts = kRowStarts[pending_].start;
    const float* phases = phases_;
    LONG o = wide ? DecimateWide(phases, starts, out + written, outputs) : 0;
    // Sixteen at a time in four registers, so that the four chains of sums overlap.
    for (; o + 16 <= outputs; o += 16) {
      __m128 y[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
      for (int t = 0; t < kNonZero.count; ++t) {
        const __m128 tap = _mm_set1_ps(kTaps[kNonZero.index[t]]);
        const float* row = phases + starts[t] + o;
        for (int r = 0; r < 4; ++r) y[r] = _mm_add_ps(y[r], _mm_mul_ps(tap, _mm_loadu_ps(row + 4 * r)));
      }
      for (int r = 0; r < 4; ++r) _mm_storeu_ps(out + written + o + 4 * r, y[r]);
    }
    for (; o + 4 <= outputs; o += 4) {
      __m128 y = _mm_setzero_ps();
      for (int t = 0; t < kNonZero.count; ++t) {
        const __m128 tap = _mm_set1_ps(kTaps[kNonZero.index[t]]);
        y = _mm_add_ps(y, _mm_mul_ps(tap, _mm_loadu_ps(phases + starts[t] + o)));
      }
      _mm_storeu_ps(out + written + o, y);
    }
    for (; o < outputs; ++o) {
      float y = 0.0f;
      for (int t = 0; t < kNonZero.count; ++t) y += kTaps[kNonZero.index[t]] * phases[starts[t] + o];
      out[written + o] = y;
    }
    written += outputs;
    pending_ = total % 3;
    KeepHistory(m);
    in += m;
    length -= m;
  }
  return written;
}

// Four inputs at a time: each phase's sum over its taps in tap order, the inputs of tap k for four
// neighbouring inputs being four neighbours of the line.
void CResampler3::Interpolate(const float* in, float* out, LONG count) {
  while (count > 0) {
    const LONG m = std::min(count, kChunk);
    const float* window = TakeChunk(in, m);
    LONG i = 0;
    if (dsp::WideVectors()) {
      i = InterpolateWide(window + kHistory, m, out);
      out += 3 * i;
    }
    // Eight inputs at a time: the three phases of two groups of four, six chains of sums side by side.
    for (; i + 8 <= m; i += 8) {
      __m128 y[2][3];
      for (auto& group : y)
        for (__m128& phase : group) phase = _mm_setzero_ps();
      for (int k = 0; k < kPhaseTaps; ++k) {
        const __m128 x0 = _mm_loadu_ps(window + kHistory + i - k), x1 = _mm_loadu_ps(window + kHistory + i + 4 - k);
        for (int p = 0; p < 3; ++p) {
          const __m128 tap = _mm_set1_ps(kTaps[3 * k + p]);
          y[0][p] = _mm_add_ps(y[0][p], _mm_mul_ps(tap, x0));
          y[1][p] = _mm_add_ps(y[1][p], _mm_mul_ps(tap, x1));
        }
      }
      for (auto& group : y) {
        alignas(16) float phase[3][4];
        for (int p = 0; p < 3; ++p) _mm_store_ps(phase[p], _mm_mul_ps(_mm_set1_ps(3.0f), group[p]));
        for (int lane = 0; lane < 4; ++lane) {
          for (int p = 0; p < 3; ++p) *out++ = phase[p][lane];
        }
      }
    }
    for (; i + 4 <= m; i += 4) {
      alignas(16) float phase[3][4];
      for (int p = 0; p < 3; ++p) {
        __m128 y = _mm_setzero_ps();
        for (int k = 0; k < kPhaseTaps; ++k)
          y = _mm_add_ps(y, _mm_mul_ps(_mm_set1_ps(kTaps[3 * k + p]), _mm_loadu_ps(window + kHistory + i - k)));
        _mm_store_ps(phase[p], _mm_mul_ps(_mm_set1_ps(3.0f), y));
      }
      for (int lane = 0; lane < 4; ++lane) {
        for (int p = 0; p < 3; ++p) *out++ = phase[p][lane];
      }
    }
    for (; i < m; ++i) {
      for (int p = 0; p < 3; ++p) {
        float y = 0.0f;
        for (int k = 0; k < kPhaseTaps; ++k) y += kTaps[3 * k + p] * window[kHistory + i - k];
        *out++ = 3.0f * y;
      }
    }
    KeepHistory(m);
    in += m;
    count -= m;
  }
}
