/*
 * Evens out loudness at the cost of three 10 ms frames of delay. ProcessBlock writes samples into
 * a four-frame ring and plays older ones; when a frame fills, AnalyseFrame measures its weighted
 * energy, updates the level histories and decides how much of the past the integrated loudness
 * covers. FxAdaptiveVolumeCurve turns that loudness into a gain, and MoveGain ramps the frame
 * about to be played towards it. Onsets and dips shorten the window, while onsets and music also
 * change how fast the gain moves.
 */
#include "driver/effects/fx_adaptive_volume.h"

#include <algorithm>
#include <cmath>

#include "driver/effects/fx_ipp_pool.h"
#include "platform/dsp/vector_ops.h"

namespace {

constexpr float kFullScale = 32768.0f;
constexpr LONG kNominalFrames = 256;
constexpr LONG kRowWidth = 8;
constexpr LONG kMomentaryFrames = 40;
constexpr LONG kShortFrames = 300;
constexpr LONG kRatioFrames = 100;
constexpr LONG kMusicHoldFrames = 200;
constexpr LONG kHistoryCount = 15;
constexpr float kPeakDecay = -0.12f;
constexpr float kEpsilon = 2.220446e-16f;
constexpr float kNoLevel = -313.07120f;  // 20 log10 of the epsilon
constexpr float kGateFloor = -70.0f;
constexpr float kRelativeGate = -8.0f;
constexpr float kMinGainDb = -23.0f;
constexpr float kMaxGainDb = 30.0f;
const float kRatioFloor = float(std::pow(10.0, -7.5));

// Shelf and high-pass of the K-weighting (the published 48 kHz coefficients), then second-order
// Butterworth band splitters at 1, 2 and 4 kHz.
const FxBiquad kSections48k[kFxLoudnessSections] = {
    {1.5351249f, -2.6916962f, 1.1983929f, -1.6906593f, 0.73248076f},
    {1.0f, -2.0f, 1.0f, -1.9900475f, 0.99007225f},
    {0.0039161267f, 0.007832253f, 0.0039161267f, -1.8153411f, 0.8310056f},
    {0.0144014405f, 0.028802881f, 0.0144014405f, -1.6329932f, 0.6905989f},
    {0.049489956f, 0.09897991f, 0.049489956f, -1.2796324f, 0.47759226f},
    {0.91158664f, -1.8231733f, 0.91158664f, -1.8153411f, 0.8310056f},
    {0.83089805f, -1.6617961f, 0.83089805f, -1.6329932f, 0.6905989f},
    {0.68930614f, -1.3786123f, 0.68930614f, -1.2796324f, 0.47759226f},
};

float Db(float energy) { return 10.0f * std::log10(energy + kEpsilon); }

}  // namespace

// Undoes the 48 kHz bilinear transform: k is the warped corner, v its Q, and w, a and b are the
// low, middle and high gains. Only the corner is warped again for the new rate. For the 4 kHz
// splitter k is about 0.268, and at 96 kHz k2 is about 0.132. The corner must stay below half the
// new rate, or the tangent leaves its range.
FxBiquad FxConvertSectionFrom48k(const FxBiquad& s, double rate) {
  if (rate == 48000.0) return FxBiquad{s.b0, s.b1, s.b2, s.a1, s.a2};
  const double a1 = s.a1, a2 = s.a2, b0 = s.b0, b1 = s.b1, b2 = s.b2;
  const double m = (a2 + 1) * (a1 - 2) - (a2 - 1) * a1;
  const double o = ((a2 + 1) * (-a1 - 2) - (1 - a2) * a1) / m;
  const double r = ((1 - a2) * (a1 - 2) - (a2 - 1) * (-a1 - 2)) / m;
  const double t = r + 1 + o;
  const double k = std::sqrt(o);
  const double v = k / r;
  const double w = (b0 + b1 + b2) * t / 4 / o;
  const double a = (b0 - b2) * t / 2 / r;
  const double b = (b0 - b1 + b2) * t / 4;
  const double k2 = std::tan(std::atan(k) * 48000.0 / rate);
  const double c = k2 / v, d = k2 * k2, e = 1 + c + d;
  return FxBiquad{float((c * a + b + d * w) / e), float(2 * (d * w - b) / e), float((b - c * a + d * w) / e),
                  float(2 * (d - 1) / e), float((1 - c + d) / e)};
}

