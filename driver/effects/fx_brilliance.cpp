/*
 * Brightens the first two channels by mixing a delayed input with a shelved copy and a rectified,
 * high-passed band, and delays the other channels to match. SetFormat rebuilds the filters and
 * delay lines through Initialize, while SetLevel changes the gains and shelf coefficients between
 * blocks. ProcessBlock sends each front channel through RunFront, whose two branches meet again
 * only after equal delays. The level outlives a format change, so Initialize loads the shelf from
 * it.
 */
#include "driver/effects/fx_brilliance.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "driver/effects/fx_buffers.h"
#include "driver/effects/fx_vector_ops.h"
#include "platform/dsp/vector_ops.h"

namespace {

constexpr float kFullScale = 32768.0f;
constexpr LONG kNominalFrames = 256;
constexpr float kMaxLevel = 10.0f;
constexpr float kShelfTop = 12000.0f;      // the corner at level 0
constexpr float kShelfStep = 400.0f;       // Hz lower per level step
constexpr float kShelfDcGain = 0.25f;

// Equiripple band-passes with unity peak and 40 dB down at DC and Nyquist, and the first-order 12 kHz
// high-pass, per rate.
constexpr FxBrillianceRow kRow32k = {
    {0.31178033f, 1e-15f, -0.61105901f, -1e-15f, 0.31178033f},
    {1.0f, -1e-15f, -0.067549802f, 1e-15f, 0.31771627f},
    {0.29289323f, -0.29289323f},
    {1.0f, 0.41421357f}};
constexpr FxBrillianceRow kRow44k = {
    {0.19287792f, -0.0092121083f, -0.36261925f, -0.0092121083f, 0.19287792f},
    {1.0f, -1.2433923f, 0.96296889f, -0.59902936f, 0.3506912f},
    {0.46521556f, -0.46521556f},
    {1.0f, 0.069568887f}};
// The high-pass follows the same formula as LoadShelf: a1 = (t - 1) / (t + 1) with t = tan(pi *
// 12000 / rate), and a numerator of (1 - a1) / 2. At 48 kHz t is 1, so a1 is 0 and the numerator
// 0.5.
constexpr FxBrillianceRow kRow48k = {
    {0.16963324f, -0.011549674f, -0.31259364f, -0.011549674f, 0.16963324f},
    {1.0f, -1.5188876f, 1.2976114f, -0.7910471f, 0.36967155f},
    {0.5f, -0.5f},
    {1.0f, 0.0f}};
constexpr FxBrillianceRow kRow96k = {
    {0.058966827f, -0.026138762f, -0.065344274f, -0.026138762f, 0.058966827f},
    {1.0f, -2.996115f, 3.6852694f, -2.2316375f, 0.57366812f},
    {0.70710677f, -0.70710677f},
    {1.0f, -0.41421357f}};
constexpr FxBrillianceRow kRow192k = {
    {0.023318185f, -0.03351127f, 0.020408958f, -0.03351127f, 0.023318185f},
    {1.0f, -3.5919051f, 4.9516721f, -3.1103487f, 0.75286061f},
    {0.83408934f, -0.83408934f},
    {1.0f, -0.66817862f}};

float Gain(float db) { return std::pow(10.0f, db / 20.0f); }

}  // namespace

const FxBrillianceRow& FxBrillianceRowFor(LONG rate) {
  switch (rate) {
    case 32000:
      return kRow32k;
    case 44100:
      return kRow44k;
    case 48000:
      return kRow48k;
    case 96000:
      return kRow96k;
    default:
      return kRow192k;
  }
}

LONG CreateFxGlissaro(LONG streamRate, LONG channels, IFxBrillianceProcessor** processor) {
  if (processor) *processor = new CFxGlissaro(streamRate, kNominalFrames, channels, channels, kFullScale);
  return 1;
}

