/*
 * Adds generated bass harmonics to a delayed copy of the input, in one of two ways. Processor A
 * works in the time domain: it decimates by 8, multiplies the low band by its own filtered past,
 * and interpolates back. Processor B works on overlapping FFT frames, stretching the power of low
 * bins to 2, 4 and 6 times their frequency and using it to reshape the spectrum. Both take their
 * dry delay and mixing from the shared base, where formatting stores the layout before the derived
 * class builds its core and the delay lines. The wrapper passes settings to both processors but
 * feeds audio to the selected one alone.
 */
#include "driver/effects/fx_virtual_bass.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "driver/effects/fx_buffers.h"
#include "driver/effects/fx_butterworth_rows.h"
#include "driver/effects/fx_spectral_fft.h"
#include "driver/effects/fx_vector_ops.h"
#include "platform/dsp/vector_ops.h"

namespace {

constexpr float kFullScale = 32768.0f;
constexpr LONG kNominalFrames = 256;
constexpr LONG kBlock = 256;  // processor A's processing frames
// The harmonic core's low rate is the design rate divided by this: 44100 / 8 = 5512.5 Hz or 32000
// / 8 = 4000 Hz. Block lengths must be multiples of it.
constexpr LONG kDecimation = 8;
constexpr LONG kCoreBuffer = 1024;
// Must equal the number of pointers that Build hands out, because the one allocation is sized from
// it.
constexpr LONG kCoreBuffers = 8;
// Upper limit for path2Delay in the design tables, whose largest value is 90; the carry-over
// buffer has this length.
constexpr LONG kMaxPath2Delay = 128;
// Keep in step with the rows of both design tables: the wrapper passes on just these values, and a
// processor A given one without a row cannot design its core.
constexpr LONG kKnownCrossovers[] = {100, 150, 200, 300, 400};

// Fourth-order sets of the generators that are not Butterworth designs (b0..b4, a0..a4).
struct FxFourthOrder {
  // Numerator coefficients. In the sets below they add up to about zero, so a constant input is
  // blocked and the sets act as high-passes.
  float b[5];
  float a[5];
};
constexpr FxFourthOrder kX1 = {{0.60370511f, -2.4122121f, 3.6170156f, -2.4122121f, 0.60370511f},
                               {1.0f, -3.652076f, 5.0637059f, -3.1618564f, 0.75172508f}};
constexpr FxFourthOrder kX2 = {{0.57784271f, -2.3074648f, 3.4592478f, -2.3074648f, 0.57784271f},
                               {1.0f, -3.5507741f, 4.8187184f, -2.966234f, 0.70180088f}};
constexpr FxFourthOrder kX3 = {{0.5356366f, -2.1360915f, 3.2009199f, -2.1360915f, 0.5356366f},
                               {1.0f, -3.3732874f, 4.4114494f, -2.6561623f, 0.62835252f}};
constexpr FxFourthOrder kX4 = {{0.46367663f, -1.8511029f, 2.7748561f, -1.8511029f, 0.46367663f},
                               {1.0f, -3.051312f, 3.7256308f, -2.1603243f, 0.52174747f}};
constexpr FxFourthOrder kX5 = {{0.47479293f, -1.8882412f, 2.8269298f, -1.8882412f, 0.47479293f},
                               {1.0f, -3.090055f, 3.8130596f, -2.2276263f, 0.53815234f}};

// Taps 0..16 of symmetric 33-tap low-passes; taps 17..32 mirror 15..0.
using FxHalfFir = float[17];
constexpr FxHalfFir kF1 = {0.0015699f, 0.001879066f, 0.002603471f, 0.003791162f, 0.005461881f, 0.007603826f,
                           0.01017252f, 0.01309193f, 0.01625789f, 0.01954354f, 0.02280648f, 0.02589729f,
                           0.02866861f, 0.03098438f, 0.03272849f, 0.03381215f, 0.03417969f};
constexpr FxHalfFir kF2 = {0.0007496485f, 0.001149892f, 0.001914741f, 0.003218387f, 0.005204907f,
                           0.007968732f,  0.01153904f,  0.01586997f,  0.02083783f,  0.02624611f,
                           0.03183788f,   0.03731467f,  0.04236022f,  0.04666672f,  0.0499612f,
                           0.05202933f,   0.05273438f};
constexpr FxHalfFir kF3 = {0.0005162442f, 0.0008727157f, 0.001548949f, 0.002729778f, 0.00458366f,
                           0.007238142f,  0.01075768f,   0.01512678f,  0.02024099f,  0.02590736f,
                           0.03185491f,   0.03775458f,   0.04324667f,  0.04797313f,  0.05161112f,
                           0.05390419f,   0.0546875f};
constexpr FxHalfFir kF4 = {0.001003999f, 0.001397663f, 0.002182564f, 0.003503441f, 0.005472237f, 0.008153266f,
                           0.01155212f,  0.01560961f,  0.02020151f,  0.02514443f,  0.0302074f,   0.03512833f,
                           0.03963388f,  0.04346108f,  0.04637862f,  0.0482059f,   0.04882812f};
constexpr FxHalfFir kF5 = {-0.0008106807f, -0.0005702011f, -0.0002069019f, 0.0005741303f, 0.002104017f,
                           0.004698145f,   0.008600667f,   0.01393378f,    0.02065982f,   0.0285628f,
                           0.03725323f,    0.04619716f,    0.05476646f,    0.06230458f,   0.06819935f,
                           0.07195333f,    0.07324219f};
constexpr FxHalfFir kF6 = {-0.001552204f, -0.001864483f, -0.002380414f, -0.002878729f, -0.002919031f,
                           -0.001896754f, 0.000850403f,  0.005902576f,  0.01361137f,   0.02397769f,
                           0.03658183f,   0.05058496f,   0.06480812f,   0.07787932f,   0.08842605f,
                           0.0952797f,    0.09765625f};
constexpr FxHalfFir kU = {-0.001044216f, -0.00123353f, -0.001540429f, -0.001778051f, -0.001581657f,
                          -0.000438579f, 0.002232664f, 0.006964491f,  0.01410542f,   0.02369733f,
                          0.03539471f,   0.0484497f,   0.06177403f,   0.0740733f,    0.08403265f,
                          0.09052077f,   0.09277344f};

// One row of the design table: a band FIR or a fourth-order low-pass at bandCorner; generator 1's
// feedback high-pass and output section (a fourth-order high-pass at its corner, or a fixed set); path 2
// (crossovers from 200 Hz) with its filters and generator 2; the post high-pass (0: none).
struct FxBassDesign {
  LONG crossover;
  // Delay of the bass in samples at the processing rate. The dry signal is held back by the same
  // amount so that the two line up when added.
  LONG latency;
  // Extra delay of path 2 against path 1, in full-rate samples. It may exceed neither
  // kMaxPath2Delay nor the block length.
  LONG path2Delay;
  // When set, this FIR is the band filter and bandCorner is ignored; when null, a Butterworth
  // low-pass is designed at bandCorner.
  const float* bandFir;
  float bandCorner;
  float gen1Feedback;
  float gen1Output;
  // When set, it replaces the high-pass that would be designed at gen1Output, which is why rows
  // with a set leave that corner 0. gen2Set and gen2Output pair up in the same way.
  const FxFourthOrder* gen1Set;
  float path2LowPass;
  float path2HighPass;
  float gen2Feedback;
  float gen2Output;
  const FxFourthOrder* gen2Set;
  // Rows above 200 Hz need a positive value: Run applies this filter for those crossovers without
  // looking at the row, so a zero there would leave it undesigned or holding an earlier design.
  float postHighPass;
};

constexpr FxBassDesign kDesigns44k[] = {
    {100, 184, 0, nullptr, 100, 60, 100, nullptr, 0, 0, 0, 0, nullptr, 0},
    {150, 160, 0, nullptr, 150, 60, 0, &kX1, 0, 0, 0, 0, nullptr, 0},
    {200, 290, 90, kF1, 0, 40, 100, nullptr, 200, 100, 100, 200, nullptr, 0},
    {300, 270, 90, kF2, 0, 60, 0, &kX2, 300, 150, 150, 300, nullptr, 250},
    {400, 240, 90, kF3, 0, 100, 0, &kX3, 400, 200, 200, 400, nullptr, 400},
};
constexpr FxBassDesign kDesigns32k[] = {
    {100, 104, 0, nullptr, 100, 60, 100, nullptr, 0, 0, 0, 0, nullptr, 0},
    {150, 120, 0, nullptr, 120, 60, 120, nullptr, 0, 0, 0, 0, nullptr, 0},
    {200, 180, 30, kF4, 0, 60, 100, nullptr, 200, 100, 100, 0, &kX4, 0},
    {300, 150, 10, kF5, 0, 80, 0, &kX5, 300, 150, 150, 300, nullptr, 300},
    {400, 140, 0, kF6, 0, 80, 0, &kX5, 400, 200, 200, 400, nullptr, 300},
};

// Any rate but 32000 gets the 44.1 kHz table, so 48 kHz processing uses it too. A crossover
// without a row gives null, which makes Design fail.
const FxBassDesign* FindDesign(float processRate, LONG crossover) {
  const FxBassDesign* table = processRate == 32000.0f ? kDesigns32k : kDesigns44k;
  for (LONG i = 0; i < 5; ++i)
    if (table[i].crossover == crossover) return &table[i];
  return nullptr;
}

// Corners are computed for this rate, not the true one. At 48 kHz processing the 44.1 kHz
// coefficients therefore put a nominal 100 Hz corner at about 109 Hz.
float DesignRate(float processRate) { return processRate == 32000.0f ? 32000.0f : 44100.0f; }

// Unfolds the half table around tap 16: tap 17 takes half[15] and tap 32 takes half[0]. The
// symmetry gives a constant delay of 16 samples at the rate the section runs at. The single
// feedback coefficient of 1 makes the section a pure FIR.
bool MakeFir(CFxIirSection& section, const float* half) {
  float taps[33];
  for (int k = 0; k < 17; ++k) taps[k] = half[k];
  for (int k = 17; k < 33; ++k) taps[k] = half[32 - k];
  const float none[1] = {1.0f};
  return section.Create(taps, 33, none, 1);
}

// The local arrays hold five coefficients, so the order may be at most 4.
bool MakeButterworth(CFxIirSection& section, int order, float corner, float rate, bool highPass) {
  float b[5], a[5];
  return FxDesignButterworth(order, corner, rate, highPass, b, a) && section.Create(b, order + 1, a, order + 1);
}

bool MakeFourth(CFxIirSection& section, float corner, const FxFourthOrder* set, float rate) {
  if (set) return section.Create(set->b, 5, set->a, 5);
  return MakeButterworth(section, 4, corner, rate, true);
}

float Clip(float x) { return std::clamp(x, -1.0f, 1.0f); }

}  // namespace

