/*
 * Gathers eight channels into 512-sample blocks and renders each block to a stereo pair. A full
 * block runs in a fixed order: channel gains, optional centre extraction, folding of the side
 * channels into the back ones, the subclass's RunStage, then the optional post stage. RunStage may
 * overwrite input_, which is refilled before the next block, and leaves its result in output_,
 * from which later calls are served. Filter histories, spectra, reverb banks and limiter envelopes
 * carry over between blocks, so Reset must succeed before the first Process; the makers at the end
 * see to that.
 */
#include "driver/effects/fx_fft_virtualizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_params.h"

namespace {

constexpr ULONG kBlock = kFxVirtualizerBlock;
// Far above the denormal range of a float, yet negligible against a full scale of 8388608.
constexpr float kDenormalGuard = 1e-12f;
constexpr float kHalfPower = 0.707f;

// Channel positions of the eight buffers.
enum { kFL, kFR, kBL, kBR, kC, kLfe, kSL, kSR };

bool MakeSection(CFxIirSection& section, std::initializer_list<float> b, std::initializer_list<float> a) {
  return section.Create(b.begin(), LONG(b.size()), a.begin(), LONG(a.size()));
}

// A virtualiser made and reset; null when it could not get its memory.
template <class Virtualizer>
IFxVirtualizer* MakeVirtualizer(CFxEngine* engine) {
  // Reset is a separate step because a constructor cannot return a failed allocation; callers of
  // the makers then need to check only for null.
  auto* made = new Virtualizer(engine);
  if (made && !made->Reset()) {
    delete made;
    made = nullptr;
  }
  return made;
}

}  // namespace

// ---- limiter

void CFxVirtualizerLimiter::Reset(float fullScale) {
  threshold_ = 0.85f * fullScale;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(ring_, 0, sizeof ring_);
  // envelope_ is the running mean of ring_, so both are cleared together. read_ names the slot
  // written last and therefore starts one behind write_, at 31.
  envelope_ = 0;
  write_ = 0;
  read_ = kLookAhead - 1;
  first_ = true;
}

// Each output sample is 32 samples older than the newest one its peak search sees, so the gain
// starts to fall before a loud sample leaves. Both channels share one gain, which keeps their
// balance.
void CFxVirtualizerLimiter::Process(float* left, float* right) {
  for (int ch = 0; ch < 2; ++ch)
    std::memcpy(buffer_[ch] + kLookAhead, ch ? right : left, kBlock * sizeof(float));
  // In the first block after Reset the delayed samples for the first 32 positions are only cleared
  // ones, so those positions keep what the caller passed.
  const ULONG start = first_ ? kLookAhead : 0;
  for (ULONG n = 0; n < kBlock; ++n) {
    float peak = 0;
    for (ULONG k = n; k <= n + kLookAhead && k < kLookAhead + kBlock; ++k)
      peak = std::max({peak, std::fabs(buffer_[0][k]), std::fabs(buffer_[1][k])});
    const float before = ring_[read_];
    const float rate = peak > before ? 0.2f : 0.01f;
    // The value leaving the 32-step window: adding (new - previous) / 32 updates the mean without
    // summing the ring. The floor of 1e-11 keeps the gain division defined in silence.
    const float previous = ring_[write_];
    ring_[write_] = (1 - rate) * before + rate * peak;
    envelope_ = std::max(envelope_ + (ring_[write_] - previous) / float(kLookAhead), 1e-11f);
    read_ = write_;
    write_ = (write_ + 1) % kLookAhead;
    const float gain = std::min(1.0f, threshold_ / envelope_);
    if (n >= start) {
      left[n] = gain * buffer_[0][n];
      right[n] = gain * buffer_[1][n];
    }
  }
  for (int ch = 0; ch < 2; ++ch)
    std::memmove(buffer_[ch], buffer_[ch] + kBlock, kLookAhead * sizeof(float));
  first_ = false;
}