const FxBiquad& FxLoudnessSection48k(int index) { return kSections48k[index]; }

// Returns a gain in dB, not a level: y is the wanted level for input x, then shifted by the
// target's distance from -23. The segments meet at their ends, so the gain does not jump. With
// target -23 and x = -46, curve 0 gives y = -35 and a gain of 11; another curve gives -26 and 20.
float FxAdaptiveVolumeCurve(float x, LONG curve, float targetLevel) {
  float y;
  if (x < -70.0f) {
    y = x + 20.0f;
  } else if (x < -46.0f) {
    y = curve == 0 ? (x + 70.0f) * 0.625f - 50.0f : x + 20.0f;
  } else if (x < -23.0f) {
    y = curve == 0 ? (x + 46.0f) * 0.5217391f - 35.0f : (x + 46.0f) * 0.13043478f - 26.0f;
  } else if (x < 0.0f) {
    y = (curve == 0 ? 12.0f : 3.0f) / 23.0f * (x + 23.0f) - 23.0f;
  } else {
    y = curve == 0 ? x - 11.0f : x - 20.0f;
  }
  return std::clamp(y + (targetLevel + 23.0f) - x, kMinGainDb, kMaxGainDb);
}

LONG CreateFxAdaptiveVolume(LONG streamRate, LONG channels, IFxAdaptiveVolumeProcessor** processor) {
  if (processor)
    *processor = new CFxAdaptiveVolume(streamRate, kNominalFrames, channels, channels, kFullScale);
  return 1;
}

CFxAdaptiveVolume::CFxAdaptiveVolume(LONG streamRate, LONG nominalFrames, LONG inputChannels,
                                     LONG outputChannels, float fullScale)
    : CFxSfxProcessor(streamRate, nominalFrames, inputChannels, outputChannels, fullScale) {
  SetFormat(streamRate, inputChannels, outputChannels, nominalFrames);
}

CFxAdaptiveVolume::~CFxAdaptiveVolume() { FreeAnalysis(); }

LONG CFxAdaptiveVolume::SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels,
                                  LONG nominalFrames) {
  streamRate_ = processRate_ = streamRate;
  inputChannels_ = inputChannels;
  outputChannels_ = outputChannels;
  nominalFrames_ = nominalFrames;
  processFrames_ = 256;
  // Without its analysis buffers the processor passes the audio through.
  if (Setup() && !SetUpAnalysis()) MarkNotReady();
  return 1;
}

void CFxAdaptiveVolume::SetTargetLevel(float value) {
  // Maps 0 to 100 onto -37 to -17; 70 gives -23, where the curve is not shifted.
  targetLevel_ = 0.2f * std::clamp(value, 0.0f, 100.0f) - 37.0f;
}

void CFxAdaptiveVolume::FreeAnalysis() {
  IppPoolFree(analysis_);
  IppPoolFree(histories_);
  IppPoolFree(tables_);
  analysis_ = histories_ = tables_ = nullptr;
}