bool FxVirtualBassCrossoverKnown(LONG hz) {
  return std::find(std::begin(kKnownCrossovers), std::end(kKnownCrossovers), hz) != std::end(kKnownCrossovers);
}

// ---- Processor A's core

struct CFxBassHarmonicCore::Generator {
  FX_ALLOCATED_CLASS
  CFxIirSection feedback;
  CFxIirSection output;
  // Strength of the self-modulation; at 0 the input would reach the two filters unchanged and no
  // harmonics would arise from it.
  float depth = 0.3f;
  // False gives a constant output gain of 3; true derives the gain from the output level through
  // Curve.
  bool adaptive = false;
  bool secondCurve = false;
  // Output of the feedback filter for the previous sample. Run pairs it with g1, the gain of that
  // same sample, so both must be updated together after the sample is done.
  float y1 = 0.0f;
  float g1 = 1.0f;

  void Reset() {
    feedback.Reset();
    output.Reset();
    y1 = 0.0f;
    g1 = 1.0f;
  }
  // Maps the squared output sample to a gain that is high for quiet signals and low for loud ones.
  // The first curve goes from about 4.73 at zero to about 0.85 for large values, the second from
  // about 4.62 to about 0.96.
  float Curve(float c) const {
    const float c2 = c * c;
    const float num = secondCurve ? 4325.457f * c2 + 380.854f * c + 0.023552872f
                                  : 3.8500483f * c2 + 1.5598775f * c + 0.013403899f;
    const float den = secondCurve ? 4493.822f * c2 + 140.19359f * c + 0.00510208f
                                  : 4.5366135f * c2 + 0.7820628f * c + 0.002836626f;
    return den == 0.0f ? 1.0f : num / den;
  }
  // Works in place at the low rate. Multiplying a sample by a filtered version of earlier ones
  // creates the new frequencies; both filters take this product, one feeding the next modulation
  // and the other making the output. The adaptive gain is smoothed as nine tenths new and one
  // tenth old: after a reset, silence gives 0.9 * 4.725 + 0.1 * 1, about 4.35.
  void Run(float* data, LONG n) {
    for (LONG i = 0; i < n; ++i) {
      // The input modulated by its own filtered past.
      const float u = data[i] * (1.0f + depth * y1 * g1);
      float y, v;
      feedback.Process(&y, &u, 1);
      output.Process(&v, &u, 1);
      y1 = y;
      const float g = adaptive ? 0.9f * Curve(v * v) + 0.100000024f * g1 : 3.0f;
      g1 = g;
      data[i] = g * v;
    }
  }
};