// ---- centre stage

bool CFxCentreExtractor::Reset() {
  bool ok = true;
  for (int ch = 0; ch < 2; ++ch) {
    ok &= MakeSection(lowPass_[ch], {0.1255404f, 0.2510808f, 0.1255404f}, {1, -0.8134709f, 0.3214473f});
    ok &= MakeSection(highPass_[ch], {0.9701664f, -1.9403328f, 0.9701664f}, {1, -1.9623946f, 0.9632069f});
  }
  std::memset(sums_, 0, sizeof sums_);
  std::memset(balance_, 0, sizeof balance_);
  std::memset(width_, 0, sizeof width_);
  gainL_ = gainR_ = 0;
  return ok;
}

// Measures how far the band-limited pair leans to one side (h) and how alike its channels are (w),
// turns both into two mixing gains, and adds the weighted band signals to the centre.
void CFxCentreExtractor::Process(const float* left, const float* right, float strength, float* centre) {
  float band[2][kBlock];
  for (int ch = 0; ch < 2; ++ch) {
    lowPass_[ch].Process(band[ch], ch ? right : left, LONG(kBlock));
    highPass_[ch].ProcessInPlace(band[ch], LONG(kBlock));
  }
  float sums[4] = {};
  for (ULONG n = 0; n < kBlock; ++n) {
    sums[0] += std::fabs(band[0][n]);
    sums[1] += std::fabs(band[1][n]);
    sums[2] += std::fabs(band[0][n] + band[1][n]);
    sums[3] += std::fabs(band[0][n] - band[1][n]);
  }
  const bool active = std::any_of(sums, sums + 4, [](float s) { return s > 0; });
  // A silent block counts for only 0.05, so the level memory fades more slowly through pauses than
  // it follows a signal.
  const float fresh = active ? 0.2f : 0.05f;
  for (int i = 0; i < 4; ++i) sums_[i] = fresh * sums[i] + (1 - fresh) * sums_[i];

  constexpr float kEpsilon = 1e-10f;
  const float m = (kEpsilon + sums_[1]) / (kEpsilon + sums_[0]);
  // h runs from -1 (right only) to +1 (left only): smoothed sums of 4 left and 1 right give m =
  // 0.25 and h = 0.75, and swapped they give -0.75. w works likewise on difference against sum,
  // but stays at 0 when the difference is the larger.
  const float h = sums_[0] >= sums_[1] ? 1 - m : 1 / m - 1;
  const float q = (kEpsilon + sums_[3]) / (kEpsilon + sums_[2]);
  const float w = std::max(0.0f, sums_[3] <= sums_[2] ? 1 - q : 1 / q - 1);

  // Four smoothing speeds run side by side, and a more extreme h or w selects a faster one: 0.92
  // picks index 2, weight 0.025.
  constexpr float kWeights[4] = {0.002f, 0.008f, 0.025f, 0.25f};
  for (int i = 0; i < 4; ++i) {
    balance_[i] = kWeights[i] * h + (1 - kWeights[i]) * balance_[i];
    width_[i] = std::max(0.0f, kWeights[i] * w + (1 - kWeights[i]) * width_[i]);
  }
  const float larger = std::max(std::fabs(h), std::fabs(w));
  const int used = larger >= 0.95f ? 3 : larger >= 0.9f ? 2 : larger >= 0.65f ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    // The chosen value overwrites all four, so a later change of speed continues from the present
    // position instead of jumping to an old one.
    balance_[i] = balance_[used];
    width_[i] = width_[used];
  }

  // Gain grid: columns h = +1, 0, -1; rows w = +1, 0, -1; each entry (g_L, g_R).
  static constexpr float kGrid[3][3][2] = {
      {{0.354f, 0.354f}, {0.707f, 0.707f}, {0.354f, 0.354f}},
      {{0.0f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.0f}},
      {{0.154f, 0.154f}, {0.25f, 0.25f}, {0.154f, 0.154f}},
  };
  const float hs = std::clamp(balance_[used], -1.0f, 1.0f);
  const float ws = std::clamp(width_[used], -1.0f, 1.0f);
  // Quadrant corners: column of h = +1 or -1 next to the middle column, row of w likewise.
  const int column = hs >= 0 ? 0 : 2;
  const int row = ws >= 0 ? 0 : 2;
  const float fh = std::fabs(hs), fw = std::fabs(ws);
  float target[2];
  // Bilinear interpolation in the grid. For h = 0.5 and w = 0.4 the left gain has middle 0.25 and
  // edge 0.5305, so its target is 0.6 * 0.25 + 0.4 * 0.5305 = 0.362.
  for (int g = 0; g < 2; ++g) {
    const float middle = (1 - fh) * kGrid[1][1][g] + fh * kGrid[1][column][g];
    const float edge = (1 - fh) * kGrid[row][1][g] + fh * kGrid[row][column][g];
    target[g] = (1 - fw) * middle + fw * edge;
  }
  for (ULONG n = 0; n < kBlock; ++n) {
    // The two factors add up to 1, so each gain glides to its target sample by sample, with no
    // step at the block boundary.
    gainL_ = 0.9048374f * gainL_ + 0.0951626f * target[0];
    gainR_ = 0.9048374f * gainR_ + 0.0951626f * target[1];
    centre[n] += (gainL_ * band[0][n] + gainR_ * band[1][n]) * strength;
  }
}