bool CFxAdaptiveVolume::SetUpAnalysis() {
  FreeAnalysis();
  for (int i = 0; i < kFxLoudnessSections; ++i) section_[i] = FxConvertSectionFrom48k(kSections48k[i], streamRate_);
  // Ten milliseconds: 480 samples at 48 kHz, 441 at 44.1 kHz. Rates below 50 round to zero and are
  // refused.
  frame_ = LONG(std::lround(streamRate_ / 100.0));
  ringLength_ = 4 * frame_;
  if (frame_ <= 0) return false;

  analysis_ = static_cast<float*>(IppPoolAlloc(sizeof(float) * size_t(ringLength_) * (kRowWidth + 5)));
  histories_ = static_cast<float*>(IppPoolAlloc(sizeof(float) * size_t(kHistory) * kHistoryCount));
  tables_ = static_cast<float*>(IppPoolAlloc(sizeof(float) * size_t(frame_) * 4));
  if (!analysis_ || !histories_ || !tables_) {
    FreeAnalysis();
    return false;
  }
  ring_ = analysis_;
  mono_ = ring_ + ringLength_ * kRowWidth;
  for (int b = 0; b < 4; ++b) band_[b] = mono_ + ringLength_ * (b + 1);
  float* next = histories_;
  for (float** history : {&energy_, &level_, &peak_, &momentaryEnergy_, &momentary_, &momentarySlope_,
                          &slopePeak_, &shortTerm_, &shortSlope_, &integrated_, &ratio_, &bandEnergy_[0],
                          &bandEnergy_[1], &bandEnergy_[2], &bandEnergy_[3]}) {
    *history = next;
    next += kHistory;
  }
  up6_ = tables_;
  down6_ = up6_ + frame_;
  up3_ = down6_ + frame_;
  down3_ = up3_ + frame_;
  // Entry k is the factor after k + 1 samples at 6 or 3 dB per second, so a 10 ms frame ends 0.06
  // dB up in up6_. Starting at k + 1 lets successive frames join without a repeated step.
  for (LONG k = 0; k < frame_; ++k) {
    const double steps = double(k + 1) / streamRate_ / 20.0;
    up6_[k] = float(std::pow(10.0, 6.0 * steps));
    down6_[k] = float(std::pow(10.0, -6.0 * steps));
    up3_[k] = float(std::pow(10.0, 3.0 * steps));
    down3_[k] = float(std::pow(10.0, -3.0 * steps));
  }
  ResetAnalysis();
  return true;
}

void CFxAdaptiveVolume::ResetAnalysis() {
  gain_ = 1.0f;
  gainDb_ = 0.0f;
  onsetRun_ = steadyRun_ = musicRun_ = dipCount_ = 0;
  dipSum_ = quietestLevel_ = onsetBase_ = 0.0f;
  signReset_ = false;
  quietestSlot_ = -1;
  for (FxBiquad& s : section_) s.s1 = s.s2 = 0.0f;
  dsp::Zero(analysis_, size_t(ringLength_) * (kRowWidth + 5));
  // The spacing of the indexes sets the delay. Playing starts one frame ahead of writing in a
  // four-frame ring, so a sample is heard three frames later, 1440 samples at 48 kHz. When a frame
  // fills, gainRow_ equals the play index, so the gain lands just before output.
  frameStart_ = 0;
  gainRow_ = 2 * frame_;
  writeIndex_ = 0;
  outputIndex_ = frame_;
  newest_ = 0;
  windowSlot_ = 1000;
  frameCount_ = frameCountN_ = windowStart_ = dipWindowStart_ = peakTime_ = 0;
  for (float* zeroed : {energy_, momentaryEnergy_, ratio_, bandEnergy_[0], bandEnergy_[1], bandEnergy_[2],
                        bandEnergy_[3]})
    dsp::Zero(zeroed, size_t(kHistory));
  for (float* levels : {level_, peak_, momentary_, momentarySlope_, slopePeak_, shortTerm_, shortSlope_,
                        integrated_})
    dsp::Set(kNoLevel, levels, size_t(kHistory));
}

LONG CFxAdaptiveVolume::Process(float* const* outputs, LONG outputCount, const float* const* inputs,
                                LONG inputCount, LONG frames) {
  return CFxSfxProcessor::Process(outputs, outputCount, inputs, inputCount, frames);
}

float CFxAdaptiveVolume::MonoMix(const float* row, LONG channels) const {
  // Wave order: L, R, C, LFE, back L, back R, side L, side R; the LFE is never measured.
  constexpr float kCentre = 1.41421356f;
  switch (channels) {
    case 2:
      return 0.5f * (row[0] + row[1]);
    case 6:
      return 0.5f * (row[0] + row[1] + kCentre * row[2] + row[4] + row[5]);
    case 8:
      return 0.5f * (row[0] + row[1] + kCentre * row[2] + row[4] + row[5] + row[6] + row[7]);
    default:
      return row[0];
  }
}