CFxBassHarmonicCore* CFxBassHarmonicCore::Create(float processRate, float fullScale) {
  auto* core = new CFxBassHarmonicCore(processRate, fullScale);
  if (core && !core->Build()) FxRelease(core);
  return core;
}

// A zero full scale becomes 1 because the input stage divides by it.
CFxBassHarmonicCore::CFxBassHarmonicCore(float processRate, float fullScale)
    : processRate_(processRate), fullScale_(fullScale == 0.0f ? 1.0f : fullScale) {}

CFxBassHarmonicCore::~CFxBassHarmonicCore() {
  FxFree(buffers_);
  FxRelease(generator_[0]);
  FxRelease(generator_[1]);
}

// Makes what does not depend on the crossover: buffers, generators, anti-alias filter, post
// low-passes and interpolators. It ends with a default design, which the processor then replaces
// with its own crossover.
bool CFxBassHarmonicCore::Build() {
  // One zeroed block of 8 * 1024 + 128 = 8320 floats serves all the buffers. The pointers set
  // below lead into it, so the destructor frees this one pointer.
  if (!(buffers_ = FxZeroedFloats(kCoreBuffers * kCoreBuffer + kMaxPath2Delay))) return false;
  float* next = buffers_;
  for (float** buffer : {&work_, &low_, &band_, &path1Low_, &path2Low_, &path1_, &path2_, &bass_}) {
    *buffer = next;
    next += kCoreBuffer;
  }
  tail_ = next;
  generator_[0] = new Generator;
  generator_[1] = new Generator;
  if (!generator_[0] || !generator_[1]) return false;
  // Fixed sets: used unchanged at every processing rate.
  if (!MakeButterworth(antiAlias_, 3, 1000.0f, 44100.0f, false)) return false;
  for (CFxIirSection& lowPass : postLowPass_)
    if (!MakeButterworth(lowPass, 4, 800.0f, 44100.0f, false)) return false;
  // A 16-tap Hann shape without its zero end points, spanning two low-rate periods so that it
  // bridges the zeros between low-rate samples. Its taps add up to 8.5, which makes up for the
  // factor of 8 lost by zero stuffing. The following FIR smooths the result further.
  float hann[16];
  for (int k = 0; k < 16; ++k)
    hann[k] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * float(k + 1) / 17.0f));
  const float none[1] = {1.0f};
  for (auto& stages : interpolator_)
    if (!stages[0].Create(hann, 16, none, 1) || !MakeFir(stages[1], kU)) return false;
  return Design(200);
}