// ---- post stage

bool CFxPostStage::Reset(float fullScale) {
  fullScale_ = fullScale;
  bool ok = true;
  for (int ch = 0; ch < 2; ++ch) {
    ok &= MakeSection(harmonicLowPass_[ch], {2.34867e-8f, 9.39469e-8f, 1.409204e-7f, 9.39469e-8f, 2.34867e-8f},
                      {1, -3.9520996f, 5.8581104f, -3.8598862f, 0.9538757f});
    ok &= MakeSection(highPass_[ch], {0.9793252f, -1.9586504f, 0.9793252f}, {1, -1.9812280f, 0.9814330f});
    ok &= MakeSection(bandLowPass_[ch], {0.0021105f, 0.0042210f, 0.0021105f}, {1, -1.8747321f, 0.8832720f});
    ok &= MakeSection(dcBlocker_[ch], {0.9960807f, -1.9921581f, 0.9960807f}, {1, -1.9921427f, 0.9921768f});
  }
  std::memset(history_, 0, sizeof history_);
  limiter_.Reset(fullScale);
  return ok;
}

// Adds harmonics made from powers of the low-passed signal, plus a band-passed part at half level,
// to each channel in place, then blocks DC and limits the pair.
void CFxPostStage::Process(float* left, float* right, float gain) {
  float* ears[2] = {left, right};
  for (int ch = 0; ch < 2; ++ch) {
    float* data = ears[ch];
    float x[kBlock], band[kBlock];
    // The powers below depend on level, so the signal is first brought to a full scale of 1 and
    // the result scaled back.
    for (ULONG n = 0; n < kBlock; ++n) x[n] = data[n] / fullScale_;
    float* lowPassed = history_[ch] + kDelay;
    harmonicLowPass_[ch].Process(lowPassed, x, LONG(kBlock));
    highPass_[ch].Process(band, x, LONG(kBlock));
    bandLowPass_[ch].ProcessInPlace(band, LONG(kBlock));
    for (ULONG n = 0; n < kBlock; ++n) {
      // u is the current low-passed sample and d the one 90 samples earlier. Odd powers use u and
      // even powers d; u = d = 0.5 gives 0.46875. The even powers are never negative and so add an
      // offset, which is why the DC blocker follows.
      const float u = lowPassed[n], d = history_[ch][n];
      const float y = u * u * u * u * u + u * u * u + d * d * d * d + d * d;
      data[n] += gain * (fullScale_ * y + 0.5f * fullScale_ * band[n]);
    }
    std::memmove(history_[ch], history_[ch] + kBlock, kDelay * sizeof(float));
    dcBlocker_[ch].ProcessInPlace(data, LONG(kBlock));
  }
  limiter_.Process(left, right);
}