void CFxAdaptiveVolume::ProcessBlock(float* const* outputs, LONG outputCount, float* const* inputs,
                                     LONG inputCount, LONG frames) {
  const float toUnit = 1.0f / fullScale_;
  for (LONG i = 0; i < frames; ++i) {
    float* row = ring_ + writeIndex_ * kRowWidth;
    // A row holds kRowWidth channels, so neither channel count may exceed 8.
    for (LONG c = 0; c < inputCount; ++c) row[c] = inputs[c][i] * toUnit;
    mono_[writeIndex_] = MonoMix(row, inputCount);
    writeIndex_ = (writeIndex_ + 1) % ringLength_;
    const float* out = ring_ + outputIndex_ * kRowWidth;
    for (LONG c = 0; c < outputCount; ++c) outputs[c][i] = out[c] * fullScale_;
    outputIndex_ = (outputIndex_ + 1) % ringLength_;
    if ((writeIndex_ - frameStart_ + ringLength_) % ringLength_ == frame_) AnalyseFrame();
  }
}

float CFxAdaptiveVolume::MaxOf(const float* history, LONG first, LONG last) const {
  float m = history[Slot(first)];
  for (LONG s = first + 1; s <= last; ++s) m = std::max(m, history[Slot(s)]);
  return m;
}

float CFxAdaptiveVolume::MeanOf(const float* history, LONG first, LONG last) const {
  double sum = 0;
  for (LONG s = first; s <= last; ++s) sum += history[Slot(s)];
  return float(sum / double(last - first + 1));
}

float CFxAdaptiveVolume::LowEnergyRatio(LONG n) {
  if (kHistory <= 0) {
    NoOperation(0, "cb_STE2LER: Invalid circular buffer size: %d\n", kHistory);
    return -1.0f;
  }
  if (kRatioFrames <= 0) {
    NoOperation(0, "cb_STE2LER: Invalid LER window length: %d\n", kRatioFrames);
    return -1.0f;
  }
  float weighted = 0.0f, means = 0.0f;
  for (const float* bands : bandEnergy_) {
    const float mean = MeanOf(bands, n - kRatioFrames + 1, n);
    LONG low = 0;
    for (LONG s = n - kRatioFrames + 1; s <= n; ++s)
      if (std::max(bands[Slot(s)], kRatioFloor) < 0.5f * mean) ++low;
    weighted += mean * float(low) / float(kRatioFrames);
    means += mean;
  }
  // Digital silence: no band has energy, which is not music.
  return means > 0.0f ? weighted / means : 1.0f;
}

// Gates twice: at -70, then 8 dB below the mean of what passed. With half the frames at -20 and
// half at -60, the first mean is about -23, the second gate about -31 and the result about -20. If
// no frame passes, the plain mean is used, so very quiet input still has a level.
float CFxAdaptiveVolume::IntegratedOver(LONG first, LONG last) const {
  auto gatedMean = [&](float gate, bool& any) {
    double sum = 0;
    LONG count = 0;
    for (LONG s = first; s <= last; ++s) {
      if (momentary_[Slot(s)] > gate) {
        sum += momentaryEnergy_[Slot(s)];
        ++count;
      }
    }
    any = count > 0;
    return any ? float(sum / count) : 0.0f;
  };
  bool any = false;
  const float a = gatedMean(kGateFloor, any) + kEpsilon;
  if (any) {
    const float gated = gatedMean(10.0f * std::log10(a) + kRelativeGate, any);
    if (any) return Db(gated);
  }
  return Db(MeanOf(momentaryEnergy_, first, last));
}