// An unknown crossover returns before anything is touched, so the previous design keeps running. A
// failure later on leaves designed_ false, and Run then gives silence instead of using
// half-replaced filters.
bool CFxBassHarmonicCore::Design(LONG crossover) {
  const FxBassDesign* d = FindDesign(processRate_, crossover);
  if (!d) return false;
  designed_ = false;
  const float designRate = DesignRate(processRate_);
  const float lowRate = designRate / float(kDecimation);
  crossover_ = crossover;
  latency_ = d->latency;
  path2Delay_ = d->path2Delay;
  const bool twoPaths = crossover >= 200;
  Generator& g1 = *generator_[0];
  Generator& g2 = *generator_[1];
  // Up to 150 Hz the first generator runs alone, with fixed gain and depth 0.3. From 200 Hz it
  // becomes adaptive with depth 0.7, and the second generator joins it using the other gain curve.
  g1.adaptive = twoPaths;
  g1.depth = twoPaths ? 0.7f : 0.3f;
  g1.secondCurve = false;
  g2.adaptive = true;
  g2.depth = 0.3f;
  g2.secondCurve = true;
  bool ok = (d->bandFir ? MakeFir(bandFilter_, d->bandFir)
                        : MakeButterworth(bandFilter_, 4, d->bandCorner, lowRate, false)) &&
            MakeButterworth(g1.feedback, 2, d->gen1Feedback, lowRate, true) &&
            MakeFourth(g1.output, d->gen1Output, d->gen1Set, lowRate);
  // With a single path these filters keep whatever they held before, which does no harm because
  // Run does not reach them then.
  if (ok && twoPaths)
    ok = MakeButterworth(path2LowPass_, 4, d->path2LowPass, lowRate, false) &&
         MakeButterworth(path2HighPass_, 4, d->path2HighPass, lowRate, true) &&
         MakeButterworth(g2.feedback, 2, d->gen2Feedback, lowRate, true) &&
         MakeFourth(g2.output, d->gen2Output, d->gen2Set, lowRate);
  if (ok && d->postHighPass > 0.0f) ok = MakeButterworth(postHighPass_, 2, d->postHighPass, designRate, true);
  if (!ok) return false;
  g1.Reset();
  g2.Reset();
  // The interpolators, post low-passes and path 2 tail are made once in Build, so a redesign must
  // clear them here or the old crossover's sound would run on into the new one.
  for (auto& stages : interpolator_) {
    stages[0].Reset();
    stages[1].Reset();
  }
  for (CFxIirSection& lowPass : postLowPass_) lowPass.Reset();
  dsp::Zero(tail_, size_t(kMaxPath2Delay));
  designed_ = true;
  return true;
}

// Scales to about unit range, with less gain at higher crossovers, before the level-dependent
// generators. The work buffer is filled before Run tests the length, so n must already be within
// kCoreBuffer.
void CFxBassHarmonicCore::ProcessMono(const float* x, float* out, LONG n) {
  const float gain = crossover_ == 100 ? 1.0f / 1.5f : crossover_ == 150 ? 1.0f / 1.6f : 0.5f;
  dsp::Scale(x, gain / fullScale_, work_, size_t(n));
  Run(work_, out, n, gain);
}

void CFxBassHarmonicCore::ProcessStereo(const float* l, const float* r, float* out, LONG n) {
  // Half the mono gains, because the channels are summed first. Two equal channels thus drive the
  // generators as one mono channel would: at 200 Hz and full scale 32768, 16384 on both sides
  // gives 32768 * 0.25 / 32768 = 0.25, the same as 16384 * 0.5 / 32768.
  const float gain = crossover_ == 100 ? 1.0f / 3.0f : crossover_ == 150 ? 1.0f / 3.2f : 0.25f;
  dsp::Add(l, r, work_, size_t(n));
  dsp::Scale(work_, gain / fullScale_, work_, size_t(n));
  Run(work_, out, n, gain);
}

// Decimate, generate, interpolate, mix. The unnamed last argument, the input gain, has no effect
// on the result.
void CFxBassHarmonicCore::Run(float* work, float* out, LONG n, float) {
  // A length that is not a multiple of 8 would shift the decimation grid from one block to the
  // next. A 256-frame block gives 32 low-rate samples.
  if (!designed_ || n > kCoreBuffer || n % kDecimation) {
    dsp::Zero(out, size_t(n));
    return;
  }
  const LONG m = n / kDecimation;
  // Must come before samples are dropped, or content above half the low rate would fold into the
  // bass band.
  antiAlias_.ProcessInPlace(work, n);
  for (LONG i = 0; i < m; ++i) low_[i] = work[i * kDecimation];
  bandFilter_.Process(path1Low_, low_, m);
  generator_[0]->Run(path1Low_, m);
  const bool twoPaths = crossover_ >= 200;
  // Path 2 starts from the same decimated input as path 1, not from its output, so low_ must stay
  // unchanged until here.
  if (twoPaths) {
    path2LowPass_.Process(path2Low_, low_, m);
    path2HighPass_.ProcessInPlace(path2Low_, m);
    generator_[1]->Run(path2Low_, m);
  }
  float* lowPaths[2] = {path1Low_, path2Low_};
  float* paths[2] = {path1_, path2_};
  for (int p = 0; p < (twoPaths ? 2 : 1); ++p) {
    // Low-rate samples go to every eighth place with zeros between; the buffer still holds the
    // previous block, hence the clearing.
    dsp::Zero(paths[p], size_t(n));
    for (LONG i = 0; i < m; ++i) paths[p][i * kDecimation] = lowPaths[p][i];
    interpolator_[p][0].ProcessInPlace(paths[p], n);
    interpolator_[p][1].ProcessInPlace(paths[p], n);
  }
  // Strictly above 200, unlike the two-path test: at 200 Hz both paths run but skip these post
  // filters.
  if (crossover_ > 200) {
    postHighPass_.ProcessInPlace(path1_, n);
    postLowPass_[0].ProcessInPlace(path1_, n);
    postLowPass_[1].ProcessInPlace(path2_, n);
  }
  constexpr float kHeadroom = 1.6f;
  if (twoPaths) {
    // Drive into the clipper. Since clipping to one comes before the headroom factor, the sum
    // stays within 1.6 times full scale before the output gain, however large the drive is.
    const float e = processRate_ != 32000.0f ? 2.4f : crossover_ == 300 ? 4.0f : 3.0f;
    const LONG delay = path2Delay_;
    for (LONG i = 0; i < n; ++i) {
      // The first samples of path 2 come from the end of the previous block. With a delay of 90
      // and 256 frames, sample 0 takes tail_[0], which was path2_[166] last time, and sample 90
      // takes path2_[0].
      const float delayed = i < delay ? tail_[i] : path2_[i - delay];
      bass_[i] = kHeadroom * Clip(e * (0.9f * path1_[i] + delayed));
    }
    // Saved after the mix, which still needed the old tail. The source starts at n - delay, so a
    // block must be at least as long as the delay.
    dsp::Copy(path2_ + n - delay, tail_, size_t(delay));
  } else {
    for (LONG i = 0; i < n; ++i) bass_[i] = kHeadroom * Clip(2.0f * path1_[i]);
  }
  dsp::Scale(bass_, fullScale_ * outputGain_, out, size_t(n));
}