// ---- binaural overlap-add

CFxBinauralConvolver::~CFxBinauralConvolver() { dsp::DestroyRealFft(fft_); }

bool CFxBinauralConvolver::Reset() {
  // A repeated Reset keeps the existing transform of 2^10 = 1024 points.
  if (!fft_) fft_ = dsp::CreateRealFft(10);
  std::memset(spectra_, 0, sizeof spectra_);
  std::memset(overlap_, 0, sizeof overlap_);
  current_ = 0;
  if (!fft_) return false;
  LoadFilters(kFxBinauralTable);
  return true;
}

void CFxBinauralConvolver::LoadFilters(const FxBinauralTable& table) {
  if (!fft_) return;
  for (int i = 0; i < kFxBinauralInputs; ++i)
    for (int ear = 0; ear < 2; ++ear)
      for (int part = 0; part < 2; ++part) {
        // Each 512-tap half is zero-padded to 1024 points. Convolved with a padded 512-sample
        // block it gives 1023 samples, which fit the transform without wrapping round.
        std::memset(work_, 0, sizeof work_);
        std::memcpy(work_, table.taps[i][ear] + part * kBlock, kBlock * sizeof(float));
        dsp::ForwardRealFft(fft_, work_, filters_[i][ear][part]);
      }
}

void CFxBinauralConvolver::Process(const float* const* inputs, float* left, float* right) {
  if (!fft_) return;
  // The two spectrum sets swap roles, so the last block's spectra become the previous ones without
  // a copy; after Reset they are zero.
  current_ ^= 1;
  auto& current = spectra_[current_];
  const auto& previous = spectra_[current_ ^ 1];
  for (int i = 0; i < kFxBinauralInputs; ++i) {
    std::memcpy(work_, inputs[i], kBlock * sizeof(float));
    std::memset(work_ + kBlock, 0, kBlock * sizeof(float));
    dsp::ForwardRealFft(fft_, work_, current[i]);
  }
  float* ears[2] = {left, right};
  for (int ear = 0; ear < 2; ++ear) {
    std::memset(sum_, 0, sizeof sum_);
    for (int i = 0; i < kFxBinauralInputs; ++i) {
      const dsp::ComplexFloat* now = filters_[i][ear][0];
      const dsp::ComplexFloat* before = filters_[i][ear][1];
      for (ULONG k = 0; k < kBins; ++k) {
        const dsp::ComplexFloat a = current[i][k], b = previous[i][k];
        sum_[k].re += a.re * now[k].re - a.im * now[k].im + b.re * before[k].re - b.im * before[k].im;
        sum_[k].im += a.re * now[k].im + a.im * now[k].re + b.re * before[k].im + b.im * before[k].re;
      }
    }
    dsp::InverseRealFft(fft_, sum_, work_);
    float* overlap = overlap_[ear];
    // The division supplies the inverse transform's 1/1024 scale. The first half of the sum is
    // finished output; the second waits at the front of overlap_ for the next block.
    for (ULONG n = 0; n < 2 * kBlock; ++n) overlap[n] += work_[n] / float(2 * kBlock);
    std::memcpy(ears[ear], overlap, kBlock * sizeof(float));
    std::memmove(overlap, overlap + kBlock, kBlock * sizeof(float));
    std::memset(overlap + kBlock, 0, kBlock * sizeof(float));
  }
}

// ---- block front end

CFxVirtualizerBase::CFxVirtualizerBase(CFxEngine* engine) : params_(engine ? engine->params : nullptr) {
  std::memset(input_, 0, sizeof input_);
  std::memset(output_, 0, sizeof output_);
}