void CFxAdaptiveVolume::AnalyseFrame() {
  // L is the newest slot and N the frame being decided, kLookAhead frames older. newest_ and
  // frameCount_ start at zero and advance together, so folding a frame number with Slot gives its
  // slot.
  const LONG L = newest_, P = Slot(L - 1), N = Slot(L - kLookAhead), Q = Slot(N - 1);
  frameCountN_ = std::max(frameCountN_, frameCount_ - kLookAhead);
  windowStart_ = std::max(windowStart_, frameCountN_ - kMaxWindow + 1);

  // The ring is a whole number of frames long, so a frame never wraps and plain indexing works.
  float* k = mono_ + frameStart_;
  const LONG rows = gainRow_;
  frameStart_ = (frameStart_ + frame_) % ringLength_;
  gainRow_ = (gainRow_ + frame_) % ringLength_;

  const LONG F = frame_;
  double energy = 0, bandSum[4] = {};
  for (LONG i = 0; i < F; ++i) {
    const float x = section_[kFxKHighPass].Run(section_[kFxKShelf].Run(k[i]));
    k[i] = x;
    energy += double(x) * x;
    const float b0 = section_[kFxLow1k].Run(x);
    const float b1 = section_[kFxLow2k].Run(section_[kFxHigh1k].Run(x));
    const float b2 = section_[kFxLow4k].Run(section_[kFxHigh2k].Run(x));
    const float b3 = section_[kFxHigh4k].Run(x);
    band_[0][i] = b0;
    band_[1][i] = b1;
    band_[2][i] = b2;
    band_[3][i] = b3;
    bandSum[0] += double(b0) * b0;
    bandSum[1] += double(b1) * b1;
    bandSum[2] += double(b2) * b2;
    bandSum[3] += double(b3) * b3;
  }
  for (int b = 0; b < 4; ++b) bandEnergy_[b][L] = float(bandSum[b] / F);
  ratio_[N] = LowEnergyRatio(N);

  energy_[L] = float(energy / F);
  level_[L] = Db(energy_[L]);
  peak_[L] = peak_[P] + kPeakDecay;
  if (level_[L] > peak_[L]) {
    peak_[L] = level_[L];
    peakTime_ = frameCount_;
  }
  momentaryEnergy_[L] = MeanOf(energy_, L - kMomentaryFrames + 1, L);
  momentary_[L] = Db(momentaryEnergy_[L]);
  shortTerm_[L] = Db(MeanOf(energy_, L - kShortFrames + 1, L));

  auto advance = [&] {
    newest_ = Slot(newest_ + 1);
    if (windowSlot_ == newest_) windowSlot_ = Slot(windowSlot_ + 1);
  };
  // Frame N does not exist yet: the levels are stored, the window is pinned to frame 0 and no gain
  // is applied.
  if (frameCount_ < kLookAhead) {
    advance();
    windowSlot_ = 0;
    windowStart_ = dipWindowStart_ = frameCountN_ = 0;
    ++frameCount_;
    return;
  }
  if (frameCount_ == kLookAhead) {
    // The slope reads two frames before N. On the first decided frame they would still hold
    // kNoLevel and look like a huge rise.
    for (LONG s : {Slot(N - 1), Slot(N - 2)}) {
      momentary_[s] = momentary_[N];
      shortTerm_[s] = shortTerm_[N];
    }
  }

  // Twice the least-squares slope over five frames: a rise of 1 dB per frame gives 2 * 10 / 10 =
  // 2. It reads N + 2, so kLookAhead must be at least 2.
  auto slope = [&](const float* x) {
    float sum = 0.0f;
    for (LONG i = -2; i <= 2; ++i) sum += float(i) * x[Slot(N + i)];
    return 2.0f * sum / 10.0f;
  };
  momentarySlope_[N] = slope(momentary_);
  shortSlope_[N] = slope(shortTerm_);
  slopePeak_[N] = std::max(slopePeak_[Q] + kPeakDecay, momentarySlope_[N]);

  const LONG R = windowSlot_;
  const LONG windowLength = Slot(N - R) + 1;
  integrated_[N] = IntegratedOver(N - windowLength + 1, N);
  const float I = integrated_[N];

  musicRun_ = ratio_[N] < 0.1f ? musicRun_ + 1 : 0;
  steadyRun_ = shortSlope_[N] <= 0.0f ? steadyRun_ + 1 : 0;
  if (momentarySlope_[N] > 6.0f || momentary_[N] < kGateFloor) steadyRun_ = 0;
  if (steadyRun_ > 0) {
    steadyRun_ = std::min(steadyRun_, kHistory - kLookAhead - 1);  // the look-back stays inside the history
    float lowest = momentary_[Slot(N - steadyRun_)];
    for (LONG s = N - steadyRun_ + 1; s <= N + kLookAhead; ++s) lowest = std::min(lowest, momentary_[Slot(s)]);
    if (momentary_[L] > lowest + 3.0f) steadyRun_ = 0;
  }

  if (onsetRun_ > 0 && I > MaxOf(momentary_, N, N + kLookAhead)) {
    onsetRun_ = 0;
    onsetBase_ = 0.0f;
    signReset_ = false;
  }
  const float X = MaxOf(peak_, N, N + kLookAhead) - I;
  // X is how far the peak stands above the integrated loudness. onsetRun_ counts the frames that
  // meet this test, not necessarily in a row, until the loudness overtakes the momentary levels
  // from N on.
  if (X > 15.0f || (X > 12.0f && MaxOf(momentarySlope_, N - 8, N) > 3.0f)) {
    if (++onsetRun_ == 1) {
      onsetBase_ = MeanOf(integrated_, N - 8, N);
      signReset_ = false;
    }
  }
  const float xs = std::min(std::max(X - 9.0f, 0.0f) / 11.0f, 1.0f);
  // The loudness window shrinks as the jump grows or the onset goes on: X = 14.5 halves 1000
  // frames, and onsetRun_ = 10 halves them again to 250. After 20 onset frames the product is
  // zero, and the next line keeps onsetRun_ frames.
  LONG Y = LONG((1.0f - std::min(float(onsetRun_) / 20.0f, 1.0f)) * (1.0f - xs) * 1000.0f + 0.5f);
  Y = std::max(Y, onsetRun_);
  if (Y < Slot(N - windowSlot_) + 1) {
    windowSlot_ = Slot(N - Y + 1);
    windowStart_ = frameCountN_ - Y + 1;
  }

  const float d = momentary_[N] - I;
  if (d > -1.0f) {
    dipCount_ = 0;
    dipSum_ = quietestLevel_ = 0.0f;
    quietestSlot_ = -1;
  } else {
    ++dipCount_;
    dipSum_ += std::max(d, kGateFloor);
    if (quietestSlot_ < 0 || momentary_[N] < quietestLevel_) {
      quietestSlot_ = N;
      quietestLevel_ = momentary_[N];
    }
  }
  if (dipCount_ > 0) {
    const float meanDip = dipSum_ / float(dipCount_);
    // A deeper dip shortens the window faster. A hundred frames 10 dB below the loudness sum to
    // -1000; divided by -2000 that gives z = 0.5 and y2 = 500 frames. The window still reaches
    // back to the quietest frame.
    const float divisor = meanDip < -40.0f ? -1000.0f : meanDip < -30.0f ? -1500.0f : -2000.0f;
    const float z = std::clamp(dipSum_ / divisor, 0.0f, 1.0f);
    LONG y2 = LONG((1.0f - z) * 1000.0f + 0.5f);
    if (quietestSlot_ >= 0) y2 = std::max(y2, Slot(N - quietestSlot_) + 1);
    if (y2 < Slot(N - windowSlot_) + 1) dipWindowStart_ = std::max(dipWindowStart_, frameCountN_ - y2 + 1);
    // A start found during a dip is only remembered while steadyRun_ lasts. It takes effect when
    // that run ends, and only if it is later than the present start.
    if (steadyRun_ == 0 && windowStart_ < dipWindowStart_) {
      windowStart_ = dipWindowStart_;
      windowSlot_ = Slot(dipWindowStart_);
    }
  }

  if (peakTime_ < windowStart_) {
    // The peak left the window: rebuild the decaying peak from the window's first frame to the newest.
    const LONG r = windowSlot_;
    peak_[r] = level_[r];
    peakTime_ = windowStart_;
    const LONG span = Slot(L - r);
    for (LONG j = 1; j <= span; ++j) {
      const LONG s = Slot(r + j);
      peak_[s] = peak_[Slot(s - 1)] + kPeakDecay;
      if (level_[s] > peak_[s]) {
        peak_[s] = level_[s];
        peakTime_ = windowStart_ + j;
      }
    }
  }

  const float peakAhead = MaxOf(peak_, N + 1, N + kLookAhead);
  float g = FxAdaptiveVolumeCurve(I, curve_, targetLevel_);
  // During an onset the coming peak sets a ceiling. The allowance above its curve value is 9 dB
  // for a jump of 12 dB or less, 6 dB for 15 and none from 21 up.
  if (onsetRun_ > 0) {
    const float gOnset = FxAdaptiveVolumeCurve(peakAhead, curve_, targetLevel_) +
                         (21.0f - std::min(std::max(peakAhead - onsetBase_, 12.0f), 21.0f));
    g = std::min(g, gOnset);
  }
  g = std::clamp(g, kMinGainDb, kMaxGainDb);
  // MoveGain finds N from newest_ and leaves the gain actually reached in gain_, so gainDb_ is
  // taken after it and advance() comes last.
  MoveGain(g, std::pow(10.0f, g / 20.0f), rows);
  gainDb_ = 20.0f * std::log10(gain_ + kEpsilon);
  advance();
  ++frameCount_;
}