// ---- Processor B's core

CFxBassSpectralCore* CFxBassSpectralCore::Create(LONG rate, LONG fftSize, LONG frame, LONG hop, float fullScale) {
  // The FFT must hold a whole frame, and the overlap must be at least one hop, so that the saved
  // tail covers the samples a call puts out.
  if (fftSize < frame || frame < 2 * hop || hop <= 0) return nullptr;
  // Number of accumulator bins. The constructor works it out again when it divides the block, so
  // the two expressions must agree.
  const LONG m = rate == 8000 || rate == 11025 ? 64 : 32;
  const LONG bins = fftSize / 2 + 1;
  const LONG overlap = frame - hop;
  // The terms follow the order in which the constructor lays out its pointers; change both
  // together. An FFT of 1024 with frame 512 and hop 256 needs 4642 floats.
  const LONG floats = bins + m + frame + 2 * fftSize + bins + overlap + frame + overlap;
  float* block = FxZeroedFloats(floats);
  if (!block) return nullptr;
  auto* core = new CFxBassSpectralCore(rate, fftSize, frame, hop, fullScale, block);
  // The core takes ownership of the block; without a core it has to be freed here.
  if (!core) FxFree(block);
  return core;
}

CFxBassSpectralCore::CFxBassSpectralCore(LONG rate, LONG fftSize, LONG frame, LONG hop, float fullScale,
                                         float* block)
    : fullScale_(fullScale),
      rate_(rate),
      n_(fftSize),
      frame_(frame),
      hop_(hop),
      overlap_(frame - hop),
      m_(rate == 8000 || rate == 11025 ? 64 : 32),
      block_(block) {
  const LONG bins = n_ / 2 + 1;
  power_ = block_;
  accumulator_ = power_ + bins;
  window_ = accumulator_ + m_;
  re_ = window_ + frame_;
  im_ = re_ + n_;
  magnitude_ = im_ + n_;
  tail_ = magnitude_ + bins;
  overlapSum_ = tail_ + overlap_;
  history_ = overlapSum_ + frame_;
  SetCutoff(100);
  Reset();
}

CFxBassSpectralCore::~CFxBassSpectralCore() { FxFree(block_); }

void CFxBassSpectralCore::Reset() {
  dsp::Zero(tail_, size_t(overlap_));
  dsp::Zero(history_, size_t(overlap_));
  FxMakeWindow(window_, overlap_, frame_);
  // Sum of the two window halves that overlap, used by ProcessFrame to estimate peaks. The next
  // line repeats it over the rest of the frame.
  for (LONG i = 0; i < overlap_; ++i) overlapSum_[i] = window_[i] + window_[i + overlap_];
  for (LONG i = overlap_; i < 2 * overlap_ && i < frame_; ++i) overlapSum_[i] = overlapSum_[i - overlap_];
}

// Turns the cutoff into FFT bins: k1 for the cutoff itself and the others for its half, third,
// quarter and sixth. At 100 Hz, 48 kHz and 1024 points, f is 2.13, giving k1 = 2, k2 = k3 = k4 =
// 1, k6 = 0 and an upper band edge kHi of 4.
void CFxBassSpectralCore::SetCutoff(LONG c) {
  crossover_ = c;
  const float f = float(c) * float(n_) / float(rate_);
  k1_ = LONG(f + 0.5f);
  k2_ = LONG(0.5f * f + 0.5f);
  k3_ = LONG(f / 3.0f + 0.5f);
  k4_ = LONG(f / 4.0f + 0.5f);
  k6_ = LONG(f / 6.0f + 0.5f);
  kLo_ = k2_;
  // The upper band edge is twice the cutoff up to 150 Hz and the cutoff plus 150 Hz above. Both
  // rules give 300 Hz at 150, so there is no jump.
  kHi_ = c > 150 ? LONG(float(c + 150) * float(n_) / float(rate_)) : LONG(2.0f * float(c) * float(n_) / float(rate_));
  // Every index stays inside the spectrum (the power reads one bin past k1) and the accumulator.
  const LONG half = n_ / 2;
  auto bound = [](LONG k, LONG top) { return std::clamp<LONG>(k, 0, top); };
  k1_ = bound(k1_, half - 1);
  k2_ = bound(k2_, k1_);
  k3_ = bound(k3_, k1_);
  k4_ = bound(k4_, k1_);
  // Kept at or below the other start and end bins, because the power is computed from k6 upwards
  // and the stretches must not read below it.
  k6_ = bound(k6_, std::min({k2_, k3_, k4_}));
  kLo_ = k2_;
  kHi_ = bound(kHi_, std::min(half, m_ - 1));
}