bool CFxVirtualizerBase::Reset() {
  std::memset(input_, 0, sizeof input_);
  std::memset(output_, 0, sizeof output_);
  fill_ = 0;
  const bool centre = centre_.Reset();
  const bool post = post_.Reset(kFxVirtualizerFullScale);
  return centre && post;
}

void CFxVirtualizerBase::Process(float* const* input, float* const* output, ULONG frames) {
  // Any other count returns with the output untouched. Keep the count constant between resets, so
  // that fill_ lands exactly on 512 and never passes it.
  if (frames == 0 || kBlock % frames != 0) return;
  // All inputs are taken in before any output is written, since the caller may pass the same
  // buffers for both.
  for (int c = 0; c < 8; ++c) std::memcpy(input_[c] + fill_, input[c], frames * sizeof(float));
  fill_ += frames;
  if (fill_ >= kBlock) {
    RunBlock();
    fill_ = 0;
  }
  // With 128 frames, the first three calls read the previous result from 128, 256 and 384; the
  // fourth runs the block and reads the new one from 0.
  std::memcpy(output[0], output_[0] + fill_, frames * sizeof(float));
  std::memcpy(output[1], output_[1] + fill_, frames * sizeof(float));
}

void CFxVirtualizerBase::RunBlock() {
  for (int c = kFL; c <= kC; ++c)
    for (float& v : input_[c]) v *= frontGain_;
  for (float& v : input_[kLfe]) v *= lfeGain_;
  const Settings settings = ReadSettings();
  if (settings.centreSwitch && settings.centreStrength > 0) {
    // The analysis works on copies that include the existing centre, so adding to input_[kC] does
    // not disturb its own source.
    float left[kBlock], right[kBlock];
    for (ULONG n = 0; n < kBlock; ++n) {
      left[n] = input_[kFL][n] + kHalfPower * input_[kC][n];
      right[n] = input_[kFR][n] + kHalfPower * input_[kC][n];
    }
    centre_.Process(left, right, settings.centreStrength, input_[kC]);
  }
  for (ULONG n = 0; n < kBlock; ++n) {
    input_[kBL][n] += input_[kSL][n];
    input_[kBR][n] += input_[kSR][n];
  }
  for (int c : {kFL, kFR, kC, kLfe, kBL, kBR}) input_[c][0] += kDenormalGuard;
  RunStage();
  if (settings.postSwitch && settings.postGain > 0) post_.Process(output_[0], output_[1], settings.postGain);
}

// ---- headphone virtualiser

CFxHeadphoneVirtualizer::CFxHeadphoneVirtualizer(CFxEngine* engine) : CFxVirtualizerBase(engine) {
  // As amplitude factors these are -3 dB and -6 dB.
  frontGain_ = 0.7079458f;
  lfeGain_ = 0.5011872f;
}

bool CFxHeadphoneVirtualizer::Reset() {
  bool ok = CFxVirtualizerBase::Reset();
  ok &= binaural_.Reset();
  std::memset(bank_, 0, sizeof bank_);
  std::memset(reverbCarry_, 0, sizeof reverbCarry_);
  for (auto& section : reverbLowPass_)
    ok &= MakeSection(section, {0.1253178f, 0.2506356f, 0.1253178f}, {1, -0.7799706f, 0.2812419f});
  return ok;
}

CFxVirtualizerBase::Settings CFxHeadphoneVirtualizer::ReadSettings() const {
  // Without parameters the settings are all zero, which switches off the centre and post stages.
  // Otherwise the values fill Settings in declaration order: the first pair drives the centre, the
  // second the post stage.
  if (!params_) return {};
  return {params_->headphoneVirtualizerWordA, params_->headphoneVirtualizerFloatA,
          params_->headphoneVirtualizerWordB, params_->headphoneVirtualizerFloatB};
}