void CFxAdaptiveVolume::MoveGain(float g, float gl, LONG firstRow) {
  float* rows = ring_ + firstRow * kRowWidth;
  const LONG N = Slot(newest_ - kLookAhead);
  if (onsetRun_ > 0) {
    float gdB = gainDb_;
    if (std::fabs(g - gdB) < 1.0f) g = gdB;
    if (!signReset_ && ((gdB < 0.0f && g > 0.0f) || (gdB > 0.0f && g < 0.0f))) {
      gdB = 0.0f;
      gain_ = 1.0f;
      signReset_ = true;
    }
    float step = g - gdB;
    if (step > 0.0f) {
      step = std::min(step, 0.25f);
    } else {
      // Per frame the gain may rise 0.25 dB, but fall 1 dB at a slope peak of 3 and about 6 dB at
      // 10.
      const float s = std::clamp(slopePeak_[N], 3.0f, 10.0f);
      step = std::max(step, -1.0f - (s - 3.0f) * 0.71428573f);
    }
    DirectRamp(rows, gain_, std::pow(10.0f, (gdB + step) / 20.0f));
  } else if (musicRun_ > 0 && gl > 1.0f) {
    // Music that would be boosted keeps its gain for 200 frames, then drifts to unity at 3 dB per
    // second.
    if (musicRun_ < kMusicHoldFrames)
      DirectRamp(rows, gain_, gain_);
    else if (gain_ <= 1.0f)
      TableRamp(rows, gain_, 1.0f, up3_, true);
    else
      TableRamp(rows, gain_, 1.0f, down3_, false);
  } else {
    // Within 1 dB the target is the present gain. Its ratio of 1 lies inside the reach of either
    // table, so TableRamp hands over to DirectRamp, which holds the gain.
    const float target = std::fabs(g - gainDb_) < 1.0f ? gain_ : gl;
    if (gl <= gain_)
      TableRamp(rows, gain_, target, down6_, false);
    else
      TableRamp(rows, gain_, target, up6_, true);
  }
}