// Spreads the power of bins first to last over a spectrum stretched by the factor, filling the
// gaps linearly. With factor 2, bins 1 to 2 and target 2, bin 2 gets power 1, bin 3 the mean of
// powers 1 and 2, bin 4 power 2, bin 5 the mean of powers 2 and 3, and bin 6 power 3. It reads one
// bin past last; targets outside the accumulator are dropped.
void CFxBassSpectralCore::StretchAdd(LONG by, LONG first, LONG last, LONG p) {
  auto add = [&](LONG index, float value) {
    if (index >= 0 && index < m_) accumulator_[index] += value;
  };
  for (LONG s = first; s <= last; ++s) {
    add(p, power_[s]);
    const float step = (power_[s + 1] - power_[s]) / float(by);
    for (LONG j = 1; j < by; ++j) add(p + j, power_[s] + float(j) * step);
    p += by;
  }
  add(p, power_[last + 1]);
}

void CFxBassSpectralCore::ProcessFrame(const float* a, const float* b, float* out) {
  const LONG n = n_, o = overlap_, h = hop_, l = frame_;
  // Clears the previous call's output, so that the part of the FFT beyond the frame is zero
  // padding.
  dsp::Zero(re_, size_t(n));
  dsp::Copy(history_, re_, size_t(o));
  FxWeightedSum(a, 0.5f, b, 0.5f, re_ + o, h);
  // The overlap must be saved before the window is applied in place, or the next frame would
  // window these samples twice.
  dsp::Copy(re_ + h, history_, size_t(o));
  dsp::MultiplyInPlace(window_, re_, size_t(l));
  FxFftForward(re_, im_, n);

  // Runs to one bin past k1 because the stretch by 2 interpolates towards that neighbour.
  for (LONG k = k6_; k <= k1_ + 1; ++k) power_[k] = re_[k] * re_[k] + im_[k] * im_[k];
  dsp::Zero(accumulator_, size_t(m_));
  StretchAdd(2, k4_, k1_, 2 * k4_);
  StretchAdd(4, k6_, k2_, 4 * k6_);
  StretchAdd(6, k6_, k3_, 6 * k6_);

  double weighted = 0, magnitudes = 0;
  const LONG count = kHi_ - kLo_ + 1;
  for (LONG k = kLo_; k <= kHi_; ++k) {
    accumulator_[k] = std::sqrt(std::max(accumulator_[k], 0.0f));
    magnitude_[k] = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]);
    weighted += double(magnitude_[k]) * accumulator_[k];
    magnitudes += magnitude_[k];
  }
  // Mean product of magnitude and harmonic weight over the band. The floor keeps the division
  // below finite in silence.
  const float r = count > 0 ? std::max(float(weighted / count), 1e-8f) : 1e-8f;
  const float mean = count > 0 ? float(magnitudes / count) : 0.0f;
  constexpr float kGainTarget = 2.0f;
  const LONG half = n / 2;
  for (LONG k = 0; k <= half; ++k) {
    if (k < kLo_ || k > kHi_) {
      re_[k] = im_[k] = 0.0f;
    } else {
      // Shapes the band by the stretched spectrum while keeping the input's phases; dividing by r
      // makes the mean output magnitude twice the mean input magnitude. Magnitudes 1 and 3 with
      // weights 2 and 1 have mean 2 and r = 2.5, so the gains are 3.2 and 1.6 and the results 3.2
      // and 4.8, with mean 4.
      const float g = accumulator_[k] * mean * kGainTarget / r;
      re_[k] *= g;
      im_[k] *= g;
    }
  }
  // The upper half must be the conjugate mirror of the lower for the inverse transform to give a
  // real signal.
  for (LONG k = half + 1; k < n; ++k) {
    re_[k] = re_[n - k];
    im_[k] = -im_[n - k];
  }
  FxFftInverse(re_, im_, n);

  float peak = 0.0f;
  // Estimates the peak after overlap-add from this frame alone. The whole frame is scaled by one
  // factor, which avoids clipping distortion; the level is applied afterwards and does not count
  // towards this limit.
  for (LONG i = 0; i < l; ++i) peak = std::max(peak, std::fabs(overlapSum_[i] * re_[i]));
  if (peak > fullScale_) dsp::Scale(re_, fullScale_ / peak, re_, size_t(l));
  dsp::MultiplyInPlace(window_, re_, size_t(l));
  // Adds the second part of the previous frame to the first part of this one. The tail is
  // overwritten just after, so this order matters.
  for (LONG i = 0; i < h; ++i) out[i] = (i < o ? tail_[i] : 0.0f) + re_[i];
  dsp::Scale(out, level_, out, size_t(h));
  dsp::Copy(re_ + h, tail_, size_t(o));
}

// ---- What both processors share

CFxBassProcessorBase::CFxBassProcessorBase(LONG streamRate, LONG nominalFrames, LONG inputChannels,
                                           LONG outputChannels, float fullScale, LONG crossover)
    : CFxSfxProcessor(streamRate, nominalFrames, inputChannels, outputChannels, fullScale),
      crossover_(crossover) {}

CFxBassProcessorBase::~CFxBassProcessorBase() { FreeDryPath(); }

void CFxBassProcessorBase::ApplyFormat(LONG streamRate, LONG inputChannels, LONG outputChannels,
                                       LONG nominalFrames, const RateChoice& choice) {
  streamRate_ = streamRate;
  inputChannels_ = inputChannels;
  outputChannels_ = outputChannels;
  nominalFrames_ = nominalFrames;
  processRate_ = choice.rate;
  processFrames_ = choice.frames;
  bandSplit_ = choice.bandSplit;
  processDelay_ = choice.processDelay;
  // Initialize reads the fields stored above, so they have to be set first.
  if (Setup()) Initialize();
}