void CFxHeadphoneVirtualizer::RunStage() {
  for (ULONG n = 0; n < kBlock; ++n) {
    input_[kFL][n] += input_[kLfe][n];
    input_[kFR][n] += input_[kLfe][n];
  }
  const float* inputs[kFxBinauralInputs] = {input_[kFL], input_[kFR], input_[kBL], input_[kBR], input_[kC]};
  binaural_.Process(inputs, output_[0], output_[1]);
  float* direct[2] = {output_[0], output_[1]};
  RunReverb(direct);
}

// Each bank is stored newest first, so an index is an age. A sample enters at 127 - k, moves up
// 128 per sub-block and is read at 2047 - k sixteen sub-blocks later, a main path of 2048 samples;
// the stages add echoes around it.
void CFxHeadphoneVirtualizer::RunReverb(float* direct[2]) {
  // Each start is the previous start plus the previous delay (173 + 223 = 396), which chains the
  // stages. The highest index reached is 1130 + 127 + 701 = 1958, inside the 2048 of the bank.
  static constexpr ULONG kStarts[2][5] = {{0, 173, 396, 707, 1089}, {0, 163, 354, 691, 1130}};
  static constexpr ULONG kDelays[2][5] = {{173, 223, 311, 382, 443}, {163, 191, 337, 439, 701}};
  static constexpr float kK1[5] = {0.8f, 0.7f, 0.6f, 0.5f, 0.4f};
  static constexpr float kK2[5] = {1.0f, 0.95f, 0.9f, 0.85f, 0.8f};
  for (ULONG sub = 0; sub < kBlock; sub += kSubBlock) {
    for (int ear = 0; ear < 2; ++ear) {
      float* b = bank_[ear];
      for (int s = 0; s < 5; ++s) {
        const ULONG d = kDelays[ear][s];
        for (ULONG j = kStarts[ear][s]; j < kStarts[ear][s] + kSubBlock; ++j) {
          // All delays exceed the 128-sample sub-block, so the two ranges a stage updates never
          // overlap.
          const float v = b[j + d] * kK1[s] + b[j];
          b[j] = v;
          b[j + d] -= v * kK2[s];
        }
      }
    }
    float dry[2][kSubBlock];
    // The dry signal is saved before the output overwrites it, because it also feeds the bank
    // below; the reverb is thus not fed back through the output.
    for (int ear = 0; ear < 2; ++ear) std::memcpy(dry[ear], direct[ear] + sub, sizeof dry[ear]);
    for (int ear = 0; ear < 2; ++ear) {
      const float* own = bank_[ear];
      const float* other = bank_[ear ^ 1];
      float* out = direct[ear] + sub;
      for (ULONG k = 0; k < kSubBlock; ++k) {
        // An ear hears the other bank directly and its own 20 samples later. Both banks must be
        // finished before mixing and may shift only afterwards.
        const float delayed = k < kReverbDelay ? reverbCarry_[ear][k] : own[kBank - 1 - (k - kReverbDelay)];
        out[k] = dry[ear][k] + kHalfPower * other[kBank - 1 - k] + delayed;
      }
    }
    for (int ear = 0; ear < 2; ++ear) {
      // Saves the own-bank samples 108 to 127 of this sub-block, due in the first 20 positions of
      // the next, before the shift moves them.
      for (ULONG k = 0; k < kReverbDelay; ++k)
        reverbCarry_[ear][k] = bank_[ear][kBank - 1 - (kSubBlock - kReverbDelay + k)];
      std::memmove(bank_[ear] + kSubBlock, bank_[ear], (kBank - kSubBlock) * sizeof(float));
      float filtered[kSubBlock];
      reverbLowPass_[ear].Process(filtered, dry[ear], LONG(kSubBlock));
      for (ULONG k = 0; k < kSubBlock; ++k) bank_[ear][k] = 0.2f * filtered[kSubBlock - 1 - k];
    }
  }
}

// ---- speaker virtualiser