CFxGlissaro::CFxGlissaro(LONG streamRate, LONG nominalFrames, LONG inputChannels, LONG outputChannels,
                         float fullScale)
    : CFxSfxProcessor(streamRate, nominalFrames, inputChannels, outputChannels, fullScale) {
  // Builds the filters first, with the default level's shelf. SetLevel must follow, as Initialize
  // does not work out the two gains.
  SetFormat(streamRate, inputChannels, outputChannels, nominalFrames);
  SetLevel(level_);
}

CFxGlissaro::~CFxGlissaro() { FreeMembers(); }

LONG CFxGlissaro::SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) {
  streamRate_ = processRate_ = streamRate;
  inputChannels_ = inputChannels;
  outputChannels_ = outputChannels;
  nominalFrames_ = processFrames_ = nominalFrames;
  if (Setup()) Initialize();
  return 1;
}

void CFxGlissaro::FreeMembers() {
  for (FrontPath& path : front_) {
    FxReleaseFloats(path.exciter);
    FxReleaseFloats(path.shelf);
    FxRelease(path.bandPass);
    FxRelease(path.highPass);
    FxRelease(path.shelfFilter);
    FxRelease(path.direct);
    FxRelease(path.sum);
  }
  for (CFxDelayLine*& line : further_) FxRelease(line);
  // With no front paths counted, loops over them do nothing until Initialize has set the count
  // again.
  frontCount_ = 0;
}

void CFxGlissaro::Initialize() {
  FreeMembers();
  bypass_ = streamRate_ < kMinRate;
  if (bypass_) return;
  const LONG n = processFrames_;
  const FxBrillianceRow& row = FxBrillianceRowFor(streamRate_);
  frontCount_ = std::min<LONG>(inputChannels_, 2);
  for (LONG c = 0; c < frontCount_; ++c) {
    FrontPath& path = front_[c];
    path.exciter = FxZeroedFloats(n);
    path.shelf = FxZeroedFloats(n);
    path.bandPass = CFxZeroPhaseFilter::Create(kHistory);
    path.highPass = CFxZeroPhaseFilter::Create(kHistory);
    path.shelfFilter = CFxZeroPhaseFilter::Create(kHistory);
    path.direct = CFxDelayLine::Create(kHistory, n);
    // The exciter passes two filters of 64 samples' delay each. The sum has waited 64 with the
    // shelf, so it needs 128 - 64 = 64 more.
    path.sum = CFxDelayLine::Create(kPathDelay - kHistory, n);
    if (!path.exciter || !path.shelf || !path.bandPass || !path.highPass || !path.shelfFilter ||
        !path.direct || !path.sum ||
        !path.bandPass->SetCoefficients(row.bandPass, 5, row.bandPassDenominator, 5) ||
        !path.highPass->SetCoefficients(row.highPass, 2, row.highPassDenominator, 2))
      return MarkNotReady();
  }
  // Lines are indexed by channel number, so the channel count must not exceed kMaxChannels.
  for (LONG c = frontCount_; c < inputChannels_; ++c)
    if (!(further_[c] = CFxDelayLine::Create(kPathDelay, n))) return MarkNotReady();
  if (!LoadShelf(std::clamp(float(level_), 0.0f, kMaxLevel), true)) return MarkNotReady();
  Reset();
  // The shelf filters are not reset here because the initial LoadShelf has already done it.
  for (LONG c = 0; c < frontCount_; ++c) {
    front_[c].bandPass->Reset();
    front_[c].highPass->Reset();
    front_[c].direct->Clear();
    front_[c].sum->Clear();
  }
}