bool CFxBassProcessorBase::BuildDryPath(LONG delay) {
  FreeDryPath();
  // One allocation for two buffers: the downmix in the first half and the bass in the second.
  // bass_ points into it and is not freed by itself.
  if (!(work_ = FxZeroedFloats(2 * processFrames_))) return false;
  bass_ = work_ + processFrames_;
  for (LONG c = 0; c < inputChannels_; ++c)
    if (!(dry_[c] = CFxDelayLine::Create(delay, processFrames_))) return false;
  return true;
}

void CFxBassProcessorBase::FreeDryPath() {
  FxReleaseFloats(work_);
  bass_ = nullptr;
  for (CFxDelayLine*& line : dry_) FxRelease(line);
}

// Writes the delayed dry channels first, then adds the bass. The inputs are read again for the
// bass after the outputs are written, so they must not share buffers.
void CFxBassProcessorBase::ProcessBlock(float* const* outputs, LONG outputCount, float* const* inputs,
                                        LONG inputCount, LONG n) {
  for (LONG c = 0; c < inputCount; ++c) {
    // Channels without an output are pushed as well, which keeps their delay lines running.
    dry_[c]->Push(inputs[c], n);
    if (c < outputCount) dsp::Copy(dry_[c]->Data(), outputs[c], size_t(n));
  }
  float gain = 1.0f;
  switch (inputCount) {
    case 1:
      MakeBass(inputs[0], nullptr, bass_, n);
      break;
    case 2:
      MakeBass(inputs[0], inputs[1], bass_, n);
      break;
    case 4:
    case 6:
    case 8:
      // Layouts of 4, 6 and 8 channels are reduced to one signal at half gain per channel, and
      // their bass is added with the mix gain; mono and stereo use a gain of 1.
      dsp::Scale(inputs[0], 0.5f, work_, size_t(n));
      for (LONG c = 1; c < inputCount; ++c) dsp::AddScaled(inputs[c], 0.5f, work_, size_t(n));
      MakeBass(work_, nullptr, bass_, n);
      gain = mixGain_;
      break;
    default:
      return;  // no front pair to add to
  }
  // The bass goes to the first two outputs at most; the others stay dry.
  for (LONG c = 0; c < std::min<LONG>(outputCount, 2); ++c) dsp::AddScaled(bass_, gain, outputs[c], size_t(n));
}

// ---- Processor A

namespace {

LONG LatencyA(LONG processRate, LONG crossover) {
  const FxBassDesign* d = FindDesign(float(processRate), crossover);
  return d ? d->latency : 0;
}

}  // namespace

CFxVirtualBassProcessor::CFxVirtualBassProcessor(LONG streamRate, LONG nominalFrames, LONG inputChannels,
                                                 LONG outputChannels, float fullScale, float level,
                                                 LONG crossover)
    : CFxBassProcessorBase(streamRate, nominalFrames, inputChannels, outputChannels, fullScale, crossover),
      level_(level) {
  // Called here and not from the base constructor, where the virtual call to Initialize could not
  // yet reach this class.
  SetFormat(streamRate, inputChannels, outputChannels, nominalFrames);
}

CFxVirtualBassProcessor::~CFxVirtualBassProcessor() { FxRelease(core_); }

void CFxVirtualBassProcessor::SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels,
                                        LONG nominalFrames) {
  // The harmonic generators want at least 32 kHz; 96 and 192 kHz streams run at 48 kHz with a band split.
  RateChoice choice{streamRate, kBlock, false, 0};
  if (streamRate == 8000 || streamRate == 16000) choice.rate = 32000;
  if (streamRate == 11025 || streamRate == 22050) choice.rate = 44100;
  if (streamRate == 96000 || streamRate == 192000) {
    choice.rate = 48000;
    choice.bandSplit = true;
  }
  // Needs the final processing rate, since latency differs by table: a 16 kHz stream at crossover
  // 300 runs at 32 kHz and gets 150, not 270.
  choice.processDelay = LatencyA(choice.rate, crossover_);
  ApplyFormat(streamRate, inputChannels, outputChannels, nominalFrames, choice);
}

void CFxVirtualBassProcessor::Initialize() {
  FxRelease(core_);
  core_ = CFxBassHarmonicCore::Create(float(processRate_), fullScale_);
  // The design comes before the dry path because it sets the latency that the delay lines are
  // built with. A crossover without a design leaves the processor not ready.
  if (!core_ || !core_->Design(crossover_) || !BuildDryPath(core_->Latency())) return MarkNotReady();
  core_->SetOutputGain(level_);
  Reset();
}

void CFxVirtualBassProcessor::SetLevel(float level) {
  // Kept here as well as in the core, because a format change makes a new core that has to be
  // given the level again.
  level_ = level;
  if (core_) core_->SetOutputGain(level);
}

void CFxVirtualBassProcessor::SetCutoff(LONG crossover) {
  // Stored even when there is no usable core, so that the next Initialize picks it up.
  crossover_ = crossover;
  if (!core_ || !IsReady()) return;
  // The redesign restarts the core and the dry lines from silence.
  if (!core_->Design(crossover) || !BuildDryPath(core_->Latency())) return MarkNotReady();
  SetProcessDelay(core_->Latency());
}

void CFxVirtualBassProcessor::MakeBass(const float* left, const float* right, float* bass, LONG n) {
  if (right)
    core_->ProcessStereo(left, right, bass, n);
  else
    core_->ProcessMono(left, bass, n);
}

// ---- Processor B

CFxVirtualBassProcessorB::CFxVirtualBassProcessorB(LONG streamRate, LONG nominalFrames, LONG inputChannels,
                                                   LONG outputChannels, float fullScale, float level,
                                                   LONG crossover)
    : CFxBassProcessorBase(streamRate, nominalFrames, inputChannels, outputChannels, fullScale, crossover),
      level_(level / 10.0f) {
  SetFormat(streamRate, inputChannels, outputChannels, nominalFrames);
}