void CFxAdaptiveVolume::DirectRamp(float* rows, float a, float b) {
  const float from = 20.0f * std::log10(a + kEpsilon);
  const float span = 20.0f * std::log10(b + kEpsilon) - from;
  float factor = a;
  for (LONG j = 1; j <= frame_; ++j) {
    factor = a * std::pow(10.0f, float(j) * span / float(frame_) / 20.0f);
    float* row = rows + (j - 1) * kRowWidth;
    for (LONG c = 0; c < kRowWidth; ++c) row[c] *= factor;
  }
  gain_ = factor;
}

void CFxAdaptiveVolume::TableRamp(float* rows, float a, float b, const float* table, bool rising) {
  // One frame of a 6 dB table covers about 0.06 dB. A nearer target goes to DirectRamp, which ends
  // on it; a farther one is approached over several frames. The division needs a above zero, which
  // holds because gain_ starts at 1 and is only multiplied by positive factors.
  const float reach = table[frame_ - 1] / table[0];
  if (rising ? reach > b / a : b / a > reach) return DirectRamp(rows, a, b);
  for (LONG j = 0; j < frame_; ++j) {
    const float factor = a * table[j];
    float* row = rows + j * kRowWidth;
    for (LONG c = 0; c < kRowWidth; ++c) row[c] *= factor;
  }
  gain_ = a * table[frame_ - 1];
}