bool CFxGlissaro::LoadShelf(float level, bool initial) {
  shelfCorner_ = kShelfTop - level * kShelfStep;
  // A first-order section with gain 0.25 at DC and 1 at Nyquist. Level 5 puts the corner at 10000
  // Hz; at 48 kHz t is about 0.767, a1 about -0.132 and the numerator about 0.674 and -0.457.
  // Levels 0 to 10 keep the corner between 12000 and 8000 Hz, below half of the lowest rate
  // accepted.
  const float t = std::tan(std::numbers::pi_v<float> * shelfCorner_ / float(streamRate_));
  const float a1 = (t - 1.0f) / (t + 1.0f);
  shelfNumerator_[0] = ((1.0f - a1) + kShelfDcGain * (1.0f + a1)) / 2.0f;
  shelfNumerator_[1] = ((a1 - 1.0f) + kShelfDcGain * (a1 + 1.0f)) / 2.0f;
  shelfDenominator_[1] = a1;
  for (LONG c = 0; c < frontCount_; ++c) {
    CFxZeroPhaseFilter* shelf = front_[c].shelfFilter;
    if (!shelf) return false;
    if (initial) {
      if (!shelf->SetCoefficients(shelfNumerator_, 2, shelfDenominator_, 2)) return false;
      shelf->Reset();
    } else {
      shelf->ReplaceCoefficients(shelfNumerator_, 2, shelfDenominator_, 2);
    }
  }
  return true;
}

void CFxGlissaro::SetLevel(LONG level) {
  level_ = level;
  active_ = level > 0;
  if (!active_) {
    exciterGain_ = 0.0f;
    return;
  }
  // Beyond 10 the shelf's corner would fall below 0 Hz and its pole leave the unit circle.
  const float c = std::min(float(level), kMaxLevel);
  // Level 4 gives the exciter 0 dB, a gain of 1, and the shelf 4.8 dB, about 1.74. At level 10
  // both reach 12 dB, about 3.98.
  exciterGain_ = Gain(2.0f * c - 8.0f);
  shelfGain_ = Gain(1.2f * c);
  // Without a ready set-up there are no shelf filters to change; Initialize picks up level_ later.
  if (IsReady() && !bypass_) LoadShelf(c, false);
}

LONG CFxGlissaro::Process(float* const* outputs, LONG outputCount, const float* const* inputs,
                          LONG inputCount, LONG frames) {
  return CFxSfxProcessor::Process(outputs, outputCount, inputs, inputCount, frames);
}

void CFxGlissaro::RunFront(FrontPath& path, const float* x, float* y, LONG n) {
  float* e = path.exciter;
  path.bandPass->Process(e, x, n);
  // Rectifying creates even harmonics and a DC offset: a 7 kHz tone yields 14 kHz. The high-pass
  // that follows removes the offset and the lower remains.
  for (LONG i = 0; i < n; ++i) e[i] = std::fabs(e[i]);
  path.highPass->Process(e, e, n);

  float* s = path.shelf;
  path.shelfFilter->Process(s, x, n);
  dsp::Scale(s, shelfGain_, s, size_t(n));
  path.direct->Push(x, n);
  // When inactive, the delayed input replaces the shelved signal. The filters still run, so their
  // histories are current when the level rises again.
  if (active_)
    dsp::AddInPlace(path.direct->Data(), s, size_t(n));
  else
    dsp::Copy(path.direct->Data(), s, size_t(n));

  path.sum->Push(s, n);
  FxScaledAdd(e, exciterGain_, path.sum->Data(), y, n);
}

void CFxGlissaro::ProcessBlock(float* const* outputs, LONG outputCount, float* const* inputs,
                               LONG inputCount, LONG frames) {
  // Initialize stops before creating paths or lines in this case, so the code below must not be
  // reached.
  if (bypass_) {
    FxChannelCopy(outputs, outputCount, inputs, inputCount, frames);
    return;
  }
  for (LONG c = 0; c < frontCount_; ++c) RunFront(front_[c], inputs[c], outputs[c], frames);
  // Lines exist only for input channels, so outputCount must not exceed that number.
  for (LONG c = frontCount_; c < outputCount; ++c) {
    further_[c]->Push(inputs[c], frames);
    dsp::Copy(further_[c]->Data(), outputs[c], size_t(frames));
  }
}