CFxVirtualBassProcessorB::~CFxVirtualBassProcessorB() { FxRelease(core_); }

void CFxVirtualBassProcessorB::SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels,
                                         LONG nominalFrames) {
  RateChoice choice{streamRate, 256, false, 0};
  // Low stream rates take a shorter FFT and hop, which keeps bins narrow enough for bass: 22050 /
  // 512 is about 43 Hz, close to 48000 / 1024, about 47 Hz.
  fftSize_ = 1024;
  if (streamRate == 8000 || streamRate == 11025 || streamRate == 16000 || streamRate == 22050) {
    choice.frames = streamRate == 8000 || streamRate == 11025 ? 64 : 128;
    fftSize_ = 512;
  }
  if (streamRate == 96000 || streamRate == 192000) choice = {48000, 256, true, 256};
  ApplyFormat(streamRate, inputChannels, outputChannels, nominalFrames, choice);
}

void CFxVirtualBassProcessorB::Initialize() {
  FxRelease(core_);
  // Frames are two hops long, so a call puts out the samples that came in with the call before.
  // The dry path is therefore delayed by one hop.
  const LONG hop = processFrames_;
  if (!(core_ = CFxBassSpectralCore::Create(processRate_, fftSize_, 2 * hop, hop, fullScale_)) ||
      !BuildDryPath(hop))
    return MarkNotReady();
  core_->SetCutoff(crossover_);
  core_->SetLevel(level_);
  Reset();
  core_->Reset();
}

void CFxVirtualBassProcessorB::SetLevel(float level) {
  // This processor takes the level in tenths, as its constructor does: 10 means a gain of 1.
  // Processor A uses the same number undivided.
  level_ = level / 10.0f;
  if (core_) core_->SetLevel(level_);
}

void CFxVirtualBassProcessorB::SetCutoff(LONG crossover) {
  crossover_ = crossover;
  // Moves bin limits only; unlike in processor A, the latency does not depend on the crossover, so
  // the dry lines and the overlap go on undisturbed.
  if (core_) core_->SetCutoff(crossover);
}

void CFxVirtualBassProcessorB::MakeBass(const float* left, const float* right, float* bass, LONG) {
  // A mono signal is passed twice, and the core's average of the two gives it back unchanged.
  core_->ProcessFrame(left, right ? right : left, bass);
}

// ---- The wrapper

LONG CreateFxVirtualBass(LONG streamRate, LONG channels, CFxVirtualBass** wrapper) {
  // The result is 1 even when creation failed, so a caller has to test the pointer it gets.
  if (wrapper) *wrapper = CFxVirtualBass::Create(streamRate, channels);
  return 1;
}

CFxVirtualBass* CFxVirtualBass::Create(LONG streamRate, LONG channels) {
  auto* wrapper = new CFxVirtualBass;
  if (!wrapper) return nullptr;
  const float level = float(wrapper->level_);
  wrapper->a_ = new CFxVirtualBassProcessor(streamRate, kNominalFrames, channels, channels, kFullScale, level,
                                            wrapper->cutoff_);
  wrapper->b_ = new CFxVirtualBassProcessorB(streamRate, kNominalFrames, channels, channels, kFullScale, level,
                                             wrapper->cutoff_);
  return wrapper;
}

CFxVirtualBass::~CFxVirtualBass() {
  delete a_;
  delete b_;
}

LONG CFxVirtualBass::SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) {
  // Both are formatted whichever is selected, so a change of selector needs no rebuild.
  ForBoth([&](CFxBassProcessorBase& p) { p.SetFormat(streamRate, inputChannels, outputChannels, nominalFrames); });
  return 1;
}

void CFxVirtualBass::SetLevel(LONG level) {
  level_ = level;
  ForBoth([&](CFxBassProcessorBase& p) { p.SetLevel(float(level)); });
}

void CFxVirtualBass::SetLevelFloat(float level) {
  levelFloat_ = level;
  // A NaN gain would turn the bass into NaN, so the processors get 0 while the stored value stays
  // as given.
  const float taken = std::isnan(level) ? 0.0f : level;
  ForBoth([&](CFxBassProcessorBase& p) { p.SetLevel(taken); });
}

void CFxVirtualBass::SetCutoff(LONG hz) {
  cutoff_ = hz;
  // Values without a design keep the previous one; the getter still answers them, so the stage does not
  // push them again every period.
  if (!FxVirtualBassCrossoverKnown(hz)) return;
  ForBoth([&](CFxBassProcessorBase& p) { p.SetCutoff(hz); });
}

void CFxVirtualBass::SetMixGain(float gain) {
  // Takes effect with 4, 6 or 8 input channels; mono and stereo ignore it.
  ForBoth([&](CFxBassProcessorBase& p) { p.SetMixGain(gain); });
}

LONG CFxVirtualBass::Process(float* const* outputs, LONG outputCount, const float* const* inputs,
                             LONG inputCount, LONG frames) {
  // Selector 0 runs A and 1 runs B. The other one gets no samples, so after a switch it resumes
  // with the delay lines and history it had when it last ran.
  CFxBassProcessorBase* selected = selector_ == 0 ? static_cast<CFxBassProcessorBase*>(a_)
                                   : selector_ == 1 ? static_cast<CFxBassProcessorBase*>(b_)
                                                    : nullptr;
  // Covers an unknown selector as well as a processor that does not exist: the audio passes
  // through undelayed, and the selector is returned instead of a processor's result.
  if (!selected) {
    FxChannelCopy(outputs, outputCount, inputs, inputCount, frames);
    return selector_;
  }
  return selected->Process(outputs, outputCount, inputs, inputCount, frames);
}