CFxSpeakerVirtualizer::CFxSpeakerVirtualizer(CFxEngine* engine) : CFxVirtualizerBase(engine) {
  frontGain_ = 0.5623413f;
  lfeGain_ = 0.3981072f;
  table_ = kFxSpeakerTable;
}

bool CFxSpeakerVirtualizer::Reset() {
  const bool ok = CFxVirtualizerBase::Reset();
  // A Fir holds only a pointer to its taps, so table_ must be filled first and live as long as the
  // filters. The empty braces clear the history.
  for (int s = 0; s < kFxCrossfeedSets; ++s) crossfeed_[s] = Fir{table_.crossfeed[s], {}};
  network_[0] = Fir{table_.a, {}};
  network_[1] = Fir{table_.b, {}};
  network_[2] = Fir{table_.b, {}};
  network_[3] = Fir{table_.a, {}};
  limiter_.Reset(kFxVirtualizerFullScale);
  return ok;
}

void CFxSpeakerVirtualizer::Fir::Run(const float* in, float* out, bool add) {
  // The input is copied before anything is written. The 31 older samples in front of it let the
  // first output reach back through all 32 taps.
  std::memcpy(history + kTaps - 1, in, kBlock * sizeof(float));
  for (ULONG n = 0; n < kBlock; ++n) {
    float acc = 0;
    for (ULONG t = 0; t < kTaps; ++t) acc += taps[t] * history[n + kTaps - 1 - t];
    out[n] = add ? out[n] + acc : acc;
  }
  std::memmove(history, history + kBlock, (kTaps - 1) * sizeof(float));
}

CFxVirtualizerBase::Settings CFxSpeakerVirtualizer::ReadSettings() const {
  if (!params_) return {};
  return {params_->speakerVirtualizerWordA, params_->speakerVirtualizerFloatB, params_->speakerVirtualizerWordB,
          params_->speakerVirtualizerFloatC};
}

void CFxSpeakerVirtualizer::RunStage() {
  const float width = params_ ? params_->speakerVirtualizerLevel : 0.0f;
  for (ULONG n = 0; n < kBlock; ++n) {
    // The back channels take their share before the fronts are scaled down: with width 0.25, a
    // front sample of 100 splits into 25 and 75.
    input_[kBL][n] += width * input_[kFL][n];
    input_[kBR][n] += width * input_[kFR][n];
    input_[kFL][n] *= 1 - width;
    input_[kFR][n] *= 1 - width;
    input_[kC][n] = kHalfPower * input_[kC][n] + kHalfPower * input_[kLfe][n];
  }
  // The centre (with the LFE) reaches both sides straight, ahead of the crosstalk network.
  for (int ear = 0; ear < 2; ++ear) std::memcpy(accumulator_[ear], input_[kC], sizeof accumulator_[ear]);
  const int sources[4] = {kFL, kFR, kBL, kBR};
  for (int i = 0; i < 4; ++i)
    for (int ear = 0; ear < 2; ++ear) crossfeed_[2 * i + ear].Run(input_[sources[i]], accumulator_[ear], true);
  // Within each output the first run overwrites the last block's result and the second adds to it.
  // Filters with equal taps still need separate histories, as they are fed from different sides.
  network_[0].Run(accumulator_[0], networked_[0], false);
  network_[2].Run(accumulator_[1], networked_[0], true);
  network_[1].Run(accumulator_[0], networked_[1], false);
  network_[3].Run(accumulator_[1], networked_[1], true);
  std::memcpy(output_, networked_, sizeof output_);
  limiter_.Process(output_[0], output_[1]);
}

IFxVirtualizer* FxMakeHeadphoneVirtualizer(CFxEngine* engine) {
  return MakeVirtualizer<CFxHeadphoneVirtualizer>(engine);
}

IFxVirtualizer* FxMakeSpeakerVirtualizer(CFxEngine* engine) { return MakeVirtualizer<CFxSpeakerVirtualizer>(engine); }
